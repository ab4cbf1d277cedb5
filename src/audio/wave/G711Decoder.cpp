#include "audio/wave/G711Decoder.h"

#include "audio/wave/G711.h"
#include "audio/wave/WaveHeader.h"

std::string TG711Decoder::Settle(TStream&, bool, const TWaveHeader&, TWaveDelivery& delivery) {
    if (delivery.BitsPerSample != 8) {
        delivery.Valid = false;
        return std::string("Unsupported WAV format (") + name_ + " with " +
               std::to_string(delivery.BitsPerSample) + " bits per sample)";
    }
    channels_ = delivery.Channels;
    // Each code byte becomes a 16-bit sample.
    delivery.BitsPerSample = 16;
    delivery.Size *= 2;
    if (const std::uint32_t frame = DeliveredFrameBytes(16, channels_); frame > 0)
        delivery.Size -= delivery.Size % frame;
    return {};
}

std::optional<std::uint32_t> TG711Decoder::Refill(TStream& stream, std::span<std::uint8_t> block) {
    // The codes are read into the upper half of the block and expanded to
    // the front: sample i is written to bytes 2i and 2i + 1, which lie before
    // code i + 1, so no code is overwritten before it is read.
    const std::size_t half = block.size() / 2;
    const std::size_t capacity = half - half % channels_;
    const std::span<std::uint8_t> codes = block.subspan(half, capacity);
    std::uint32_t got = ReadUpTo(stream, codes.data(), static_cast<std::uint32_t>(capacity));
    got -= got % channels_;
    return static_cast<std::uint32_t>(ExpandG711(table_, codes.first(got), block));
}

// One code byte per sample: a frame is as many bytes as there are channels.
std::optional<std::int64_t> TG711Decoder::SeekOffset(std::int64_t frame) const {
    return OffsetOfUnits(frame, channels_);
}

std::unique_ptr<TWaveDecoder> CreateALawDecoder(const TWaveHeader&) {
    return std::make_unique<TG711Decoder>(kALawToLinear, "A-law");
}

std::unique_ptr<TWaveDecoder> CreateMuLawDecoder(const TWaveHeader&) {
    return std::make_unique<TG711Decoder>(kMuLawToLinear, "mu-law");
}
