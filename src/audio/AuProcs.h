// Sample-format helpers shared by the framework and the WAV reader.
#pragma once

#include <array>
#include <cstdint>

// A format identifier of extensible WAV formats: 16 bytes as stored in the
// file (a little-endian 32-bit field, two 16-bit fields and eight bytes).
using TGUID = std::array<std::uint8_t, 16>;

// Converts in place the ByteCount / 8 doubles at Data to 32-bit integers:
// integer i lands at byte 4 * i. A negative or too small count converts nothing.
void DoublesToInt32(void* data, std::int32_t byteCount);

// Converts in place the ByteCount / 4 floats at Data to 32-bit integers.
void SinglesToInt32(void* data, std::int32_t byteCount);

// One sample: >= 1.0 gives the maximum, <= -1.0 and NaN the minimum, zero
// stays zero, anything else is floor(x * 2147483647) in extended precision.
std::int32_t FloatSampleToInt32(long double x);

bool SameGUID(const TGUID& a, const TGUID& b);

// True when the processor supports SSE.
bool HasSSE();

// Copies count bytes between non-overlapping blocks; 16-byte aligned loads and
// stores where both addresses share their alignment, a plain copy otherwise.
void AlignedCopy(void* dest, const void* src, std::int32_t count);

// The copy every input uses for its blocks; chosen once by InitAuProcs.
using TBlockCopy = void (*)(void* dest, const void* src, std::int32_t count);
extern TBlockCopy BlockCopy;

// Start-up of the unit: AlignedCopy when the processor has SSE, else the
// plain memory copy.
void InitAuProcs();

// The plain memory copy, as a TBlockCopy.
void PlainCopy(void* dest, const void* src, std::int32_t count);
