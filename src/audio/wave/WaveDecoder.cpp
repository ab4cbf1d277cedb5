#include "audio/wave/WaveDecoder.h"

#include <limits>

std::uint32_t DeliveredFrameBytes(std::uint32_t bitsPerSample, std::uint32_t channels) {
    const std::uint64_t frame = std::uint64_t{channels} * bitsPerSample / 8;
    return frame <= kWaveBlockBufferSize ? static_cast<std::uint32_t>(frame) : 0;
}

std::uint32_t ReadUpTo(TStream& stream, std::uint8_t* target, std::uint32_t count) {
    if (count == 0)
        return 0;
    const std::int32_t got = stream.Read(target, static_cast<std::int32_t>(count));
    return got > 0 ? static_cast<std::uint32_t>(got) : 0;
}

// 64-bit offsets: a 32-bit one would wrap in files over 2 GB. A target so
// far out that the offset would overflow lies beyond any WAV data.
std::optional<std::int64_t> OffsetOfUnits(std::int64_t units, std::int64_t unitBytes) {
    constexpr std::int64_t kFarthest = std::numeric_limits<std::int64_t>::max() / 2;
    if (unitBytes > 0 && units > kFarthest / unitBytes)
        return std::nullopt;
    return units * unitBytes;
}
