/*
 * Checks the IMA and Microsoft ADPCM decoders from the bottom up: the constant tables, a single
 * step on one channel, then whole blocks. A block test takes the channel state from
 * TakeImaBlockHeader or TakeMsBlockHeader, or builds it by hand, and passes it with the coded
 * bytes to a decoder. The count argument goes both ways and changes its unit: the IMA decoders
 * take bytes and return samples per channel, while the Microsoft ones take coded samples per
 * channel and return bytes.
 */
#include "audio/wave/AdpcmDecoders.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

// Joins little-endian byte pairs into signed samples: 0x18, 0xFC gives 0xFC18, which is -1000. The
// caller must supply at least twice as many bytes as the count.
std::vector<std::int16_t> Samples(const std::vector<std::uint8_t>& bytes, std::size_t count) {
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < count; ++i)
        samples.push_back(static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return samples;
}

TEST(AdpcmTables, HaveTheStandardShape) {
    EXPECT_EQ(kImaStepTable.front(), 7);
    EXPECT_EQ(kImaStepTable.back(), 32767);
    EXPECT_EQ(kImaStepTable[44], 494);
    // Code 7 is the largest step up and code 8 the first with the sign bit set, so the two entries
    // sit on either side of the point where the table starts over.
    EXPECT_EQ(kImaIndexTable[7], 8);
    EXPECT_EQ(kImaIndexTable[8], -1);
    EXPECT_EQ(kMsAdaptationTable[8], 768);
    EXPECT_EQ(kMsAdaptationTable[0], 230);
}

TEST(ImaStep, CodesAddTheirShareOfTheStep) {
    // Step index 20: step 50. Code 7 adds 50 + 25 + 12 + 6; code 8 subtracts 6.
    std::int32_t predictor = 1000;
    std::int32_t index = 20;
    EXPECT_EQ(ImaStep(7, predictor, index), 1000 + 50 + 25 + 12 + 6);
    // The index moves after the sample is computed: code 7 raises it by 8, code 8 lowers it by 1.
    EXPECT_EQ(index, 28);
    predictor = 1000;
    index = 20;
    EXPECT_EQ(ImaStep(8, predictor, index), 1000 - 6);
    EXPECT_EQ(index, 19);
}

TEST(ImaStep, ClampsToTheSymmetricRange) {
    std::int32_t predictor = -32000;
    std::int32_t index = 88;
    // At index 88 the step is 32767, and code 15 subtracts 32767 + 16383 + 8191 + 4095 = 61436.
    // That leads to -93436, far below the limit. The index would become 96 and is held at 88.
    EXPECT_EQ(ImaStep(15, predictor, index), -32767);  // not -32768
    EXPECT_EQ(index, 88);
    predictor = 32000;
    EXPECT_EQ(ImaStep(7, predictor, index), 32767);
}

TEST(DecodeIma, AllZeroCodesRepeatThePredictor) {
    const TImaState state{TImaChannelState{1234, 0}, TImaChannelState{-77, 0}};
    const std::vector<std::uint8_t> data(16, 0);
    std::vector<std::uint8_t> out(1024);
    std::uint32_t n = 16;
    DecodeImaMono(state, data, out, n);
    // The predictor itself is the first sample, followed by two per byte: 1 + 2 x 16 = 33. Code 0
    // at step 7 adds 7 / 8, which is 0 in integers, and the index can't fall below 0, so nothing
    // changes.
    ASSERT_EQ(n, 33u);
    for (const auto sample : Samples(out, n)) EXPECT_EQ(sample, 1234);

    n = 16;
    DecodeImaStereo(state, data, out, n);
    // The 16 bytes are shared by two channels, 8 bytes or 16 codes each, plus the frame from the
    // header.
    ASSERT_EQ(n, 17u);
    const auto frames = Samples(out, 2 * n);
    for (std::size_t f = 0; f < n; ++f) {
        EXPECT_EQ(frames[2 * f], 1234);
        EXPECT_EQ(frames[2 * f + 1], -77);
    }
}

