// The walk over the header of a WAV file, from wherever the stream stands to
// the first byte of the sample data. The chunks come from the one chunk
// reader of every container (RiffChunkReader.h, where the layouts and the
// limits of the walk are written); the walk looks for the format chunk, for
// the compressed kinds the fact chunk, then the data chunk, and passes over
// every other chunk on the way.
//
// "fmt " body (every container):
//    0 uint16 format tag          12 uint16 block align
//    2 uint16 channels            14 uint16 bits per sample
//    4 uint32 sample rate         16 uint16 extension size n (not read)
//    8 uint32 bytes per second    18 n bytes of extension
// The extension of tag 0xFFFE (extensible) is itself followed by the
// extension of the kind it names:
//   18 uint16 valid bits, or samples per block
//   20 uint32 channel mask
//   24 GUID   sub-format {0000000T-0000-0010-8000-00AA00389B71}, T the tag
//   40 the extension of tag T (samples per block of an ADPCM kind, ...)
// The extension of a kind is read by its row of the kind table (WaveKinds.h):
//   IMA ADPCM:  uint16 samples per block
//   MS ADPCM:   uint16 samples per block, uint16 coefficient count n,
//               n x (int16, int16) coefficient pairs
//   MPEG:       the whole chunk is the descriptor the compression manager takes
// "fact" body:  0 uint32 sample frames per channel.
// "data":       its size is the byte count of the samples that follow; in a
//               RIFF file 0xFFFFFFFF means "to the end" (what a writer puts
//               there when the size does not fit or it could not seek back).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "audio/AuProcs.h"
#include "audio/wave/AdpcmDecoders.h"
#include "audio/wave/RiffChunkReader.h"
#include "audio/wave/WaveFormat.h"
#include "runtime/Streams.h"

// The kinds of sample data a WAV file may hold; the kind table
// (WaveKinds.h) has a row for each but wkUnsupported.
enum class TWaveKind : std::uint8_t {
    wkUnsupported,
    wkPCM,
    wkImaAdpcm,
    wkMsAdpcm,
    wkMpegLayer3,
    wkFloat,
    wkExtensiblePCM,
    wkExtensibleFloat,
    wkALaw,   // G.711 A-law, tag 6 or its extensible sub-format
    wkMuLaw,  // G.711 mu-law, tag 7 or its extensible sub-format
};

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

// The format fields of the kinds that have fields of their own; each is
// filled only for its kind.
struct TImaAdpcmFormat {
    std::uint16_t BlockAlign = 0;
    std::uint16_t SamplesPerBlock = 0;
};

struct TMsAdpcmFormat {
    std::uint16_t BlockAlign = 0;
    std::uint16_t SamplesPerBlock = 0;
    std::uint16_t CoefCount = 0;  // as the file gives it; at most 32 pairs are kept
    TMsCoefs Coefs{};
};

struct TMpegLayer3Format {
    // The format chunk as the compression manager takes it; zeros when the
    // chunk is larger than the buffer, which no codec converts.
    TAcmFormatBuffer Descriptor{};
};

// What the walk found.
struct TWaveHeader {
    std::int64_t Size = 0;  // data bytes, for the kinds that deliver the data chunk's bytes
    std::uint32_t BitsPerSample = 0;
    std::uint32_t Channels = 0;
    std::uint32_t SampleRate = 0;
    TWaveKind WaveKind = TWaveKind::wkUnsupported;
    TImaAdpcmFormat Ima;
    TMsAdpcmFormat Ms;
    TMpegLayer3Format Mpeg;
    // The frame count of the fact chunk; 64 bits wide because an RF64 file's
    // ds64 chunk may give more than 32 bits' worth.
    std::uint64_t FactFrames = 0;
    std::int64_t DataOffset = 0;  // bytes from where the walk began to the first sample
    // The data chunk's size as the header gives it (0 with SizeToEnd), for
    // the kinds whose delivered size is not the data chunk's.
    std::uint64_t DataBytes = 0;

    TWaveContainer Container = TWaveContainer::wcNone;
    TWaveFailure Failure = TWaveFailure::wfNone;
    std::uint16_t FormatTag = 0;  // as the format chunk gives it
    TGUID SubFormat{};            // tag 0xFFFE only
    // The data size is not known from the header: the data runs to the end
    // of the stream. On a seekable stream Size is then what the stream holds
    // behind the header; on another one it is 0 (no limit).
    bool SizeToEnd = false;
};

// The largest format chunk the walk reads; a real one has at most a few
// dozen bytes.
inline constexpr std::size_t kWaveHeaderBufferSize = 4096;
// The most a data size from a file may say: far beyond any real file, and
// small enough that the byte counts derived from it (twice it for 8-bit
// G.711 samples delivered as 16 bits) cannot overflow.
inline constexpr std::int64_t kWaveLargestDataSize = std::int64_t{1} << 60;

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
