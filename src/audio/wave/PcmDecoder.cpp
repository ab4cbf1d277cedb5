#include "audio/wave/PcmDecoder.h"

#include "audio/wave/WaveHeader.h"

std::string TPcmDecoder::Settle(TStream&, bool, const TWaveHeader&, TWaveDelivery& delivery) {
    frameBytes_ = DeliveredFrameBytes(delivery.BitsPerSample, delivery.Channels);
    seekFrameBytes_ = std::int64_t{delivery.BitsPerSample / 8} * delivery.Channels;
    if (frameBytes_ > 0)
        delivery.Size -= delivery.Size % frameBytes_;
    return {};
}

std::optional<std::uint32_t> TPcmDecoder::Refill(TStream& stream, std::span<std::uint8_t> block) {
    const auto size = static_cast<std::uint32_t>(block.size());
    const std::uint32_t got = ReadUpTo(stream, block.data(), size - size % frameBytes_);
    // A read ends short of a whole frame only at the end of the data, where
    // the cut-off frame is incomplete.
    return got - got % frameBytes_;
}

// Frames of whole bytes per sample. The extensible sub-format was never offered a
// seek, and callers have been told it cannot: a sample range on it starts
// from the first frame, as it always did.
std::optional<std::int64_t> TPcmDecoder::SeekOffset(std::int64_t frame) const {
    if (extensible_)
        return std::nullopt;
    return OffsetOfUnits(frame, seekFrameBytes_);
}

std::unique_ptr<TWaveDecoder> CreatePcmDecoder(const TWaveHeader&) {
    return std::make_unique<TPcmDecoder>(false);
}

std::unique_ptr<TWaveDecoder> CreateExtensiblePcmDecoder(const TWaveHeader&) {
    return std::make_unique<TPcmDecoder>(true);
}
