/*
 * Checks TWaveConverter byte for byte: small WAV files are built in memory, loaded, converted and
 * saved, and the result is compared with what mpg123 makes of the same MP3 data. The converter is
 * itself a memory stream, so its content after a load is the body of the data chunk and is read
 * straight from it. The order is load, set the target format's tag, ask for a suggestion, convert,
 * save; ConvertToImage gives the results of the last three steps with the saved bytes. The
 * remaining tests cover input the scan must refuse or cut short, and failures that must leave the
 * converter as it was.
 */
#include "audio/wave/WaveConverter.h"

#include <gtest/gtest.h>

#include <cstring>

#include "helpers/ConverterImage.h"
#include "helpers/WavWriter.h"

namespace {

// Emptying first keeps the tail of longer old content out, and the rewind is needed because
// writing leaves the position at the end. The count is cast to 32 bits, so the bytes must stay
// below 2 GiB.
void Fill(TMemoryStream& stream, const Bytes& bytes) {
    stream.SetSize(0);
    stream.WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    stream.SetPosition(0);
}

// Reads from the start of the memory whatever the position is, so a check does not disturb the
// stream.
Bytes Content(TMemoryStream& stream) {
    return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

// Copies the whole struct, then cuts it to the count, so a test can compare just the part of the
// buffer that a format fills.
Bytes FormatBytes(const TAcmFormatBuffer& format, size_t count) {
    Bytes bytes(sizeof(format));
    std::memcpy(bytes.data(), &format, sizeof(format));
    bytes.resize(count);
    return bytes;
}

// Has no bounds check, so a test asserts the size first. The bytes 44 AC 00 00 give 0x44 + 0xAC00
// = 44100. The top byte is widened before its shift because a promoted int would shift into the
// sign bit.
std::uint32_t LE32At(const Bytes& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

// The source is gone when this returns, so what a test then finds in the converter has to be the
// converter's own copy.
void LoadFrom(TWaveConverter& converter, const Bytes& file) {
    TMemoryStream source;
    Fill(source, file);
    converter.LoadWave(source);
}

TEST(WaveConverter, StartsEmptyWithTheLargestFormatSize) {
    TWaveConverter converter;
    EXPECT_EQ(converter.MaxFormatSize, 30u);
    EXPECT_EQ(converter.Size(), 0);
    EXPECT_EQ(FormatBytes(converter.SourceFormat, 129), Bytes(129, 0));
    EXPECT_EQ(FormatBytes(converter.TargetFormat, 129), Bytes(129, 0));
}

TEST(WaveConverter, LoadsTheWholeLayer3FormatAndTheData) {
    const Bytes mp3 = EncodeMp3WithLame(SineSamples16(2, 44100, 10000), 2, 44100, {"-b", "128"});
    const Bytes file = MakeMpegLayer3Wav(mp3, 2, 44100, 128, 10000);
    TWaveConverter converter;
    LoadFrom(converter, file);
    // The 30 bytes are the 16 fixed ones, 2 for the extension size and the 12 of the Layer III
    // extension.
    EXPECT_EQ(FormatBytes(converter.SourceFormat, 30), MpegLayer3Format(2, 44100, 128).Body());
    EXPECT_EQ(Content(converter), mp3);
    EXPECT_EQ(converter.Position(), 0);
}

// The image of a stereo 44.1 kHz file: the canonical header with the
// suggested format, and behind it exactly mpg123's decode of the MP3 data:
// no zero bytes from the size estimate at the end.
TEST(WaveConverter, ImageIsTheCanonicalHeaderAndTheDecodedPcm) {
    const Bytes tone = SineSamples16(2, 44100, 30000);
    const Bytes mp3 = EncodeMp3WithLame(tone, 2, 44100, {"-b", "128"});
    const ConverterImage image = ConvertToImage(MakeMpegLayer3Wav(mp3, 2, 44100, 128, 30000));
    // These three stop the test before any offset into the bytes is used, and tell which step
    // failed.
    ASSERT_EQ(image.suggested, kAcmNoError);
    ASSERT_EQ(image.converted, 0u);
    ASSERT_EQ(image.saved, 0);
    const Bytes pcm = DecodeMp3WithMpg123(mp3);
    ASSERT_EQ(image.bytes.size(), 44 + pcm.size());
    EXPECT_EQ(Bytes(image.bytes.begin(), image.bytes.begin() + 4), Bytes({'R', 'I', 'F', 'F'}));
    // The RIFF size leaves out its own id and size field, 8 bytes: 44 - 8 = 36, plus the samples.
    EXPECT_EQ(LE32At(image.bytes, 4), 36 + pcm.size());
    EXPECT_EQ(Bytes(image.bytes.begin() + 8, image.bytes.begin() + 20),
              Bytes({'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0}));
    WavFormat expected;  // 1, 2, 44100, 176400, 4, 16
    EXPECT_EQ(Bytes(image.bytes.begin() + 20, image.bytes.begin() + 36), expected.Body());
    EXPECT_EQ(Bytes(image.bytes.begin() + 36, image.bytes.begin() + 40),
              Bytes({'d', 'a', 't', 'a'}));
    EXPECT_EQ(LE32At(image.bytes, 40), pcm.size());
    EXPECT_EQ(Bytes(image.bytes.begin() + 44, image.bytes.end()), pcm);
    // The info frame lame writes records the encoder's delay and padding, so mpg123 trims both and
    // the decode is as long as the tone.
    EXPECT_EQ(pcm.size(), tone.size());
}

// ffmpeg writes its own layout (a fact chunk, a LIST chunk before the data,
// no encoder info frame, so the decode keeps encoder delay and padding).
TEST(WaveConverter, AnFfmpegFileConvertsToTheDecodeOfItsMp3Data) {
    const Bytes file = EncodeMpegWavWithFfmpeg(SineSamples16(1, 48000, 20000), 1, 48000, 96);
    ASSERT_TRUE(FindChunk(file, "fact").has_value());
    const std::optional<Bytes> mp3 = FindChunk(file, "data");
    ASSERT_TRUE(mp3.has_value());
    const ConverterImage image = ConvertToImage(file);
    ASSERT_EQ(image.converted, 0u);
    ASSERT_GE(image.bytes.size(), 44u);
    EXPECT_EQ(Bytes(image.bytes.begin() + 44, image.bytes.end()), DecodeMp3WithMpg123(*mp3));
    // The format body starts at 20; the tag and the channel count take 2 bytes each, which puts
    // the sample rate at 24.
    EXPECT_EQ(LE32At(image.bytes, 24), 48000u);
}

// Three inputs for the scan: a signature in the wrong case, which loads nothing, chunks around and
// after the first data chunk, and the shortest format body.
TEST(WaveConverter, TheScanIsExactAndRunsToTheEnd) {
    const Bytes mp3 = EncodeMp3WithLame(SineSamples16(1, 22050, 5000), 1, 22050, {"-b", "64"});
    const Bytes good = MakeMpegLayer3Wav(mp3, 1, 22050, 64, 5000);
    {
        Bytes lowerCase = good;
        std::memcpy(lowerCase.data(), "riff", 4);
        TWaveConverter converter;
        LoadFrom(converter, lowerCase);
        EXPECT_EQ(converter.Size(), 0);
        EXPECT_EQ(FormatBytes(converter.SourceFormat, 129), Bytes(129, 0));
    }
    {
        // A chunk before the format, a later data chunk replacing the first.
        const Bytes file = WavBuilder()
                               .Chunk("LIST", Bytes(33, 'l'))
                               .Format(MpegLayer3Format(1, 22050, 64))
                               .Fact(5000)
                               .Data(Bytes(100, 7))
                               .Chunk("junk", Bytes(9, 'j'))
                               .Data(mp3)
                               .Build();
        // The bodies of 33 and 9 bytes are odd and so are followed by a pad byte; a scan that did
        // not step over it would read the next chunk header one byte early.
        TWaveConverter converter;
        LoadFrom(converter, file);
        EXPECT_EQ(FormatBytes(converter.SourceFormat, 30), MpegLayer3Format(1, 22050, 64).Body());
        EXPECT_EQ(Content(converter), mp3);
    }
    {
        // A 16-byte format body fills the extension size with 0.
        WavFormat shortFormat = MpegLayer3Format(1, 22050, 64);
        // Without the extra bytes the body ends after its 16 fixed ones; the two zeros added to
        // the expected bytes below are the converter's, not the file's.
        shortFormat.extra.clear();
        TWaveConverter converter;
        LoadFrom(converter, WavBuilder().Format(shortFormat).Data(mp3).Build());
        Bytes expected = shortFormat.Body();
        expected.insert(expected.end(), {0, 0});
        EXPECT_EQ(FormatBytes(converter.SourceFormat, 18), expected);
    }
}

// No data is not an error: the conversion gives 0 and the image is the bare 44-byte header, with a
// RIFF size of 36 and a data size of 0.
TEST(WaveConverter, AnEmptyDataChunkLeavesTheContentEmpty) {
    TWaveConverter converter;
    LoadFrom(converter, MakeMpegLayer3Wav({}, 2, 44100, 128, 0));
    EXPECT_EQ(converter.Size(), 0);
    const ConverterImage image = ConvertToImage(MakeMpegLayer3Wav({}, 2, 44100, 128, 0));
    EXPECT_EQ(image.converted, 0u);
    ASSERT_EQ(image.bytes.size(), 44u);
    EXPECT_EQ(LE32At(image.bytes, 4), 36u);
    EXPECT_EQ(LE32At(image.bytes, 40), 0u);
}

// A data chunk claiming 4 GiB in a small file loads the bytes that are there
// and invents none.
TEST(WaveConverter, ADataSizeBeyondTheStreamLoadsWhatTheStreamHolds) {
    // The data chunk is appended after Build, so the RIFF size does not count it either; the load
    // has to go by what the stream holds.
    Bytes file = WavBuilder().Format(MpegLayer3Format(2, 44100, 128)).Fact(1).Build();
    file.insert(file.end(), {'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF});
    const Bytes present(1000, 0x5A);
    file.insert(file.end(), present.begin(), present.end());
    TWaveConverter converter;
    LoadFrom(converter, file);
    EXPECT_EQ(Content(converter), present);
}

TEST(WaveConverter, AFormatLargerThanItsBufferIsNotTaken) {
    const Bytes mp3 = EncodeMp3WithLame(SineSamples16(2, 44100, 5000), 2, 44100, {"-b", "128"});
    WavFormat large = MpegLayer3Format(2, 44100, 128);
    // 114 extra bytes on top of the 16 fixed ones make at least 130, past the 129 the buffer
    // holds. The refusal shows in the suggestion, which then fails.
    large.extra.resize(129 - 16 + 1, 0);
    const ConverterImage image =
        ConvertToImage(WavBuilder().Format(large).Fact(5000).Data(mp3).Build());
    EXPECT_NE(image.suggested, kAcmNoError);
}

// A failed conversion returns the manager's result and leaves the content
// and the format as they were; the sanitizers check that the manager's
// stream, header and destination are released.
TEST(WaveConverter, AFailedConversionChangesNothing) {
    // An MP3 frame starts with a 0xFF byte, which this data never contains, so there is no frame
    // to decode.
    const Bytes garbage(3000, 0xA5);
    TWaveConverter converter;
    LoadFrom(converter, MakeMpegLayer3Wav(garbage, 2, 44100, 128, 1000));
    // The flag passed below makes the tag an input of the suggestion, so it has to be set before
    // the call.
    converter.TargetFormat.format.formatTag = kWaveFormatPcm;
    ASSERT_EQ(
        acmFormatSuggest(nullptr, &converter.SourceFormat.format, &converter.TargetFormat.format,
                         sizeof(converter.TargetFormat), kAcmFormatSuggestFormatTag),
        kAcmNoError);
    EXPECT_EQ(converter.ConvertData(), kAcmNotPossible);
    EXPECT_EQ(Content(converter), garbage);
    EXPECT_EQ(converter.SourceFormat.format.formatTag, kWaveFormatMpegLayer3);
}

// Writes until its budget is spent, then refuses.
class ShortStream : public TMemoryStream {
  public:
    explicit ShortStream(std::int64_t budget) : budget_(budget) {}
    std::int32_t Write(const void* buffer, std::int32_t count) override {
        // Taking the minimum in 64 bits keeps the cast in range, as the result is never above the
        // count. With a budget of 2000, a write of 5000 stores 2000 and returns 2000, and the next
        // one stores nothing.
        const auto allowed = static_cast<std::int32_t>(std::min<std::int64_t>(count, budget_));
        budget_ -= allowed;
        return TMemoryStream::Write(buffer, allowed);
    }

  private:
    // Bytes still accepted; it falls to 0 and not below.
    std::int64_t budget_;
};

TEST(WaveConverter, AFailedWriteGivesResult286AndKeepsThePosition) {
    TWaveConverter converter;
    const Bytes content(5000, 3);
    Fill(converter, content);
    converter.SetPosition(1234);
    // The budgets fail the save at different places: at once, inside the header, right after its
    // 44 bytes, and within the content.
    for (const std::int64_t budget : {0, 20, 44, 2000}) {
        ShortStream dest(budget);
        EXPECT_EQ(converter.SaveWave(dest), TWaveConverter::kSaveFailed) << budget;
        EXPECT_EQ(converter.Position(), 1234);
        EXPECT_LE(dest.Size(), budget);
    }
    TMemoryStream dest;
    EXPECT_EQ(converter.SaveWave(dest), 0);
    EXPECT_EQ(converter.Position(), 1234);
    // All 5000 bytes are saved although the position is 1234: a save takes the whole content, not
    // the rest from the position on.
    EXPECT_EQ(dest.Size(), 44 + 5000);
}

}  // namespace
