// The walk over the header of a WAV file, from wherever the stream stands to
// the first byte of the sample data. Three containers share the chunk bodies.
//
// RIFF header:  "RIFF", uint32 RIFF size (passed over), "WAVE".
// Chunk:        4-byte identifier, uint32 body size, the body, one pad byte
//               after a body of odd size.
//
// RF64 (and BW64, the same layout under another signature), for files past
// 4 GiB: "RF64", uint32 0xFFFFFFFF, "WAVE", then first a "ds64" chunk whose
// 64-bit fields stand in for every 32-bit size that holds 0xFFFFFFFF:
//    0 uint64 RIFF size           16 uint64 sample frames (the fact count)
//    8 uint64 data size           24 uint32 table length, then entries of
//                                    4-byte id + uint64 size for other chunks
// The table is not read: a chunk that needs a 64-bit size lies far beyond
// the header walk's reach anyway.
//
// Wave64: every identifier is a 16-byte GUID and every size a uint64 that
// counts the 24-byte chunk header too; each chunk starts at a multiple of 8.
//    0 GUID "riff" {66666972-912E-11CF-A5D6-28DB04C10000}
//   16 uint64 file size
//   24 GUID "wave" {65766177-ACF3-11D3-8CD1-00C04F8EDB8A}
//   40 chunks: GUID, uint64 size (header included), body, pad to 8.
// The chunk GUIDs are the four letters ("fmt ", "fact", "data") as a 32-bit
// field followed by the suffix of the "wave" GUID.
//
// "fmt " body (every container):
//    0 uint16 format tag          12 uint16 block align
//    2 uint16 channels            14 uint16 bits per sample
//    4 uint32 sample rate         16 uint16 extension size (not read)
//    8 uint32 bytes per second    18 uint16 samples per block (ADPCM, MPEG)
//                                 20 uint16 coefficient count n (MS ADPCM)
//                                 22 n x (int16, int16) coefficient pairs
//    tag 0xFFFE: the last 16 bytes of the body are the sub-format GUID.
// "fact" body:  0 uint32 sample frames per channel.
// "data":       its size is the byte count of the samples that follow; in a
//               RIFF file 0xFFFFFFFF means "to the end" (what a writer puts
//               there when the size does not fit or it could not seek back).
//
// The walk reads forward only, in small requests, and gives up once it has
// asked for 8192 bytes without reaching the samples.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "audio/AuProcs.h"
#include "audio/wave/AdpcmDecoders.h"
#include "runtime/Streams.h"

// The kinds of sample data a WAV file may hold. The order matters: it is the
// order of the format table; kinds added later come last.
enum class TWaveKind : std::uint8_t {
    wkUnsupported,
    wkPCM,
    wkImaAdpcm,
    wkMsAdpcm,
    wkAcm,
    wkFloat,
    wkExtensiblePCM,
    wkExtensibleFloat,
    wkALaw,   // G.711 A-law, tag 6 or its extensible sub-format
    wkMuLaw,  // G.711 mu-law, tag 7 or its extensible sub-format
};

enum class TWaveContainer : std::uint8_t { wcNone, wcRiff, wcRf64, wcWave64 };

// Why a walk found nothing it can read (wfNone when it found the data).
enum class TWaveFailure : std::uint8_t {
    wfNone,
    wfNotWave,        // no RIFF/RF64/Wave64 signature with WAVE behind it
    wfFormatTag,      // a format tag outside the table (FormatTag)
    wfSubFormat,      // an extensible sub-format outside the table (SubFormat)
    wfNoFormat,       // no format chunk before the end or the walk's limit
    wfNoFact,         // a compressed kind without a fact chunk before its data
    wfNoData,         // no data chunk
    wfNoDs64,         // an RF64 file with 0xFFFFFFFF sizes and no ds64 chunk
    wfBadDs64,        // a ds64 chunk too short (or too long) to be read
    wfBadChunkSize,   // a Wave64 chunk whose size is smaller than its own header
    wfFormatTooLong,  // a format chunk larger than the header buffer
};

// What the walk found. Block align and frame count of every kind other than
// IMA ADPCM land in the Ms fields.
struct TWaveHeader {
    std::int64_t Size = 0;  // data bytes, for the kinds that deliver the data chunk's bytes
    std::uint32_t BitsPerSample = 0;
    std::uint32_t Channels = 0;
    std::uint32_t SampleRate = 0;
    TWaveKind WaveKind = TWaveKind::wkUnsupported;
    std::uint16_t ImaBlockAlign = 0;
    std::uint16_t ImaSamplesPerBlock = 0;
    // Frame counts of the fact chunk; 64 bits wide because an RF64 file's
    // ds64 chunk may give more than 32 bits' worth.
    std::uint64_t ImaTotalSamples = 0;
    std::uint16_t MsBlockAlign = 0;
    std::uint16_t MsSamplesPerBlock = 0;
    std::uint64_t MsTotalSamples = 0;
    std::uint16_t MsCoefCount = 0;  // as the file gives it; at most 32 pairs are kept
    TMsCoefs MsCoefs{};
    std::uint16_t DataOffset = 0;  // bytes from where the walk began to the first sample

    TWaveContainer Container = TWaveContainer::wcNone;
    TWaveFailure Failure = TWaveFailure::wfNone;
    std::uint16_t FormatTag = 0;  // as the format chunk gives it
    TGUID SubFormat{};            // tag 0xFFFE only
    // The data size is not known from the header: the data runs to the end
    // of the stream. On a seekable stream Size is then what the stream holds
    // behind the header; on another one it is 0 (no limit).
    bool SizeToEnd = false;
};

inline constexpr std::int64_t kWaveHeaderWalkLimit = 8192;
inline constexpr std::size_t kWaveHeaderBufferSize = 4096;
// The most a data size from a file may say: far beyond any real file, and
// small enough that the byte counts derived from it (twice it for 8-bit
// G.711 samples delivered as 16 bits) cannot overflow.
inline constexpr std::int64_t kWaveLargestDataSize = std::int64_t{1} << 60;

// True when at each position the bytes are equal or differ by exactly 32
// (mod 256): identifiers match in any letter case, and a space may be 0x00 or 0x40.
bool ChunkIdMatches(std::span<const std::uint8_t, 4> id, const char (&literal)[5]);

// Walks the header from the stream's position and fills header; raises
// nothing but what the stream raises. seekable allows the walk to ask the
// stream for its position and size, so that it stops at the end of the
// stream; on another stream a read that comes back short is the end. On
// success the stream stands on the first sample byte; on failure WaveKind is
// wkUnsupported and Failure says why.
void WalkWaveHeader(TStream& stream, bool seekable, TWaveHeader& header);

// True when the head of a file (its first bytes) shows a RIFF, RF64, BW64 or
// Wave64 signature with WAVE behind it where the walk looks for one.
bool LooksLikeWave(std::span<const std::uint8_t> head);

// The text of a GUID in its usual form, {00000006-0000-0010-8000-00AA00389B71}.
std::string GuidText(const TGUID& guid);
