#include "audio/AuProcs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "os/CpuFeatures.h"

TBlockCopy BlockCopy = PlainCopy;

std::int32_t FloatSampleToInt32(long double x) {
    if (x >= 1.0L)
        return 2147483647;
    if (!(x > -1.0L))
        return -2147483647 - 1;  // also NaN, which compares false
    if (x == 0.0L)
        return 0;
    // |x| < 1, so the product stays within the 32-bit range.
    return static_cast<std::int32_t>(std::floor(x * 2147483647.0L));
}

namespace {

// Converts in place the byteCount / sizeof(Sample) samples at data. Integer i
// is written at byte 4i after sample i (bytes from i * sizeof(Sample) on) is
// read, so it only overwrites samples that were already converted.
template <typename Sample>
void FloatsToInt32(void* data, std::int32_t byteCount) {
    constexpr auto kSampleBytes = static_cast<std::int32_t>(sizeof(Sample));
    if (byteCount < kSampleBytes)
        return;
    auto* bytes = static_cast<unsigned char*>(data);
    const std::int32_t count = byteCount / kSampleBytes;
    for (std::int32_t i = 0; i < count; ++i) {
        Sample sample = 0;
        std::memcpy(&sample, bytes + sizeof(Sample) * static_cast<size_t>(i), sizeof sample);
        const std::int32_t value = FloatSampleToInt32(sample);
        std::memcpy(bytes + 4 * static_cast<size_t>(i), &value, sizeof value);
    }
}

}  // namespace

void DoublesToInt32(void* data, std::int32_t byteCount) {
    FloatsToInt32<double>(data, byteCount);
}

void SinglesToInt32(void* data, std::int32_t byteCount) {
    FloatsToInt32<float>(data, byteCount);
}

bool SameGUID(const TGUID& a, const TGUID& b) {
    return a == b;
}

bool HasSSE() {
    return CpuHasSSE();
}

void PlainCopy(void* dest, const void* src, std::int32_t count) {
    if (count > 0)
        std::memcpy(dest, src, static_cast<size_t>(count));
}

namespace {

// Copies whole units of the given width while they fit, then nothing more.
size_t CopyUnits(unsigned char* dest, const unsigned char* src, size_t bytes, size_t unit) {
    const size_t copied = bytes / unit * unit;
    for (size_t i = 0; i < copied; i += unit) std::memcpy(dest + i, src + i, unit);
    return copied;
}

}  // namespace

void AlignedCopy(void* dest, const void* src, std::int32_t count) {
    if (count <= 0)
        return;
    auto* d = static_cast<unsigned char*>(dest);
    const auto* s = static_cast<const unsigned char*>(src);
    size_t remaining = static_cast<size_t>(count);
    const auto destOffset = reinterpret_cast<std::uintptr_t>(d) % 16;
    const auto srcOffset = reinterpret_cast<std::uintptr_t>(s) % 16;
    if (destOffset != srcOffset) {
        std::memcpy(d, s, remaining);
        return;
    }
    if (destOffset != 0) {
        // Bring both to a 16-byte boundary in the widest units the offset allows.
        const size_t head = std::min<size_t>(16 - destOffset, remaining);
        const size_t unit = destOffset % 4 == 0 ? 4 : destOffset % 2 == 0 ? 2 : 1;
        size_t done = CopyUnits(d, s, head, unit);
        done += CopyUnits(d + done, s + done, head - done, 1);
        d += done, s += done, remaining -= done;
        if (remaining == 0)
            return;
    }
#if defined(__SSE2__)
    for (; remaining >= 16; d += 16, s += 16, remaining -= 16) {
        const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(s));
        _mm_store_si128(reinterpret_cast<__m128i*>(d), block);
    }
#else
    const size_t blocks = remaining / 16 * 16;
    std::memcpy(d, s, blocks);
    d += blocks, s += blocks, remaining -= blocks;
#endif
    for (; remaining > 0; ++d, ++s, --remaining) *d = *s;
}

void InitAuProcs() {
    BlockCopy = HasSSE() ? AlignedCopy : PlainCopy;
}
