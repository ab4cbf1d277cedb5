// A source that fails while it is read: the failure passes through the WAV
// input and the MP3 output as the error it is, in the header and in the
// data, on one encoder worker and on several, and is never taken for the
// end of the data (which would convert what came before as if it were all).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "audio/mp3/AuLame.h"
#include "audio/wave/AuWave.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"
#include "runtime/Exception.h"

namespace {

// The bytes of a file, read as from a disk that fails at byte failAt: a
// read that reaches it raises, as the file stream does, whatever came
// before it in the same read.
class TFailingStream : public TStream {
  public:
    TFailingStream(Bytes bytes, std::int64_t failAt) : bytes_(std::move(bytes)), failAt_(failAt) {}

    std::int32_t Read(void* buffer, std::int32_t count) override {
        if (count <= 0)
            return 0;
        const auto size = static_cast<std::int64_t>(bytes_.size());
        const std::int64_t end = std::min<std::int64_t>(position_ + count, size);
        if (end > failAt_)
            throw EReadError("\"failing.wav\"", "Input/output error");
        const auto moved = static_cast<std::int32_t>(std::max<std::int64_t>(end - position_, 0));
        std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(moved));
        position_ += moved;
        return moved;
    }
    std::int32_t Write(const void*, std::int32_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                                  : origin == TSeekOrigin::soCurrent
                                      ? position_
                                      : static_cast<std::int64_t>(bytes_.size());
        if (base + offset < 0)
            return -1;
        position_ = base + offset;
        return position_;
    }

  private:
    Bytes bytes_;
    std::int64_t failAt_;
    std::int64_t position_ = 0;
};

constexpr const char* kReadError = "Cannot read \"failing.wav\": Input/output error";

// Two seconds of 16-bit stereo: 44 header bytes, then the samples.
Bytes TwoSeconds() {
    return MakeSweepWav(2, 44100, 2 * 44100);
}

TEST(ReadErrors, InTheHeaderAreSaidAsSuchNotAsAFormat) {
    for (const std::int64_t failAt : {0, 8, 20, 40}) {
        TFailingStream stream(TwoSeconds(), failAt);
        TWaveIn input(nullptr);
        input.SetStream(&stream);
        try {
            input.Init();
            ADD_FAILURE() << "no exception at " << failAt;
        } catch (const EAuException& error) {
            EXPECT_STREQ(error.what(), kReadError) << "at " << failAt;
        }
        input.Reset();
        input.SetStream(nullptr);
    }
}

TEST(ReadErrors, InTheDataEndTheConversionAsAnError) {
    TempDir dir;
    const std::string output = dir.File("out.mp3");
    for (const std::int32_t workers : {1, 4}) {
        TFailingStream stream(TwoSeconds(), 44 + 4 * 44100);  // one second in
        TWaveIn input(nullptr);
        input.SetStream(&stream);
        TMP3Out out(nullptr);
        out.SetInput(&input);
        out.SetFileName(output);
        out.SetThreads(workers);
        try {
            out.BlockingRun();
            ADD_FAILURE() << "no exception on " << workers << " workers";
        } catch (const EReadError& error) {
            EXPECT_STREQ(error.what(), kReadError) << workers << " workers";
        }
        EXPECT_FALSE(out.Busy());
        input.Reset();
        input.SetStream(nullptr);
    }
}

}  // namespace
