#include "audio/wave/FloatDecoder.h"

#include "audio/AuProcs.h"
#include "audio/wave/WaveHeader.h"

std::string TFloatDecoder::Settle(TStream&, bool, const TWaveHeader&, TWaveDelivery& delivery) {
    channels_ = delivery.Channels;
    if (delivery.BitsPerSample == 32) {
        float32_ = true;
        if (channels_ > 0)
            delivery.Size -= delivery.Size % (4 * std::int64_t{channels_});
    } else {
        // Every other width is read as 64-bit samples, each delivered as 32 bits.
        delivery.Size =
            (channels_ > 0 ? delivery.Size / (8 * std::int64_t{channels_}) : 0) * 4 * channels_;
    }
    delivery.BitsPerSample = 32;
    return {};
}

std::optional<std::uint32_t> TFloatDecoder::Refill(TStream& stream, std::span<std::uint8_t> block) {
    const std::uint32_t fileFrame = 8 * channels_;  // the refill reads whole 64-bit frames
    const auto size = static_cast<std::uint32_t>(block.size());
    const std::uint32_t got = ReadUpTo(stream, block.data(), size - size % fileFrame);
    if (float32_) {
        const std::uint32_t whole = got - got % (4 * channels_);
        SinglesToInt32(block.data(), static_cast<std::int32_t>(whole));
        return whole;
    }
    // Only whole frames of doubles are converted and delivered: half a double
    // would otherwise go out as a sample.
    const std::uint32_t whole = got - got % fileFrame;
    DoublesToInt32(block.data(), static_cast<std::int32_t>(whole));
    return whole / 2;
}

// Seeking was never offered for floating-point data, and callers have been
// told it cannot: a sample range on it starts from the first frame.
std::optional<std::int64_t> TFloatDecoder::SeekOffset(std::int64_t) const {
    return std::nullopt;
}

std::unique_ptr<TWaveDecoder> CreateFloatDecoder(const TWaveHeader&) {
    return std::make_unique<TFloatDecoder>();
}
