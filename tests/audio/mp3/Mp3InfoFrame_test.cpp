#include "audio/mp3/Mp3InfoFrame.h"

#include <gtest/gtest.h>

#include "audio/mp3/Mp3Frames.h"
#include "helpers/TestSupport.h"

namespace {

// A run of CBR frames as the encoder writes them: MPEG-1 Layer III, 128 kbps,
// 44.1 kHz, the given mode bits; the padding byte every so often, as the
// encoder spreads it. The bodies hold a counter so that the CRC sees them.
Bytes CbrFrames(std::size_t count, std::uint8_t modeBits) {
    Bytes frames;
    for (std::size_t i = 0; i < count; ++i) {
        const bool padded = i % 3 != 0;
        frames.insert(frames.end(),
                      {0xFF, 0xFB, static_cast<std::uint8_t>(0x90 | (padded ? 0x02 : 0)),
                       static_cast<std::uint8_t>(modeBits | 0x04)});
        const std::size_t body = 417 + (padded ? 1 : 0) - 4;
        for (std::size_t b = 0; b < body; ++b) frames.push_back(static_cast<std::uint8_t>(i + b));
    }
    return frames;
}

TEST(Crc16Arc, IsTheStandardCheckValue) {
    const std::string check = "123456789";
    const Bytes bytes(check.begin(), check.end());
    EXPECT_EQ(Crc16Arc(bytes), 0xBB3D);
    EXPECT_EQ(Crc16Arc(std::span(bytes).subspan(4), Crc16Arc(std::span(bytes).first(4))), 0xBB3D);
}

// Blocks of eight bytes and the rest after them give what a bytewise CRC
// gives (values from an independent bit-at-a-time sum), however the bytes
// are split.
TEST(Crc16Arc, GivesTheSameSumForEveryLengthAndSplit) {
    Bytes bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::span all(bytes);
    EXPECT_EQ(Crc16Arc(all.first(8)), 0xCE33);
    EXPECT_EQ(Crc16Arc(all.first(13)), 0x7967);
    EXPECT_EQ(Crc16Arc(all), 0x83A8);
    for (std::size_t split = 0; split <= 40; ++split)
        EXPECT_EQ(Crc16Arc(all.subspan(split), Crc16Arc(all.first(split))), 0x83A8) << split;
}

// The tally sees the same stream whatever pieces the bytes come in.
TEST(Mp3StreamTally, IsIndependentOfHowTheBytesArrive) {
    const Bytes frames = CbrFrames(40, 0x00);
    TMp3StreamTally whole;
    whole.Add(frames);
    ASSERT_TRUE(whole.EndsOnAFrame());
    EXPECT_EQ(whole.FrameOffsets().size(), 40u);
    EXPECT_EQ(whole.Crc(), Crc16Arc(frames));
    for (const std::size_t piece : {1u, 2u, 7u, 417u, 4096u}) {
        TMp3StreamTally tally;
        for (std::size_t at = 0; at < frames.size(); at += piece)
            tally.Add(std::span(frames).subspan(at, std::min(piece, frames.size() - at)));
        EXPECT_EQ(tally.FrameOffsets(), whole.FrameOffsets()) << piece;
        EXPECT_EQ(tally.Crc(), whole.Crc());
        EXPECT_EQ(BuildInfoFrame(tally, 576, 40 * 1152 - 1000),
                  BuildInfoFrame(whole, 576, 40 * 1152 - 1000));
    }
    TMp3StreamTally cut;
    cut.Add(std::span(frames).first(frames.size() - 1));
    EXPECT_FALSE(cut.EndsOnAFrame());
    EXPECT_TRUE(BuildInfoFrame(cut, 576, 1000).empty());
    TMp3StreamTally garbage;
    garbage.Add(Bytes{0xFF, 0xFB, 0x90, 0x04, 1, 2, 3});
    garbage.Add(Bytes(500, 0x55));
    EXPECT_FALSE(garbage.Valid());
    EXPECT_TRUE(BuildInfoFrame(garbage, 576, 1000).empty());
}

TEST(Mp3InfoFrame, HoldsTheTotalsDelayPaddingAndCrcs) {
    const Bytes frames = CbrFrames(50, 0x40);  // joint stereo
    TMp3StreamTally tally;
    tally.Add(frames);
    const std::uint64_t inputSamples = 50 * 1152 - 576 - 700;
    const Bytes info = BuildInfoFrame(tally, 576, inputSamples);
    ASSERT_EQ(info.size(), 417u);
    ASSERT_EQ(InfoFrameSize({0xFF, 0xFB, 0x92, 0x44}), 417u);
    // The stream's header without padding and CRC, then 32 bytes of side information.
    EXPECT_EQ(Bytes(info.begin(), info.begin() + 4), (Bytes{0xFF, 0xFB, 0x90, 0x44}));
    EXPECT_EQ(Bytes(info.begin() + 4, info.begin() + 36), Bytes(32, 0));
    const auto field = [&info](std::size_t at, std::size_t size) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value = (value << 8) | info[36 + at + i];
        return value;
    };
    EXPECT_EQ(std::string(info.begin() + 36, info.begin() + 40), "Info");
    EXPECT_EQ(field(4, 4), 0x0Fu);
    EXPECT_EQ(field(8, 4), 50u);
    EXPECT_EQ(field(12, 4), frames.size() + 417);
    EXPECT_EQ(field(16, 1), 0u);  // the seek table starts at the first audio frame
    EXPECT_EQ(field(16 + 50, 1), 256 * tally.FrameOffsets()[25] / frames.size());
    EXPECT_EQ(std::string(info.begin() + 36 + 120, info.begin() + 36 + 129), "LAME3.100");
    EXPECT_EQ(field(140, 1), 128u);
    EXPECT_EQ(field(141, 3), (576u << 12) | 700u);
    EXPECT_EQ(field(144, 1), (1u << 6) | (3u << 2));  // 44.1 kHz, joint stereo
    EXPECT_EQ(field(148, 4), frames.size() + 417);
    EXPECT_EQ(field(152, 2), Crc16Arc(frames));
    EXPECT_EQ(field(154, 2), Crc16Arc(std::span(info).first(190)));
    EXPECT_TRUE(std::all_of(info.begin() + 36 + 156, info.end(), [](auto b) { return b == 0; }));
}