TEST(DecodeIma, StereoTakesFourLeftBytesThenFourRightBytes) {
    // Left byte 0x07 (codes 7, 0), right byte 0x87 (codes 7, 8), step index 0.
    const TImaState state{TImaChannelState{0, 0}, TImaChannelState{0, 0}};
    const std::vector<std::uint8_t> data{0x07, 0, 0, 0, 0x87, 0, 0, 0};
    std::vector<std::uint8_t> out(64);
    std::uint32_t n = 8;
    DecodeImaStereo(state, data, out, n);
    ASSERT_EQ(n, 9u);
    // Entries 0 and 1 are the header predictors, so coded frames start at entry 2. The low half of
    // a byte is decoded first: 0x87 gives code 7, then code 8.
    const auto s = Samples(out, 2 * n);
    EXPECT_EQ(s[2], 7 + 3 + 1 + 0);  // frame 1, both: code 7 at step 7
    EXPECT_EQ(s[3], 11);
    EXPECT_EQ(s[4], 11 + 2);  // left, frame 2: code 0 at step 16 adds 2
    EXPECT_EQ(s[5], 11 - 2);  // right, frame 2: code 8 at step 16 subtracts 2
}

TEST(DecodeIma, StepIndexAboveTheTableIsTakenAs88) {
    const std::vector<std::uint8_t> block{0, 0, 200, 0, 0x07};
    TImaState state;
    ASSERT_TRUE(TakeImaBlockHeader(block, 1, state));
    EXPECT_EQ(state[0].StepIndex, 88);
    std::vector<std::uint8_t> out(16);
    std::uint32_t n = 1;
    DecodeImaMono(state, std::span(block).subspan(4), out, n);
    EXPECT_EQ(Samples(out, n)[1], 32767);
}

TEST(DecodeIma, CountsAreCutToTheSpansGiven) {
    const TImaState state{};
    const std::vector<std::uint8_t> data(100, 0x11);
    std::vector<std::uint8_t> out(10);  // room for 5 samples: header + 2 bytes
    std::uint32_t n = 100;
    DecodeImaMono(state, data, out, n);
    // The header sample and the four codes of two bytes fill the ten bytes exactly.
    EXPECT_EQ(n, 5u);
    n = 100;
    DecodeImaStereo(state, std::span(data).first(20), std::span(out).first(0), n);
    // Without room for output, even the header frame is left out.
    EXPECT_EQ(n, 0u);
}

TEST(MsStep, DeltaSixteenWithZeroCodesStaysSixteen) {
    // The fields are predictor index, delta, sample 1 (the newest) and sample 2 (the one before).
    TMsChannelState channel{0, 16, 0, 0};
    const TMsCoefPair pair{256, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(MsStep(0, channel, pair), 0);
        EXPECT_EQ(channel.Delta, 16);  // 16 x 230 / 256 = 14, raised to 16
    }
}

TEST(MsStep, PredictionTruncatesTowardZero) {
    // Sample1 -1 with coefficient 1 gives a sum of -1: the prediction is 0, not -1.
    TMsChannelState channel{0, 16, -1, 0};
    // Code 0 adds nothing, so the result is the bare prediction. The sum is divided by 256; an
    // arithmetic shift would round down and give -1 here and -2 for -257.
    EXPECT_EQ(MsStep(0, channel, TMsCoefPair{1, 0}), 0);
    channel = TMsChannelState{0, 16, -257, 0};
    EXPECT_EQ(MsStep(0, channel, TMsCoefPair{1, 0}), -1);
}

TEST(MsStep, SignedCodeClampAndAWideDelta) {
    TMsChannelState channel{0, 20000, 30000, 0};
    const TMsCoefPair pair{256, 0};
    EXPECT_EQ(MsStep(7, channel, pair), 32767);  // 30000 + 7 x 20000, clamped
    // 20000 x 614 / 256 = 47968: more than 16 bits hold, and kept as it is.
    EXPECT_EQ(channel.Delta, 47968);
    EXPECT_EQ(channel.Sample1, 32767);
    // The previous sample 1 has moved to sample 2, and the clamped result has taken its place.
    EXPECT_EQ(channel.Sample2, 30000);
    EXPECT_EQ(MsStep(15, channel, pair), 32767 - 47968);  // code 15 reads as -1
    EXPECT_EQ(channel.Delta, 47968 * 230 / 256);
    // Codes 8 (x 768 / 256) again and again stop at the cap.
    for (int i = 0; i < 40; ++i) MsStep(8, channel, pair);
    EXPECT_EQ(channel.Delta, kMsMaxDelta);
    EXPECT_EQ(channel.Sample1, -32768);
}

