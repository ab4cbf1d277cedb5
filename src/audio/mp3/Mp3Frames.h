// Headers of MPEG audio Layer III frames, as the encoder writes them, and the
// cut of an encoded byte run into its frames.
//
// Frame header, 4 bytes, big-endian bit order:
//
//   bits 31-21  sync, all ones
//   bits 20-19  version: 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5, 1 reserved
//   bits 18-17  layer: 1 = Layer III
//   bit  16     0 = a 16-bit CRC follows the header
//   bits 15-12  bit-rate index (0 free format, 15 invalid)
//   bits 11-10  sample-rate index (3 reserved)
//   bit  9      padding: one extra byte in this frame
//   bit  8      private bit
//   bits 7-6    channel mode: 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
//   bits 5-0    mode extension, copyright, original, emphasis
//
// A Layer III frame holds 1152 samples per channel (MPEG-1) or 576 (MPEG-2 and
// 2.5) and is 144000 * kbps / rate (MPEG-1) or 72000 * kbps / rate bytes long,
// plus the padding byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct TMp3FrameHeader {
    std::uint32_t SampleRate = 0;       // Hz
    std::uint32_t SamplesPerFrame = 0;  // per channel: 1152 or 576
    std::uint32_t Channels = 0;         // 1 for mono, else 2
    std::uint32_t BitRateKbps = 0;
    std::uint32_t FrameBytes = 0;  // the whole frame, header and padding included
};

inline constexpr std::size_t kMp3FrameHeaderBytes = 4;

// The four header bytes as one word, bit 31 the first byte's top bit, and back.
std::uint32_t Mp3HeaderWord(const std::array<std::uint8_t, 4>& header);
std::array<std::uint8_t, 4> Mp3HeaderBytes(std::uint32_t word);

// Whether the header's channel mode is mono, and the bytes of the side
// information that follows the header (and its CRC): 32 for MPEG-1 stereo,
// 17 for MPEG-1 mono and MPEG-2 and 2.5 stereo, 9 for MPEG-2 and 2.5 mono.
bool Mp3HeaderIsMono(const std::array<std::uint8_t, 4>& header);
std::size_t Mp3SideInfoBytes(const std::array<std::uint8_t, 4>& header);

// The header at the start of bytes, when it is a valid Layer III header with a
// fixed bit rate; nothing for fewer than four bytes or any other header.
std::optional<TMp3FrameHeader> ParseMp3FrameHeader(std::span<const std::uint8_t> bytes);

// One frame inside an encoded byte run.
struct TMp3FrameSpan {
    std::size_t Offset = 0;
    TMp3FrameHeader Header;
};

// Cuts bytes into consecutive Layer III frames from the first byte on. Fails
// (nothing) unless the run is exactly a sequence of whole valid frames, which
// is what an encoder writes when no other data (tags) is mixed in.
std::optional<std::vector<TMp3FrameSpan>> SplitMp3Frames(std::span<const std::uint8_t> bytes);
