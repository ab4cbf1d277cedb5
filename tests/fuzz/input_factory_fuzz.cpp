// Feeds arbitrary bytes to the input factory as standard input delivers
// them: forward only, in pieces of changing sizes. The head it looks at is
// replayed to the chosen component, which then runs a whole read cycle.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <span>

#include "FuzzReading.h"
#include "audio/InputFactory.h"
#include "runtime/Streams.h"

namespace {

// A pipe that hands out its bytes in pieces of changing sizes, never more
// than asked for, the sizes taken from the first input byte: the head replay
// must put whole requests together from them.
class PiecewisePipe : public TStream {
  public:
    PiecewisePipe(std::span<const std::uint8_t> data, std::uint8_t pieceSeed)
        : data_(data), piece_(pieceSeed % 97 + 1) {}
    std::int32_t Read(void* buffer, std::int32_t count) override {
        if (count <= 0)
            return 0;
        piece_ = piece_ * 5 % 4099 + 1;
        const std::size_t n = std::min({data_.size(), static_cast<std::size_t>(count), piece_});
        if (n > 0)
            std::memcpy(buffer, data_.data(), n);
        data_ = data_.subspan(n);
        return static_cast<std::int32_t>(n);
    }
    std::int32_t Write(const void*, std::int32_t) override { return 0; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return -1; }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)RecogniseInput(bytes.first(std::min(bytes.size(), kInputHeadBytes)));
    const std::uint8_t pieceSeed = size > 0 ? data[0] : 0;
    TChosenInput chosen = ChooseInputForStream(std::make_unique<PiecewisePipe>(bytes, pieceSeed));
    TAuFileIn& input = chosen.Input();
    try {
        (void)input.GetChannels();
        (void)input.GetSampleRate();
        (void)input.GetTotalSamples();
        input.Init();
        ReadToEnd(input, 1);
        input.Flush();
    } catch (const std::exception&) {
        // A file the component cannot read ends its read cycle with an error
        // saying why; that is not a finding.
        input.Reset();
    }
    return 0;
}
