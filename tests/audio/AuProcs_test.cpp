/*
 * Checks the sample conversion, GUID comparison and block copy routines on small buffers with
 * exact expected values. The conversions overwrite the caller's floating-point buffer with 32-bit
 * integers and take its length in bytes, so the tests read results back through memcpy. The copy
 * tests cover each source and destination alignment within 16 bytes, then the routine that
 * InitAuProcs selects.
 */
#include "audio/AuProcs.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

TEST(FloatToInt32, BoundaryValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In-range values are scaled by 2147483647 and rounded down: 0.5 gives 1073741823.5, hence
    // 1073741823, and -0.5 gives -1073741824. From 1.0 up the result is the maximum; from -1.0
    // down, and for NaN, the minimum.
    const std::vector<std::pair<double, std::int32_t>> cases{
        {1.0, 2147483647},
        {1.5, 2147483647},
        {-1.0, -2147483647 - 1},
        {-7.0, -2147483647 - 1},
        {nan, -2147483647 - 1},
        {0.0, 0},
        {-0.0, 0},
        {0.5, 1073741823},
        {-0.5, -1073741824},
        {1e-300, 0},
        {-1e-300, -1},
        {std::nextafter(1.0, 0.0), 2147483646},
    };
    for (const auto& [x, expected] : cases) {
        std::array<double, 1> data{x};
        DoublesToInt32(data.data(), 8);
        std::int32_t converted = 0;
        std::memcpy(&converted, data.data(), 4);
        EXPECT_EQ(converted, expected) << x;
    }
}

TEST(FloatToInt32, CountsWholeSamplesOnly) {
    std::array<double, 2> doubles{0.5, 0.5};
    DoublesToInt32(doubles.data(), 15);  // one sample
    std::array<std::int32_t, 4> ints{};
    std::memcpy(ints.data(), doubles.data(), 16);
    EXPECT_EQ(ints[0], 1073741823);
    EXPECT_EQ(doubles[1], 0.5);  // untouched
    std::array<double, 1> untouched{0.25};
    DoublesToInt32(untouched.data(), 7);
    // Seven bytes hold no whole double, and a negative count converts nothing.
    DoublesToInt32(untouched.data(), -8);
    EXPECT_EQ(untouched[0], 0.25);

    std::array<float, 3> singles{0.5f, -0.5f, 2.0f};
    // 11 / 4 leaves two whole floats; the third would become 2147483647 if it were converted.
    SinglesToInt32(singles.data(), 11);  // two samples
    std::memcpy(ints.data(), singles.data(), 12);
    EXPECT_EQ(ints[0], 1073741823);
    EXPECT_EQ(ints[1], -1073741824);
    EXPECT_EQ(singles[2], 2.0f);
}

// Result i lands at byte 4i while its source lies at 8i, so only ascending order avoids
// overwriting samples not yet read.
TEST(FloatToInt32, DoublesConvertInPlaceInOrder) {
    std::vector<double> data{0.5, -0.5, 0.25, 1.0};
    DoublesToInt32(data.data(), 32);
    std::array<std::int32_t, 4> ints{};
    std::memcpy(ints.data(), data.data(), 16);
    EXPECT_EQ(ints, (std::array<std::int32_t, 4>{1073741823, -1073741824, 536870911, 2147483647}));
}

TEST(SameGUID, ComparesAllSixteenBytes) {
    TGUID a{};
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i);
    TGUID b = a;
    EXPECT_TRUE(SameGUID(a, b));
    b[15] ^= 1;
    EXPECT_FALSE(SameGUID(a, b));
}

// Every alignment pair and several lengths: the copy equals the source and
// the guard bytes on both sides of the destination stay untouched.
TEST(AlignedCopy, CopiesExactlyCountBytesForEveryAlignment) {
    constexpr size_t kGuard = 32;
    alignas(16) std::array<std::uint8_t, 256> source{};
    // The factor 7 is odd, so all 256 bytes differ and a copy from a shifted address shows.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (size_t srcOffset = 0; srcOffset < 16; ++srcOffset) {
        for (size_t destOffset = 0; destOffset < 16; ++destOffset) {
            for (const int count : {0, 1, 3, 15, 16, 17, 100, 200}) {
                alignas(16) std::array<std::uint8_t, 256 + 2 * kGuard> dest{};
                dest.fill(0xEE);
                // The largest case ends at 32 + 15 + 200 = 247 of 320 bytes, still inside the
                // guards.
                std::uint8_t* d = dest.data() + kGuard + destOffset;
                AlignedCopy(d, source.data() + srcOffset, count);
                ASSERT_EQ(std::memcmp(d, source.data() + srcOffset, static_cast<size_t>(count)), 0);
                for (size_t i = 0; i < dest.size(); ++i) {
                    const bool inside = dest.data() + i >= d && dest.data() + i < d + count;
                    if (!inside) {
                        ASSERT_EQ(dest[i], 0xEE) << srcOffset << " " << destOffset << " " << count;
                    }
                }
            }
        }
    }
}

TEST(BlockCopy, IsChosenAtStartUp) {
    InitAuProcs();
    EXPECT_EQ(BlockCopy, HasSSE() ? &AlignedCopy : &PlainCopy);
}

}  // namespace