// Frames too short for the tag (48 kbps at 48 kHz: 144 bytes) get an
// information frame at the lowest higher rate whose frame holds it.
TEST(Mp3InfoFrame, ShortFramesTakeAHigherRate) {
    const std::array<std::uint8_t, 4> header48k48{0xFF, 0xFB, 0x34, 0x04};
    const auto parsed = ParseMp3FrameHeader(header48k48);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->FrameBytes, 144u);
    EXPECT_EQ(InfoFrameSize(header48k48), 192u);  // 64 kbps
    EXPECT_FALSE(InfoFrameSize({0x12, 0x34, 0x56, 0x78}));
}

}  // namespace

namespace {

// The peak and radio gain go where LAME puts them, and the frame's CRC is renewed.
TEST(InfoFrameReplayGain, FillsThePeakAndRadioGainFields) {
    const Bytes frames = CbrFrames(20, 0x00);
    TMp3StreamTally tally;
    tally.Add(frames);
    std::vector<std::uint8_t> frame = BuildInfoFrame(tally, 576, 20 * 1152 - 1000);
    ASSERT_FALSE(frame.empty());
    const std::size_t tag = 4 + 32;  // MPEG-1 stereo
    const std::pair<double, std::uint16_t> cases[] = {
        {-6.54, 0x2C00 | 0x200 | 65}, {4.66, 0x2C00 | 47}, {0.0, 0x2C00}, {-80.0, 0x2C00 | 0x3FF}};
    for (const auto& [gain, field] : cases) {
        ASSERT_TRUE(PutInfoFrameReplayGain(frame, gain, 0.5));
        EXPECT_EQ((frame[tag + 135] << 8) | frame[tag + 136], field) << gain;
        // 0.5 of full scale in units of 2^-23.
        EXPECT_EQ(frame[tag + 131], 0x00);
        EXPECT_EQ(frame[tag + 132], 0x40);
        EXPECT_EQ(frame[tag + 133], 0x00);
        EXPECT_EQ(frame[tag + 134], 0x00);
        const std::uint16_t crc = Crc16Arc(std::span(frame).first(tag + 154));
        EXPECT_EQ((frame[tag + 154] << 8) | frame[tag + 155], crc);
    }
}

TEST(InfoFrameReplayGain, LeavesAFrameWithoutTheTagAlone) {
    Bytes audio = CbrFrames(1, 0x00);
    const Bytes before = audio;
    EXPECT_FALSE(PutInfoFrameReplayGain(audio, 1.0, 0.5));
    EXPECT_EQ(audio, before);
    Bytes shortFrame(10, 0xFF);
    EXPECT_FALSE(PutInfoFrameReplayGain(shortFrame, 1.0, 0.5));
    EXPECT_FALSE(PutInfoFrameReplayGain({}, 1.0, 0.5));
}

}  // namespace
