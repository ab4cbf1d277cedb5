// The encoder library interface against the real libmp3lame.
#include "audio/mp3/LameEnc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "helpers/TestSupport.h"

namespace {

// Every field not set here stays zero, so VBR and its header are off and a test gets a constant
// 128 kbps unless it changes the result. The flags are switched on with -1, and the tests do the
// same for the fields they add.
TBEConfig BaseConfig(std::uint32_t rate, std::int32_t mode) {
    TBEConfig config;
    std::memset(&config, 0, sizeof config);
    config.Config = BE_CONFIG_LAME;
    config.StructVersion = BE_STRUCT_VERSION;
    config.StructSize = BE_STRUCT_SIZE;
    config.SampleRate = rate;
    config.Mode = mode;
    config.Bitrate = 128;
    config.Original = -1;
    config.NoRes = -1;
    config.VbrMethod = BE_VBR_METHOD_DEFAULT;
    return config;
}

// Interleaved samples, frames times channels in number. Channel c sounds at 440 + 110 * c Hz, so
// the left is 440 Hz and the right 550 Hz, and the two sides of a stereo input differ. The peak of
// 12000 stays well inside 16 bits.
std::vector<std::int16_t> Sine(int channels, std::uint32_t rate, std::uint32_t frames) {
    std::vector<std::int16_t> samples;
    for (std::uint32_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double phase = 2 * std::numbers::pi * (440.0 + 110 * c) * i / rate;
            samples.push_back(static_cast<std::int16_t>(std::lround(12000 * std::sin(phase))));
        }
    }
    return samples;
}

// Encodes the samples chunk by chunk, flushes and closes; returns the MP3 bytes.
Bytes EncodeAll(const TBEConfig& config, std::vector<std::int16_t> samples,
                std::uint32_t* chunkSamples = nullptr) {
    std::uint32_t samplesPerChunk = 0, maxBytes = 0;
    THBEStream stream = 0;
    EXPECT_EQ(beInitStream(config, samplesPerChunk, maxBytes, stream), BE_ERR_SUCCESSFUL);
    if (chunkSamples)
        *chunkSamples = samplesPerChunk;
    Bytes mp3;
    std::vector<std::uint8_t> output(maxBytes);
    std::uint32_t written = 0;
    // The chunk size counts the samples of all channels together. One second of stereo at 44100 Hz
    // is 88200 samples, which at 2304 a chunk makes 38 full chunks and a last one of 648, so a
    // short final chunk has to be accepted too.
    for (size_t at = 0; at < samples.size(); at += samplesPerChunk) {
        const size_t count = std::min<size_t>(samplesPerChunk, samples.size() - at);
        EXPECT_EQ(beEncodeChunk(stream, std::span(samples).subspan(at, count), output, written),
                  BE_ERR_SUCCESSFUL);
        // The output buffer is reused for each call and only its first written bytes belong to
        // this one; the encoder may hold frames back, so the count can be zero.
        mp3.insert(mp3.end(), output.begin(), output.begin() + written);
    }
    // The flush hands out the frames still held in the encoder, so it must come before the close,
    // which ends the handle.
    EXPECT_EQ(beDeinitStream(stream, output, written), BE_ERR_SUCCESSFUL);
    mp3.insert(mp3.end(), output.begin(), output.begin() + written);
    EXPECT_EQ(beCloseStream(stream), BE_ERR_SUCCESSFUL);
    return mp3;
}

// The MPEG-1 Layer III frame header at the start of the bytes: bit rate in
// kbps, or 0 when the bytes do not start with one.
int FirstFrameKbps(const Bytes& mp3) {
    static constexpr int kKbps[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                      112, 128, 160, 192, 224, 256, 320, 0};
    // The mask drops the lowest bit, which only tells whether a CRC follows, so both 0xFA and 0xFB
    // pass. MPEG-2 frames, as made at 22050 Hz, have another version bit and give 0.
    if (mp3.size() < 4 || mp3[0] != 0xFF || (mp3[1] & 0xFE) != 0xFA)
        return 0;
    // The upper four bits of the third byte are the index: 0x90 gives 9, which is 128 kbps.
    return kKbps[mp3[2] >> 4];
}

