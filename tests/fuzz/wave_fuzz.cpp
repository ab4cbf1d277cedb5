// Feeds arbitrary bytes to the WAV input as a caller's memory stream, then as
// a stream that cannot seek (a pipe): the
// format queries, a whole read cycle in requests of changing sizes, a few
// seeks, and a read cycle over a sample range.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>

#include "FuzzReading.h"
#include "audio/wave/AuWave.h"
#include "runtime/Streams.h"

namespace {

void Exercise(TWaveIn& input) {
    (void)input.GetBitsPerSample();
    (void)input.GetChannels();
    (void)input.GetSampleRate();
    (void)input.GetTotalTime();
    const std::int64_t total = input.GetTotalSamples();

    input.Init();
    ReadToEnd(input, 4096);
    input.Seek(0);
    ReadToEnd(input, 7);
    if (total > 0) {
        input.Seek(total / 2);
        ReadToEnd(input, 1);
        input.Seek(total);
        ReadToEnd(input, 4);
    }
    input.Seek(-1);
    input.Seek(std::int64_t{1} << 40);
    input.Flush();

    input.SetStartSample(total > 2 ? total / 3 : 1);
    input.SetEndSample(total > 2 ? total / 2 : 5);
    input.Init();
    ReadToEnd(input, 1000);
    input.Flush();
}

// The same bytes as a pipe delivers them: forward only, no position, no size.
class PipeStream : public TStream {
  public:
    PipeStream(const std::uint8_t* data, size_t size) : data_(data), left_(size) {}
    std::int32_t Read(void* buffer, std::int32_t count) override {
        if (count <= 0)
            return 0;
        const size_t n = std::min(left_, static_cast<size_t>(count));
        if (n > 0)
            std::memcpy(buffer, data_, n);
        data_ += n;
        left_ -= n;
        return static_cast<std::int32_t>(n);
    }
    std::int32_t Write(const void*, std::int32_t) override { return 0; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return -1; }

  private:
    const std::uint8_t* data_;
    size_t left_;
};

void Run(TStream& stream) {
    TWaveIn input(nullptr);
    input.SetStream(&stream);
    try {
        Exercise(input);
    } catch (const std::exception&) {
        // A file the input cannot read ends its read cycle with an error
        // saying why (no WAV signature, an unknown format, a frame size of 0);
        // that is not a finding.
        // The failed start leaves the input busy: it must still deliver safely.
        try {
            ReadToEnd(input, 64);
        } catch (const std::exception&) {
        }
        input.Reset();
    }
    input.SetStream(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    TMemoryStream stream;
    if (size > 0)
        stream.Write(data, static_cast<std::int32_t>(size));
    stream.SetPosition(0);
    Run(stream);
    PipeStream pipe(data, size);
    Run(pipe);
    return 0;
}
