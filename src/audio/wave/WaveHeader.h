// The walk over the header of a RIFF/WAVE file, from wherever the stream
// stands to the first byte of the sample data.
//
// RIFF header:  "RIFF", uint32 RIFF size (passed over), "WAVE".
// Chunk:        4-byte identifier, uint32 body size, the body, one pad byte
//               after a body of odd size.
// "fmt " body:
//    0 uint16 format tag          12 uint16 block align
//    2 uint16 channels            14 uint16 bits per sample
//    4 uint32 sample rate         16 uint16 extension size (not read)
//    8 uint32 bytes per second    18 uint16 samples per block (ADPCM, MPEG)
//                                 20 uint16 coefficient count n (MS ADPCM)
//                                 22 n x (int16, int16) coefficient pairs
//    tag 0xFFFE: the last 16 bytes of the body are the sub-format GUID.
// "fact" body:  0 uint32 sample frames per channel.
// "data":       its size is the byte count of the samples that follow.
//
// The walk reads forward only, in small requests, and gives up once it has
// asked for 8192 bytes without reaching the samples.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "audio/wave/AdpcmDecoders.h"
#include "runtime/Streams.h"

// The kinds of sample data a WAV file may hold. The order matters: it is the
// order of the format table.
enum class TWaveKind : std::uint8_t {
    wkUnsupported,
    wkPCM,
    wkImaAdpcm,
    wkMsAdpcm,
    wkAcm,
    wkFloat,
    wkExtensiblePCM,
    wkExtensibleFloat,
};

// What the walk found. Block align and frame count of every kind other than
// IMA ADPCM land in the Ms fields.
struct TWaveHeader {
    std::int64_t Size = 0;  // data bytes, for the PCM and float kinds only
    std::uint32_t BitsPerSample = 0;
    std::uint32_t Channels = 0;
    std::uint32_t SampleRate = 0;
    TWaveKind WaveKind = TWaveKind::wkUnsupported;
    std::uint16_t ImaBlockAlign = 0;
    std::uint16_t ImaSamplesPerBlock = 0;
    std::uint32_t ImaTotalSamples = 0;
    std::uint16_t MsBlockAlign = 0;
    std::uint16_t MsSamplesPerBlock = 0;
    std::uint32_t MsTotalSamples = 0;
    std::uint16_t MsCoefCount = 0;  // as the file gives it; at most 32 pairs are kept
    TMsCoefs MsCoefs{};
    std::uint16_t DataOffset = 0;  // bytes from where the walk began to the first sample
};

inline constexpr std::int64_t kWaveHeaderWalkLimit = 8192;
inline constexpr std::size_t kWaveHeaderBufferSize = 4096;

// True when at each position the bytes are equal or differ by exactly 32
// (mod 256): identifiers match in any letter case, and a space may be 0x00 or 0x40.
bool ChunkIdMatches(std::span<const std::uint8_t, 4> id, const char (&literal)[5]);

// Walks the header from the stream's position and fills header; raises
// nothing. seekable allows the walk to ask the stream for its position and
// size, so that it stops at the end of the stream. On success the stream
// stands on the first sample byte; on failure WaveKind is wkUnsupported.
void WalkWaveHeader(TStream& stream, bool seekable, TWaveHeader& header);