class LameEncTest : public ::testing::Test {
  protected:
    // A failed assertion here keeps the test body from running, so no test calls the encoder
    // without the library.
    void SetUp() override {
        LoadLameLibrary();
        ASSERT_TRUE(LameLoaded()) << LameLibraryName();
    }
};

// A frame holds 1152 samples per channel at 44100 Hz but 576 at 22050 and 8000 Hz, and the chunk
// is that times the channels: 2 * 1152 = 2304 for stereo, 2 * 576 = 1152 at the half rate.
TEST_F(LameEncTest, ChunkAndBufferSizesFollowTheEncoder) {
    struct Case {
        std::uint32_t rate;
        std::int32_t mode;
        std::uint32_t samples;
    };
    for (const Case c : {Case{.rate = 44100, .mode = 0, .samples = 2304},
                         Case{.rate = 44100, .mode = BE_MODE_MONO, .samples = 1152},
                         Case{.rate = 22050, .mode = 1, .samples = 1152},
                         Case{.rate = 8000, .mode = BE_MODE_MONO, .samples = 576}}) {
        std::uint32_t samples = 0, maxBytes = 0;
        THBEStream stream = 0;
        ASSERT_EQ(beInitStream(BaseConfig(c.rate, c.mode), samples, maxBytes, stream), 0u);
        EXPECT_NE(stream, 0u);
        EXPECT_EQ(samples, c.samples) << c.rate;
        // A lower bound, not the exact size: the division turns the chunk into samples per
        // channel, so 2304 in stereo asks for at least 7200 + 1152 = 8352 bytes.
        EXPECT_GE(maxBytes, 7200u + samples / (c.mode == BE_MODE_MONO ? 1 : 2));
        EXPECT_EQ(beCloseStream(stream), 0u);
    }
}

TEST_F(LameEncTest, LinuxOnlyRefusedConfigurationsGiveCodes) {
    std::uint32_t samples = 0, maxBytes = 0;
    THBEStream stream = 0;
    TBEConfig wrongKind = BaseConfig(44100, 0);
    wrongKind.Config = 1;
    EXPECT_EQ(beInitStream(wrongKind, samples, maxBytes, stream), BE_ERR_INVALID_FORMAT);
    // The rate is one more than a signed 32-bit integer can hold.
    EXPECT_EQ(beInitStream(BaseConfig(0x80000000u, 0), samples, maxBytes, stream),
              BE_ERR_INVALID_FORMAT_PARAMETERS);
}

