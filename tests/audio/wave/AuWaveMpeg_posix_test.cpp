// The WAV input over MPEG Layer III data: files written by lame (wrapped
// here) and by ffmpeg are delivered as mpg123's decode of their MP3 data.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/wave/AuWave.h"
#include "audio/wave/WaveConverter.h"
#include "helpers/InputReading.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"
#include "runtime/Streams.h"

namespace {

using Kind = TWaveKind;

struct MpegFile {
    Bytes wav;
    Bytes pcm;  // mpg123's decode of the data chunk
};

MpegFile LameFile(std::uint16_t channels, std::uint32_t rate, std::uint32_t frames) {
    const Bytes mp3 =
        EncodeMp3WithLame(SineSamples16(channels, rate, frames), channels, rate, {"-b", "128"});
    return {MakeMpegLayer3Wav(mp3, channels, rate, 128, frames), DecodeMp3WithMpg123(mp3)};
}

MpegFile FfmpegFile(std::uint16_t channels, std::uint32_t rate, std::uint32_t frames) {
    MpegFile file;
    file.wav = EncodeMpegWavWithFfmpeg(SineSamples16(channels, rate, frames), channels, rate, 64);
    file.pcm = DecodeMp3WithMpg123(FindChunk(file.wav, "data").value());
    return file;
}

void ExpectDeliveredAsPcm(TWaveIn& input, const MpegFile& file, std::uint16_t channels,
                          std::uint32_t rate) {
    ASSERT_FALSE(file.pcm.empty());
    EXPECT_EQ(input.GetBitsPerSample(), 16u);
    EXPECT_EQ(input.GetChannels(), channels);
    EXPECT_EQ(input.GetSampleRate(), rate);
    EXPECT_TRUE(input.Valid());
    EXPECT_EQ(input.WaveKind(), Kind::wkMpegLayer3);
    // The data is decoded where it lies in the file: no image stands in for it.
    EXPECT_EQ(input.DataOffset(),
              static_cast<std::int64_t>(FindChunkOffset(file.wav, "data").value()));
    EXPECT_EQ(input.Size(), static_cast<std::int64_t>(file.pcm.size()));
    // Exactly the decode, in any request size: no zero tail, nothing cut.
    EXPECT_EQ(ReadAll(input, 100000), file.pcm);
    EXPECT_EQ(ReadAll(input, 7), file.pcm);
}

TEST(WaveInMpeg, FilesOfTwoWritersAreDeliveredAsTheirMp3Decode) {
    const MpegFile lame = LameFile(2, 44100, 40000);
    Source fromLame(lame.wav);
    ExpectDeliveredAsPcm(fromLame.input, lame, 2, 44100);

    const MpegFile ffmpeg = FfmpegFile(1, 22050, 15000);
    ASSERT_TRUE(FindChunk(ffmpeg.wav, "fact").has_value());
    Source fromFfmpeg(ffmpeg.wav);
    ExpectDeliveredAsPcm(fromFfmpeg.input, ffmpeg, 1, 22050);
}

// Data of several conversion pieces is decoded piece by piece as it is read,
// with the decode of the whole data; every read cycle after the first reads
// the image from its start again.
TEST(WaveInMpeg, DataOfManyPiecesIsDeliveredAsItsWholeDecode) {
    const MpegFile file = LameFile(2, 44100, 44100 * 13);
    ASSERT_GT(file.wav.size(), 3 * TWaveDecodingStream::kSourcePiece);
    Source source(file.wav);
    ExpectDeliveredAsPcm(source.input, file, 2, 44100);
}

TEST(WaveInMpeg, ByFileNameTheImageAndTheFileAreReleasedOnClose) {
    const MpegFile file = LameFile(1, 48000, 20000);
    TempDir dir;
    WriteFileBytes(dir.File("mpeg.wav"), file.wav);
    TWaveIn input(nullptr);
    input.SetFileName(dir.File("mpeg.wav"));
    ExpectDeliveredAsPcm(input, file, 1, 48000);
    EXPECT_EQ(input.Stream(), nullptr);
}

TEST(WaveInMpeg, ACallersStreamComesBackOnClose) {
    const MpegFile file = LameFile(2, 32000, 8000);
    Source source(file.wav);
    EXPECT_EQ(ReadAll(source.input, 4096), file.pcm);
    EXPECT_EQ(source.input.Stream(), &source.stream());
    EXPECT_TRUE(source.input.StreamAssigned());
    // The next open converts again from the caller's stream.
    EXPECT_EQ(ReadAll(source.input, 4096), file.pcm);
}

TEST(WaveInMpeg, AnEmptyDataChunkDeliversNothing) {
    Source source(MakeMpegLayer3Wav({}, 2, 44100, 128, 0));
    EXPECT_EQ(source.input.GetChannels(), 2u);
    EXPECT_TRUE(source.input.Valid());
    EXPECT_EQ(source.input.Size(), 0);
    EXPECT_TRUE(ReadAll(source.input, 4096).empty());
}

TEST(WaveInMpeg, ATruncatedLastFrameIsDroppedLikeMpg123DropsIt) {
    const Bytes mp3 = EncodeMp3WithLame(SineSamples16(2, 44100, 30000), 2, 44100, {"-b", "128"});
    const Bytes cut(mp3.begin(), mp3.begin() + static_cast<std::ptrdiff_t>(mp3.size() - 200));
    Source source(MakeMpegLayer3Wav(cut, 2, 44100, 128, 30000));
    EXPECT_EQ(source.input.GetChannels(), 2u);
    EXPECT_TRUE(source.input.Valid());
    EXPECT_EQ(ReadAll(source.input, 4096), DecodeMp3WithMpg123(cut));
}

// A data chunk that claims 4 GiB in a small file converts the frames that are there.
TEST(WaveInMpeg, ADataSizeBeyondTheFileConvertsWhatIsThere) {
    const Bytes mp3 = EncodeMp3WithLame(SineSamples16(1, 44100, 9000), 1, 44100, {"-b", "64"});
    Bytes file = WavBuilder().Format(MpegLayer3Format(1, 44100, 64)).Fact(9000).Build();
    file.insert(file.end(), {'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF});
    file.insert(file.end(), mp3.begin(), mp3.end());
    Source source(file);
    EXPECT_EQ(ReadAll(source.input, 4096), DecodeMp3WithMpg123(mp3));
}

// Each ends in a failed open: Valid cleared, nothing delivered, no crash.
TEST(WaveInMpeg, BadInputFailsTheOpen) {
    const Bytes tone = SineSamples16(2, 44100, 20000);
    const Bytes mp3 = EncodeMp3WithLame(tone, 2, 44100, {"-b", "128"});
    const Bytes good = MakeMpegLayer3Wav(mp3, 2, 44100, 128, 20000);
    Bytes lowerCase = good;
    std::memcpy(lowerCase.data(), "riff", 4);
    WavFormat large = MpegLayer3Format(2, 44100, 128);
    large.extra.resize(129 - 16 + 2, 0);
    Bytes garbage(6000);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
    struct Case {
        const char* what;
        Bytes file;
    };
    // Identifiers match in any letter case in every reader of the chunks.
    {
        Source source(lowerCase);
        EXPECT_TRUE(ReadAll(source.input, 4096) == DecodeMp3WithMpg123(mp3));
        EXPECT_EQ(source.input.WaveKind(), Kind::wkMpegLayer3);
    }
    const Case cases[] = {
        {"no data chunk", WavBuilder().Format(MpegLayer3Format(2, 44100, 128)).Fact(1).Build()},
        {"no fact chunk", WavBuilder().Format(MpegLayer3Format(2, 44100, 128)).Data(mp3).Build()},
        {"format chunk of 131 bytes", WavBuilder().Format(large).Fact(1).Data(mp3).Build()},
        {"garbage frames", MakeMpegLayer3Wav(garbage, 2, 44100, 128, 1)},
        {"Layer II", MakeMpegLayer3Wav(EncodeMp2WithFfmpeg(tone, 2, 44100, 192), 2, 44100, 192, 1)},
        {"free format",
         MakeMpegLayer3Wav(EncodeMp3WithLame(tone, 2, 44100, {"--freeformat", "-b", "320"}), 2,
                           44100, 320, 1)},
        {"declared mono", MakeMpegLayer3Wav(mp3, 1, 44100, 128, 1)},
        {"declared 48 kHz", MakeMpegLayer3Wav(mp3, 2, 48000, 128, 1)},
    };
    for (const Case& c : cases) {
        Source source(c.file);
        (void)source.input.GetChannels();
        EXPECT_FALSE(source.input.Valid()) << c.what;
        EXPECT_NE(source.input.WaveKind(), Kind::wkMpegLayer3) << c.what;
        try {
            EXPECT_TRUE(ReadAll(source.input, 4096).empty()) << c.what;
        } catch (const EAuException&) {
            // The read cycle of an input without a format cannot start.
            source.input.Reset();
        }
        EXPECT_EQ(source.input.Stream(), &source.stream()) << c.what;
    }
}

}  // namespace
