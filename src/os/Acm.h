// The audio compression manager: the few operations with which the WAV
// reader turns MPEG Layer III data into 16-bit PCM. The calls keep the shape
// of a compression manager (numeric results, a stream handle, a stream header
// that is prepared, converted and unprepared), so the conversion stream above
// reads the same on every platform.
//
// What this manager can do: suggest 16-bit PCM at the rate and channel count
// of an MPEG Layer III source, and convert a whole buffer of Layer III frames
// in one call. Nothing else is installed in it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "audio/wave/WaveFormat.h"

// Formats and stream headers are byte images of the WAV file's structures.
static_assert(std::endian::native == std::endian::little,
              "format structures mirror little-endian file bytes");

// ---------------------------------------------------------------------------
// Results: 0 is success; each failure has its own code.
using TAcmResult = std::uint32_t;

constexpr TAcmResult kAcmNoError = 0;
constexpr TAcmResult kAcmError = 1;              // the decoder failed on the data
constexpr TAcmResult kAcmInvalidHandle = 5;      // no stream, or an object where none is allowed
constexpr TAcmResult kAcmNoMemory = 7;           // the decoder could not be created
constexpr TAcmResult kAcmInvalidFlag = 10;       // a flag this manager does not know
constexpr TAcmResult kAcmInvalidParam = 11;      // a missing pointer, a wrong structure size
constexpr TAcmResult kAcmNotPossible = 512;      // no codec for these formats, or data that
                                                 // is not what its format declares
constexpr TAcmResult kAcmUnprepared = 514;       // the header was not prepared
constexpr TAcmResult kAcmDestinationFull = 516;  // the PCM does not fit the destination;
                                                 // nothing is cut off silently

// ---------------------------------------------------------------------------
// Flags and selectors.
constexpr std::uint32_t kAcmMetricMaxSizeFormat = 50;
constexpr std::uint32_t kAcmFormatSuggestFormatTag = 0x10000;
constexpr std::uint32_t kAcmStreamOpenNonRealTime = 4;
constexpr std::uint32_t kAcmStreamSizeSource = 0;
constexpr std::uint32_t kAcmStreamConvertBlockAlign = 4;
constexpr std::uint32_t kAcmStreamConvertStart = 0x10;
constexpr std::uint32_t kAcmStreamConvertEnd = 0x20;

// Status bits of a stream header.
constexpr std::uint32_t kAcmHeaderDone = 0x10000;
constexpr std::uint32_t kAcmHeaderPrepared = 0x20000;

// ---------------------------------------------------------------------------
// The stream header: one source buffer and one destination buffer, the byte
// counts the conversion used, and words the manager may keep for itself.
// With 32-bit pointers it is the 84-byte record of the compression manager;
// with 64-bit pointers the pointer-sized fields widen it to 104 bytes.
struct TAcmStreamHeader {
    std::uint32_t size;  // sizeof(TAcmStreamHeader)
    std::uint32_t status;
    std::uintptr_t user;
    std::uint8_t* source;
    std::uint32_t sourceLength;
    std::uint32_t sourceLengthUsed;
    std::uintptr_t sourceUser;
    std::uint8_t* dest;
    std::uint32_t destLength;
    std::uint32_t destLengthUsed;
    std::uintptr_t destUser;
    std::array<std::uint32_t, 10> reservedDriver;
};

static_assert(sizeof(void*) != 4 || sizeof(TAcmStreamHeader) == 84);
static_assert(sizeof(void*) != 8 || sizeof(TAcmStreamHeader) == 104);

// Opaque objects. Drivers, filters and metric objects exist only as "none".
struct TAcmDriver;
struct TAcmObject;
struct TWaveFilter;
struct TAcmStream;
using TAcmStreamHandle = TAcmStream*;

// ---------------------------------------------------------------------------
// Operations. Every pointer argument may be null; a null where something is
// needed gives kAcmInvalidParam (or kAcmInvalidHandle for the stream).