TEST_F(LameEncTest, UnknownStreamsAreRejected) {
    std::vector<std::int16_t> samples(16);
    std::vector<std::uint8_t> output(16384);
    // Starts at a value other than zero so that the check below shows the failed call clearing it.
    std::uint32_t written = 7;
    EXPECT_EQ(beEncodeChunk(0, samples, output, written), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(beDeinitStream(0xFFFFFFF0u, output, written), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(beCloseStream(0xFFFFFFF0u), BE_ERR_INVALID_HANDLE);
}

TEST_F(LameEncTest, OversizedChunksAndSmallOutputsAreRejected) {
    std::uint32_t samples = 0, maxBytes = 0;
    THBEStream stream = 0;
    ASSERT_EQ(beInitStream(BaseConfig(44100, 0), samples, maxBytes, stream), 0u);
    // One stereo frame more than a chunk may hold.
    std::vector<std::int16_t> tooMany(samples + 2);
    std::vector<std::uint8_t> output(maxBytes);
    std::vector<std::uint8_t> small(maxBytes - 1);
    std::uint32_t written = 0;
    EXPECT_EQ(beEncodeChunk(stream, tooMany, output, written), BE_ERR_BUFFER_TOO_SMALL);
    // The chunk has a permitted size here, so the refusal comes from the output alone, one byte
    // short of the size given at the start.
    EXPECT_EQ(beEncodeChunk(stream, std::span(tooMany).first(samples), small, written),
              BE_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(beDeinitStream(stream, small, written), BE_ERR_BUFFER_TOO_SMALL);
    // The refused calls leave the stream open, so it still closes normally; after that its handle
    // is unknown.
    EXPECT_EQ(beCloseStream(stream), 0u);
    EXPECT_EQ(beCloseStream(stream), BE_ERR_INVALID_HANDLE);
}

TEST_F(LameEncTest, ConstantBitRateFramesCarryTheRate) {
    for (const std::uint32_t kbps : {128u, 192u, 320u}) {
        TBEConfig config = BaseConfig(44100, 0);
        config.Bitrate = kbps;
        const Bytes mp3 = EncodeAll(config, Sine(2, 44100, 44100));
        EXPECT_EQ(FirstFrameKbps(mp3), static_cast<int>(kbps));
        // One second at the rate, give or take the encoder's padding frames.
        EXPECT_NEAR(static_cast<double>(mp3.size()), kbps * 1000 / 8.0, kbps * 1000 / 8.0 * 0.1);
    }
}

TEST_F(LameEncTest, LinuxOnlyVbrHeaderIsWrittenIntoTheFirstFrameOfTheClosedFile) {
    TempDir dir;
    TBEConfig config = BaseConfig(44100, 1);
    config.EnableVBR = -1;
    config.WriteVBRHeader = -1;
    config.VBRQuality = 4;
    const Bytes mp3 = EncodeAll(config, Sine(2, 44100, 44100));
    const std::string file = dir.File("vbr.mp3");
    WriteFileBytes(file, mp3);
    // The reserved first frame is empty until the header goes in.
    const std::string before(mp3.begin(), mp3.begin() + 200);
    EXPECT_EQ(before.find("Xing"), std::string::npos);
    // The call takes a path and no stream, so it relies on what the library kept from the stream
    // closed in EncodeAll; encoding and saving the file must come first.
    EXPECT_EQ(beWriteVBRHeader(file), BE_ERR_SUCCESSFUL);
    const Bytes after = ReadFileBytes(file);
    // The same size shows that the header replaces bytes of the reserved frame instead of being
    // inserted before the audio.
    ASSERT_EQ(after.size(), mp3.size());
    EXPECT_NE(std::string(after.begin(), after.begin() + 200).find("Xing"), std::string::npos);
    // The header is handed out once.
    EXPECT_EQ(beWriteVBRHeader(file), BE_ERR_INVALID_HANDLE);
}

TEST_F(LameEncTest, AverageBitRateUsesTheMeanRate) {
    TBEConfig config = BaseConfig(44100, 0);
    config.EnableVBR = -1;
    config.VbrMethod = BE_VBR_METHOD_ABR;
    config.VbrAbrKbps = 96;
    // Set far from the mean rate so that the size tells which field was used: two seconds at 96
    // kbps are 24000 bytes, with 16800 to 31200 allowed, while 32 kbps would give about 8000.
    config.Bitrate = 32;
    const Bytes mp3 = EncodeAll(config, Sine(2, 44100, 44100 * 2));
    EXPECT_NEAR(static_cast<double>(mp3.size()), 2 * 96000 / 8.0, 2 * 96000 / 8.0 * 0.3);
}

TEST_F(LameEncTest, MonoEncodesOneChannel) {
    std::uint32_t chunk = 0;
    const Bytes mp3 = EncodeAll(BaseConfig(44100, BE_MODE_MONO), Sine(1, 44100, 44100), &chunk);
    EXPECT_EQ(chunk, 1152u);
    ASSERT_GE(mp3.size(), 4u);
    EXPECT_EQ(mp3[3] >> 6, 3);  // channel mode bits of the frame header: single channel
}

}  // namespace
