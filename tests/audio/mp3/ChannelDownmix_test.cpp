// The mix of 3 to 8 channels to stereo: the coefficients are those ffmpeg's
// resampler uses for the same layouts (measured with `ffmpeg -ac 2` on WAV
// files with one channel sounding at a time), and the samples follow them.
#include "audio/mp3/ChannelDownmix.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct SharesCase {
    unsigned channels;
    std::vector<TStereoShare> shares;  // to four decimals
};

TEST(ChannelDownmix, SharesAreThoseOfTheCommonLayouts) {
    const SharesCase cases[] = {
        {3, {{1, 0}, {0, 1}, {0, 0}}},
        {4, {{0.4531, 0}, {0, 0.4531}, {0.3204, 0.3204}, {0.2265, 0.2265}}},
        {5, {{0.4142, 0}, {0, 0.4142}, {0.2929, 0.2929}, {0.2929, 0}, {0, 0.2929}}},
        {6, {{0.4142, 0}, {0, 0.4142}, {0.2929, 0.2929}, {0, 0}, {0.2929, 0}, {0, 0.2929}}},
        {7,
         {{0.3431, 0},
          {0, 0.3431},
          {0.2426, 0.2426},
          {0, 0},
          {0.1716, 0.1716},
          {0.2426, 0},
          {0, 0.2426}}},
        {8,
         {{0.3204, 0},
          {0, 0.3204},
          {0.2265, 0.2265},
          {0, 0},
          {0.2265, 0},
          {0, 0.2265},
          {0.2265, 0},
          {0, 0.2265}}},
    };
    for (const SharesCase& c : cases) {
        const auto shares = DownmixShares(c.channels);
        ASSERT_EQ(shares.size(), c.channels);
        for (unsigned i = 0; i < c.channels; ++i) {
            EXPECT_NEAR(shares[i].Left, c.shares[i].Left, 1e-4) << c.channels << " " << i;
            EXPECT_NEAR(shares[i].Right, c.shares[i].Right, 1e-4) << c.channels << " " << i;
        }
    }
    for (const unsigned channels : {0u, 1u, 2u, 9u, 64u})
        EXPECT_TRUE(DownmixShares(channels).empty());
}

TEST(ChannelDownmix, MixesFramesToStereoOrMono) {
    // 5.1: a front left, a centre, the low frequencies, a right surround.
    const std::vector<std::int16_t> input = {
        10000, 0, 0,     0, 0, 0, 0, 0, 10000, 0, 0,      0, 0,
        0,     0, 32767, 0, 0, 0, 0, 0, 0,     0, -10000, 1};  // a trailing partial frame
    std::vector<std::int16_t> stereo(8);
    ASSERT_EQ(DownmixSamples(input, 6, false, stereo), 8u);
    EXPECT_EQ(stereo, (std::vector<std::int16_t>{4142, 0, 2929, 2929, 0, 0, 0, -2929}));
    std::vector<std::int16_t> mono(4);
    ASSERT_EQ(DownmixSamples(input, 6, true, mono), 4u);
    EXPECT_EQ(mono, (std::vector<std::int16_t>{2071, 2929, 0, -1464}));
    // Too little room, or a count without a layout, writes nothing.
    std::vector<std::int16_t> small(7);
    EXPECT_EQ(DownmixSamples(input, 6, false, small), 0u);
    EXPECT_EQ(DownmixSamples(input, 2, false, stereo), 0u);
}

TEST(ChannelDownmix, FullScaleOnEveryChannelDoesNotClip) {
    for (unsigned channels = kFewestDownmixChannels; channels <= kMostDownmixChannels; ++channels) {
        const std::vector<std::int16_t> input(channels, -32768);
        std::vector<std::int16_t> stereo(2);
        ASSERT_EQ(DownmixSamples(input, channels, false, stereo), 2u);
        EXPECT_GE(stereo[0], -32768);
        EXPECT_LE(stereo[0], -32000) << channels;  // the front and surround sum to full scale
    }
}

}  // namespace
