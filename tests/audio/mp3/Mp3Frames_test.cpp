/*
 * Checks the MP3 header parser and the splitter that relies on such headers to find frame borders.
 * Table-driven tests compare decoded Layer III fields with expected values and feed in headers
 * that must be refused. The split test then joins synthetic frames into one run and expects exact
 * offsets, or no result when the run does not end on a frame border.
 */
#include "audio/mp3/Mp3Frames.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

struct HeaderCase {
    std::array<std::uint8_t, 4> bytes;
    // frameBytes is samplesPerFrame / 8 * bit rate / sample rate, rounded down, plus one if
    // padded: 144 * 128000 / 44100 = 417.9 gives 417, or 418 with padding.
    std::uint32_t rate, samplesPerFrame, channels, kbps, frameBytes;
};

TEST(Mp3FrameHeader, DecodesLayer3Headers) {
    const std::vector<HeaderCase> cases{
        {.bytes = {0xFF, 0xFB, 0x90, 0x00},
         .rate = 44100,
         .samplesPerFrame = 1152,
         .channels = 2,
         .kbps = 128,
         .frameBytes = 417},  // MPEG-1, stereo
        {.bytes = {0xFF, 0xFB, 0x92, 0xC0},
         .rate = 44100,
         .samplesPerFrame = 1152,
         .channels = 1,
         .kbps = 128,
         .frameBytes = 418},  // padded, mono
        {.bytes = {0xFF, 0xFB, 0x94, 0x40},
         .rate = 48000,
         .samplesPerFrame = 1152,
         .channels = 2,
         .kbps = 128,
         .frameBytes = 384},  // joint stereo
        {.bytes = {0xFF, 0xFA, 0xE8, 0x00},
         .rate = 32000,
         .samplesPerFrame = 1152,
         .channels = 2,
         .kbps = 320,
         .frameBytes = 1440},  // with CRC
        {.bytes = {0xFF, 0xF3, 0x80, 0x00},
         .rate = 22050,
         .samplesPerFrame = 576,
         .channels = 2,
         .kbps = 64,
         .frameBytes = 208},  // MPEG-2
        {.bytes = {0xFF, 0xE3, 0x18, 0xC0},
         .rate = 8000,
         .samplesPerFrame = 576,
         .channels = 1,
         .kbps = 8,
         .frameBytes = 72},  // MPEG-2.5
    };
    for (const auto& c : cases) {
        const auto header = ParseMp3FrameHeader(c.bytes);
        // Stops before the dereferences below; the frame size is different in each row, so it
        // tells which one failed.
        ASSERT_TRUE(header) << c.frameBytes;
        EXPECT_EQ(header->SampleRate, c.rate);
        EXPECT_EQ(header->SamplesPerFrame, c.samplesPerFrame);
        EXPECT_EQ(header->Channels, c.channels);
        EXPECT_EQ(header->BitRateKbps, c.kbps);
        EXPECT_EQ(header->FrameBytes, c.frameBytes);
    }
}

TEST(Mp3FrameHeader, RefusesOtherHeaders) {
    const std::vector<std::vector<std::uint8_t>> cases{
        {},
        {0xFF, 0xFB, 0x90},        // cut short
        {0xFF, 0x7B, 0x90, 0x00},  // broken sync
        {0xFF, 0xEB, 0x90, 0x00},  // reserved version
        {0xFF, 0xFD, 0x90, 0x00},  // layer II
        {0xFF, 0xFB, 0x00, 0x00},  // free format
        {0xFF, 0xFB, 0xF0, 0x00},  // bit-rate index 15
        {0xFF, 0xFB, 0x9C, 0x00},  // reserved sample rate
    };
    for (const auto& bytes : cases) EXPECT_FALSE(ParseMp3FrameHeader(bytes)) << bytes.size();
}

// The length must be at least 4 and agree with the size that the third byte implies: 417 for 0x90,
// 418 for 0x92, which sets the padding bit.
std::vector<std::uint8_t> Frame(std::uint8_t third, std::size_t length) {
    std::vector<std::uint8_t> frame(length, 0x55);
    frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = third, frame[3] = 0x00;
    return frame;
}

TEST(Mp3FrameSplit, CutsWholeFramesOnly) {
    std::vector<std::uint8_t> run = Frame(0x90, 417);
    const auto padded = Frame(0x92, 418);
    run.insert(run.end(), padded.begin(), padded.end());
    const auto frames = SplitMp3Frames(run);
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 2u);
    EXPECT_EQ((*frames)[0].Offset, 0u);
    EXPECT_EQ((*frames)[1].Offset, 417u);

    // Empty input is a valid run of no frames, not a refusal.
    EXPECT_TRUE(SplitMp3Frames({}).value().empty());
    run.pop_back();
    EXPECT_FALSE(SplitMp3Frames(run));  // last frame cut off
    // Restores the filler byte removed above, so the run is whole again at 835 bytes and only the
    // next byte is surplus.
    run.push_back(0x55);
    run.push_back(0x00);
    EXPECT_FALSE(SplitMp3Frames(run));  // a stray byte after the last frame
}

}  // namespace