TEST(MsStep, NegativeHeaderDeltaRisesToSixteen) {
    TMsChannelState channel{0, -300, 1000, 0};
    // The first step still uses the header's delta as it is; only the delta computed for the next
    // step is raised to the minimum.
    EXPECT_EQ(MsStep(1, channel, TMsCoefPair{256, 0}), 1000 - 300);
    EXPECT_EQ(channel.Delta, 16);
}

TEST(DecodeMs, MonoBlockYieldsSamplesPerBlockRoundedToEven) {
    // Block align 256, 500 samples per block: 2 header samples + 2 x 249 coded.
    std::vector<std::uint8_t> block(256, 0);
    block[1] = 16;                  // delta
    block[3] = 0x10, block[4] = 0;  // sample 1: 16
    block[5] = 0x08, block[6] = 0;  // sample 2: 8
    TMsState state;
    ASSERT_TRUE(TakeMsBlockHeader(block, 1, state));
    TMsCoefs coefs{};
    coefs[0] = {256, 0};
    std::vector<std::uint8_t> out(16384);
    // Counts the coded samples only, as the two from the header come on top. The result of 1000 is
    // 500 samples of two bytes.
    std::uint32_t n = 500 - 2;
    DecodeMsMono(state, coefs, 7, std::span(block).subspan(7), out, n);
    EXPECT_EQ(n, 1000u);
    const auto s = Samples(out, 4);
    // Sample 2 is the older one and therefore comes out first.
    EXPECT_EQ(s[0], 8);
    EXPECT_EQ(s[1], 16);
    EXPECT_EQ(s[2], 16);  // coefficient 256 on sample 1 repeats it
}

TEST(DecodeMs, StereoBlockYieldsSamplesPerBlockFrames) {
    std::vector<std::uint8_t> block(512, 0x17);
    TMsState state;
    ASSERT_TRUE(TakeMsBlockHeader(block, 2, state));
    // The header keeps the index as read, here 23, although only 7 pairs are passed on. The
    // decoder deals with that, as the next test shows.
    EXPECT_EQ(state[1].PredictorIndex, 0x17);
    const TMsCoefs coefs{};
    std::vector<std::uint8_t> out(16384);
    std::uint32_t n = 500 - 2;
    DecodeMsStereo(state, coefs, 7, std::span(block).subspan(14), out, n);
    EXPECT_EQ(n, 2000u);
}

TEST(DecodeMs, PredictorIndexOutOfRangeUsesTheFirstPair) {
    TMsCoefs coefs{};
    coefs[0] = {256, 0};
    // A zero pair would predict 0, so using it by mistake would show up as zeros in place of the
    // repeated 100.
    coefs[5] = {0, 0};
    const std::vector<std::uint8_t> data{0x00};
    std::vector<std::uint8_t> out(64);
    // Index 5 lies beyond the two pairs the format defines: pair 0 repeats sample 1.
    for (const std::uint8_t index : {std::uint8_t{5}, std::uint8_t{200}}) {
        TMsState state{TMsChannelState{index, 16, 100, 50}};
        std::uint32_t n = 2;
        DecodeMsMono(state, coefs, 2, data, out, n);
        ASSERT_EQ(n, 8u);
        EXPECT_EQ(Samples(out, 4), (std::vector<std::int16_t>{50, 100, 100, 100}));
    }
}

TEST(AdpcmHeaders, ShortBlocksAreRefused) {
    TImaState ima;
    TMsState ms;
    // Six bytes are enough for a mono IMA header of 4, but not for a stereo one of 8 or for the
    // Microsoft headers of 7 and 14.
    const std::vector<std::uint8_t> block(6, 0);
    EXPECT_TRUE(TakeImaBlockHeader(std::span(block).first(4), 1, ima));
    EXPECT_FALSE(TakeImaBlockHeader(block, 2, ima));
    EXPECT_FALSE(TakeMsBlockHeader(block, 1, ms));
    EXPECT_FALSE(TakeMsBlockHeader(block, 2, ms));
}

}  // namespace
