/*
 * Decodes the four-byte header of Layer III frames and uses the frame length computed from it to
 * walk a buffer from one frame to the next. Splitting relies on the parser for both validation and
 * step size, while the remaining helpers convert a header to and from a big-endian word and read
 * single fields without checking the rest.
 */
#include "audio/mp3/Mp3Frames.h"

#include <array>

namespace {

enum : std::uint32_t { kVersion25 = 0, kVersionReserved = 1, kVersion2 = 2, kVersion1 = 3 };
constexpr std::uint32_t kLayer3 = 1;
constexpr std::uint32_t kModeMono = 3;

// Layer III bit rates in kbps by index; 0 is free format, index 15 is invalid.
constexpr std::array<std::uint32_t, 15> kMpeg1BitRates = {0,   32,  40,  48,  56,  64,  80, 96,
                                                          112, 128, 160, 192, 224, 256, 320};
constexpr std::array<std::uint32_t, 15> kMpeg2BitRates = {0,  8,  16, 24,  32,  40,  48, 56,
                                                          64, 80, 96, 112, 128, 144, 160};
// Sample rates by index for MPEG-1; MPEG-2 halves them and MPEG-2.5 quarters them.
constexpr std::array<std::uint32_t, 3> kMpeg1SampleRates = {44100, 48000, 32000};

}  // namespace

std::optional<TMp3FrameHeader> ParseMp3FrameHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kMp3FrameHeaderBytes)
        return std::nullopt;
    const std::uint32_t word = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                               (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    // The top eleven bits are the frame sync and must all be set.
    if ((word >> 21) != 0x7FF)
        return std::nullopt;
    const std::uint32_t version = (word >> 19) & 3;
    const std::uint32_t layer = (word >> 17) & 3;
    const std::uint32_t bitRateIndex = (word >> 12) & 15;
    const std::uint32_t rateIndex = (word >> 10) & 3;
    const std::uint32_t padding = (word >> 9) & 1;
    const std::uint32_t mode = (word >> 6) & 3;
    if (version == kVersionReserved || layer != kLayer3)
        return std::nullopt;
    // Free format has no rate from which to compute a length, and index 15 would read past the
    // table.
    if (bitRateIndex == 0 || bitRateIndex >= kMpeg1BitRates.size())
        return std::nullopt;
    if (rateIndex >= kMpeg1SampleRates.size())
        return std::nullopt;

    const bool mpeg1 = version == kVersion1;
    const std::uint32_t rateDivisor = mpeg1 ? 1 : (version == kVersion2 ? 2 : 4);
    TMp3FrameHeader header;
    header.SampleRate = kMpeg1SampleRates[rateIndex] / rateDivisor;
    header.SamplesPerFrame = mpeg1 ? 1152 : 576;
    header.Channels = mode == kModeMono ? 1 : 2;
    header.BitRateKbps = (mpeg1 ? kMpeg1BitRates : kMpeg2BitRates)[bitRateIndex];
    // Samples per frame / 8 bits * 1000: 1152 gives 144000 and 576 gives 72000.
    const std::uint32_t slotFactor = mpeg1 ? 144000 : 72000;
    // The division truncates: 128 kbps at 44100 Hz gives 18432000 / 44100 = 417 bytes, or 418 with
    // padding. The largest product, 144000 * 320, fits in 32 bits.
    header.FrameBytes = slotFactor * header.BitRateKbps / header.SampleRate + padding;
    return header;
}

// All or nothing: stray bytes between or after frames, or a last frame cut short, void the whole
// result, while empty input gives an empty list.
std::optional<std::vector<TMp3FrameSpan>> SplitMp3Frames(std::span<const std::uint8_t> bytes) {
    std::vector<TMp3FrameSpan> frames;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const auto rest = bytes.subspan(offset);
        const auto header = ParseMp3FrameHeader(rest);
        if (!header || header->FrameBytes > rest.size())
            return std::nullopt;
        frames.push_back({offset, *header});
        // The shortest frame the tables allow is 24 bytes (8 kbps at 24000 Hz), so the offset
        // moves on every pass.
        offset += header->FrameBytes;
    }
    return frames;
}

std::uint32_t Mp3HeaderWord(const std::array<std::uint8_t, 4>& header) {
    return (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
           (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
}

std::array<std::uint8_t, 4> Mp3HeaderBytes(std::uint32_t word) {
    return {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
            static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
}

bool Mp3HeaderIsMono(const std::array<std::uint8_t, 4>& header) {
    constexpr std::uint32_t kModeMono = 3;
    return ((Mp3HeaderWord(header) >> 6) & 3) == kModeMono;
}

// The size depends on version and channel mode alone; MPEG-2 and MPEG-2.5 share the smaller pair.
std::size_t Mp3SideInfoBytes(const std::array<std::uint8_t, 4>& header) {
    constexpr std::uint32_t kVersion1 = 3;
    const bool mpeg1 = ((Mp3HeaderWord(header) >> 19) & 3) == kVersion1;
    const bool mono = Mp3HeaderIsMono(header);
    if (mpeg1)
        return mono ? 17 : 32;
    return mono ? 9 : 17;
}
