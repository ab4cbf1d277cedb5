// The format descriptors of a WAV file's format chunk, as byte images of the
// file's little-endian structures: the WAV reader fills them and the
// compression manager converts between them.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "format structures mirror little-endian file bytes");

constexpr std::uint16_t kWaveFormatPcm = 1;
constexpr std::uint16_t kWaveFormatMpegLayer3 = 0x55;

// ---------------------------------------------------------------------------
// The format descriptor, laid out as in a WAV file's format chunk:
//
//   offset  width  field
//        0      2  format tag
//        2      2  channels
//        4      4  samples per second
//        8      4  average bytes per second
//       12      2  block align
//       14      2  bits per sample
//       16      2  size of the extension that follows
#pragma pack(push, 1)
struct TWaveFormatEx {
    std::uint16_t formatTag;
    std::uint16_t channels;
    std::uint32_t samplesPerSec;
    std::uint32_t avgBytesPerSec;
    std::uint16_t blockAlign;
    std::uint16_t bitsPerSample;
    std::uint16_t extraSize;
};

// The MPEG Layer III descriptor: the 18 bytes above with a 12-byte extension.
struct TMpegLayer3WaveFormat {
    TWaveFormatEx wfx;
    std::uint16_t id;
    std::uint32_t flags;
    std::uint16_t blockSize;
    std::uint16_t framesPerBlock;
    std::uint16_t codecDelay;
};

// Room for one descriptor with its extension bytes, as the conversion stream
// keeps it.
constexpr std::size_t kAcmFormatBufferSize = 129;
struct TAcmFormatBuffer {
    TWaveFormatEx format;
    std::array<std::uint8_t, kAcmFormatBufferSize - sizeof(TWaveFormatEx)> extension;
};
#pragma pack(pop)

static_assert(sizeof(TWaveFormatEx) == 18);
static_assert(offsetof(TWaveFormatEx, channels) == 2);
static_assert(offsetof(TWaveFormatEx, samplesPerSec) == 4);
static_assert(offsetof(TWaveFormatEx, avgBytesPerSec) == 8);
static_assert(offsetof(TWaveFormatEx, blockAlign) == 12);
static_assert(offsetof(TWaveFormatEx, bitsPerSample) == 14);
static_assert(offsetof(TWaveFormatEx, extraSize) == 16);
static_assert(sizeof(TMpegLayer3WaveFormat) == 30);
static_assert(offsetof(TMpegLayer3WaveFormat, codecDelay) == 28);
static_assert(sizeof(TAcmFormatBuffer) == kAcmFormatBufferSize);