// kAcmMetricMaxSizeFormat: the largest format descriptor of any codec, in bytes.
TAcmResult acmMetrics(TAcmObject* object, std::uint32_t metric, std::uint32_t* value);

// With kAcmFormatSuggestFormatTag and dest->formatTag 1: fills dest (at least
// 18 bytes) with 16-bit PCM at the source's rate and channel count.
TAcmResult acmFormatSuggest(TAcmDriver* driver, const TWaveFormatEx* source, TWaveFormatEx* dest,
                            std::uint32_t destSize, std::uint32_t flags);

// Opens a conversion from MPEG Layer III to exactly the PCM format that
// acmFormatSuggest gives for it.
TAcmResult acmStreamOpen(TAcmStreamHandle* stream, TAcmDriver* driver, const TWaveFormatEx* source,
                         const TWaveFormatEx* dest, const TWaveFilter* filter,
                         std::uintptr_t callback, std::uintptr_t instance, std::uint32_t flags);

// kAcmStreamSizeSource: an upper bound of the PCM bytes that sourceBytes of
// Layer III data can decode to, capped at the largest 32-bit count (a
// conversion that needs more fails with kAcmDestinationFull).
TAcmResult acmStreamSize(TAcmStreamHandle stream, std::uint32_t sourceBytes,
                         std::uint32_t* destBytes, std::uint32_t flags);

TAcmResult acmStreamPrepareHeader(TAcmStreamHandle stream, TAcmStreamHeader* header,
                                  std::uint32_t flags);

// Decodes the whole source buffer into the destination from its first byte.
// Complete frames are decoded; an incomplete frame at the end of the buffer is
// dropped. destLengthUsed is the number of PCM bytes produced. Fails when the
// data is not MPEG Layer III at the stream's rate and channel count (Layer I
// or II, free-format bit rate, no frame at all), when the decoder reports an
// error, and when the PCM would not fit the destination.
//
// A run of calls converts data given piece by piece, in order, with the same
// PCM as one call over all of it: the first call of the run carries
// kAcmStreamConvertStart, the last kAcmStreamConvertEnd (with the last piece
// or none). In a run, sourceLengthUsed may be less than sourceLength (the
// rest is given again, first, with the next piece), PCM that does not fit
// the destination comes with the following calls instead of failing, and the
// caller calls on with the end flag and no source until a call gives no PCM.
TAcmResult acmStreamConvert(TAcmStreamHandle stream, TAcmStreamHeader* header, std::uint32_t flags);

TAcmResult acmStreamUnprepareHeader(TAcmStreamHandle stream, TAcmStreamHeader* header,
                                    std::uint32_t flags);

// Releases the stream and its decoder.
TAcmResult acmStreamClose(TAcmStreamHandle stream, std::uint32_t flags);

// ---------------------------------------------------------------------------
// Each platform's part beneath the operations above, which check every
// pointer, handle and header first (Acm.cpp). Called by Acm.cpp only.

TAcmResult AcmMetric(std::uint32_t metric, std::uint32_t& value);
TAcmResult AcmSuggestFormat(const TWaveFormatEx& source, TWaveFormatEx& dest,
                            std::uint32_t destSize, std::uint32_t flags);
// wantsFilterOrCallback: a filter, a callback or an instance word was given.
TAcmResult AcmOpenStream(TAcmStreamHandle& stream, const TWaveFormatEx& source,
                         const TWaveFormatEx& dest, bool wantsFilterOrCallback,
                         std::uint32_t flags);
TAcmResult AcmStreamSize(TAcmStream& stream, std::uint32_t sourceBytes, std::uint32_t& destBytes,
                         std::uint32_t flags);
// The header is usable and prepared, its used counts are 0; the done bit is
// set by the caller on success.
TAcmResult AcmConvert(TAcmStream& stream, TAcmStreamHeader& header, std::uint32_t flags);
void AcmDeleteStream(TAcmStream* stream);
