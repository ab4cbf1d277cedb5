// MPEG Layer III inside WAV through the system's audio compression manager:
// the image is the canonical PCM header and the codec's decode, which is
// untrimmed (the encoder's delay and padding stay in), as mpg123 decodes
// without gapless trimming. The codec wine ships also decodes the info frame
// that lame writes first, to one frame of near silence, which mpg123 skips.
#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/wave/AuWave.h"
#include "audio/wave/WaveConverter.h"
#include "helpers/ConverterImage.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"

namespace {

// The caller makes sure that four bytes are there. Widening the top byte before the shift keeps it
// out of an int's sign bit.
std::uint32_t LE32At(const Bytes& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

// Gives bare 16-bit samples without a header, so they compare directly with the image from offset
// 44 on. The exit code is checked with EXPECT because ASSERT cannot be used in a function that
// returns a value.
Bytes DecodeUntrimmed(const Bytes& mp3) {
    TempDir dir;
    WriteFileBytes(dir.File("in.mp3"), mp3);
    const ProcessResult result = RunProcess({"/usr/bin/env", "mpg123", "--quiet", "--no-gapless",
                                             "--stdout", "--encoding", "s16", dir.File("in.mp3")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return Bytes(result.out.begin(), result.out.end());
}

// Largest difference between two 16-bit sample sequences of equal length.
int LargestDifference(const Bytes& a, const Bytes& b) {
    int largest = 0;
    // Stops at the end of the shorter input and ignores an odd last byte; two empty inputs give 0.
    for (size_t i = 0; i + 1 < a.size() && i + 1 < b.size(); i += 2) {
        // The cast restores the sign: FF FF is 65535 as an int and -1 as a sample. The difference
        // is taken in int, where even 32767 - (-32768) = 65535 fits.
        const auto x = static_cast<std::int16_t>(a[i] | a[i + 1] << 8);
        const auto y = static_cast<std::int16_t>(b[i] | b[i + 1] << 8);
        largest = std::max(largest, std::abs(x - y));
    }
    return largest;
}

// A skip in SetUp keeps the test body from running, so each test on this fixture is skipped when
// one of the three tools is missing.
class SystemAcm : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ToolAvailable("lame") || !ToolAvailable("mpg123") || !ToolAvailable("ffmpeg"))
            GTEST_SKIP() << "lame, mpg123 or ffmpeg missing";
    }
};

// Only a lower bound, since the largest size depends on the codecs installed on the system; 30 is
// the size of the Layer III format.
TEST_F(SystemAcm, KnowsFormatsAtLeastAsLargeAsTheLayer3Descriptor) {
    TWaveConverter converter;
    EXPECT_GE(converter.MaxFormatSize, 30u);
}

struct ImageCase {
    const char* name;
    std::uint16_t channels;
    std::uint32_t rate;
    bool ffmpeg;  // the whole file written by ffmpeg, else lame's MP3 in our container
};

// GoogleTest finds this by its name and argument type, and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the tool check of the fixture with the parameter, so the image cases are skipped in the
// same way.
class SystemAcmImage : public SystemAcm, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(SystemAcmImage, IsTheCanonicalHeaderAndTheUntrimmedDecode) {
    const ImageCase& c = GetParam();
    const Bytes tone = SineSamples16(c.channels, c.rate, 30000);
    Bytes file, mp3;
    // Here the MP3 data exists only inside ffmpeg's file, so the converter's own load extracts it
    // for mpg123; with lame it is at hand before the file is made.
    if (c.ffmpeg) {
        file = EncodeMpegWavWithFfmpeg(tone, c.channels, c.rate, 128);
        TWaveConverter converter;
        TMemoryStream source;
        source.WriteBuffer(file.data(), static_cast<std::int32_t>(file.size()));
        source.SetPosition(0);
        converter.LoadWave(source);
        mp3.assign(converter.Memory(), converter.Memory() + converter.Size());
    } else {
        mp3 = EncodeMp3WithLame(tone, c.channels, c.rate, {"-b", "128"});
        file = MakeMpegLayer3Wav(mp3, c.channels, c.rate, 128, 30000);
    }
    const ConverterImage image = ConvertToImage(file);
    ASSERT_EQ(image.suggested, kAcmNoError);
    ASSERT_EQ(image.converted, 0u);
    const Bytes pcm = DecodeUntrimmed(mp3);
    ASSERT_FALSE(pcm.empty());
    ASSERT_GE(image.bytes.size(), 44 + pcm.size());
    // A Layer III frame holds 1152 samples per channel from 32000 Hz up and 576 below. In bytes
    // that is 1152 * 2 * 2 = 4608 for stereo at 44100 and 576 * 1 * 2 = 1152 for mono at 22050.
    const size_t infoFrame = (c.rate >= 32000 ? 1152u : 576u) * c.channels * 2;
    // Unsigned, so it relies on the size check above to not wrap around.
    const size_t extra = image.bytes.size() - 44 - pcm.size();
    // The surplus is nothing or exactly one frame, and a frame only for lame's files. It lies at
    // the front, so the comparison with mpg123 starts behind it.
    ASSERT_TRUE(extra == 0 || (!c.ffmpeg && extra == infoFrame)) << extra;
    const Bytes decoded(image.bytes.begin() + 44 + static_cast<std::ptrdiff_t>(extra),
                        image.bytes.end());
    const Bytes infoSamples(image.bytes.begin() + 44,
                            image.bytes.begin() + 44 + static_cast<std::ptrdiff_t>(extra));
    EXPECT_LE(LargestDifference(infoSamples, Bytes(extra, 0)), 2) << "near silence";
    EXPECT_EQ(LE32At(image.bytes, 4), image.bytes.size() - 8);
    WavFormat expected;
    expected.channels = c.channels;
    expected.sampleRate = c.rate;
    expected.bitsPerSample = 16;
    const Bytes format = expected.Body();
    EXPECT_EQ(Bytes(image.bytes.begin() + 20, image.bytes.begin() + 36), format);
    EXPECT_EQ(LE32At(image.bytes, 40), image.bytes.size() - 44);
    // Both have the same length by now. Decoders round differently, so samples may differ by up to
    // 2 steps.
    EXPECT_LE(LargestDifference(decoded, pcm), 2);
}

// The two lame cases cover both frame lengths, and the ffmpeg case the path where no surplus is
// allowed. The names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Files, SystemAcmImage,
    ::testing::Values(
        ImageCase{.name = "LameStereo44100", .channels = 2, .rate = 44100, .ffmpeg = false},
        ImageCase{.name = "LameMono22050", .channels = 1, .rate = 22050, .ffmpeg = false},
        ImageCase{.name = "FfmpegStereo48000", .channels = 2, .rate = 48000, .ffmpeg = true}),
    [](const auto& info) { return std::string(info.param.name); });

// The WAV input reads the image like any PCM file.
TEST_F(SystemAcm, TheWaveInputDeliversTheImage) {
    const Bytes tone = SineSamples16(2, 44100, 20000);
    const Bytes mp3 = EncodeMp3WithLame(tone, 2, 44100, {"-b", "160"});
    const Bytes file = MakeMpegLayer3Wav(mp3, 2, 44100, 160, 20000);
    const ConverterImage image = ConvertToImage(file);
    ASSERT_EQ(image.converted, 0u);
    TempDir dir;
    WriteFileBytes(dir.File("in.wav"), file);
    TWaveIn input(nullptr);
    input.SetFileName(dir.File("in.wav"));
    input.Init();
    EXPECT_EQ(input.GetChannels(), 2u);
    EXPECT_EQ(input.GetSampleRate(), 44100u);
    EXPECT_EQ(input.GetBitsPerSample(), 16u);
    // The input counts only sample bytes, hence the image without its 44-byte header.
    EXPECT_EQ(input.Size(), static_cast<std::int64_t>(image.bytes.size() - 44));
    input.Flush();
}

}  // namespace
