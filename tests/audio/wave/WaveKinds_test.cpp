// The kind table: the extensible sub-format is read where the format puts it
// (behind the extension size, the valid bits and the channel mask), and the
// kinds that ffmpeg writes as extensible sub-formats (IMA and Microsoft ADPCM
// above 48 kHz) deliver what the same data delivers under its plain tag.
#include "audio/wave/WaveKinds.h"

#include <gtest/gtest.h>

#include <string>

#include "audio/wave/WaveHeader.h"
#include "helpers/InputReading.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"

namespace {

using Kind = TWaveKind;

// An extensible format whose extension is longer than the 22 bytes of the
// extensible fields: the sub-format GUID stays at offset 24, not at the end.
TEST(WaveKinds, ALongerExtensibleFormatKeepsItsSubFormatInPlace) {
    const Bytes samples = SineSamples16(2, 44100, 3000);
    for (const bool isFloat : {false, true}) {
        const Bytes data = isFloat ? Bytes(samples.size() * 2, 0) : samples;
        WavFormat format = ExtensibleFormat(isFloat, 2, 44100, isFloat ? 32 : 16);
        const Bytes canonical = WavBuilder().Format(format).Data(data).Build();
        format.extra[0] = 24;  // the extension size: two bytes more
        format.extra.insert(format.extra.end(), {0, 0});
        const Bytes longer = WavBuilder().Format(format).Data(data).Build();
        Source source(longer);
        EXPECT_EQ(source.input.GetChannels(), 2u);
        EXPECT_EQ(source.input.WaveKind(),
                  isFloat ? Kind::wkExtensibleFloat : Kind::wkExtensiblePCM);
        EXPECT_TRUE(source.input.Valid());
        EXPECT_TRUE(ReadAll(source.input, 4096) == Delivered(canonical, false)) << isFloat;
    }
}

TEST(WaveKinds, EveryRowIsFoundByItsTagAndItsSubFormat) {
    for (const auto& [tag, kind] :
         {std::pair{1, Kind::wkPCM}, std::pair{0x11, Kind::wkImaAdpcm},
          std::pair{2, Kind::wkMsAdpcm}, std::pair{0x55, Kind::wkMpegLayer3},
          std::pair{3, Kind::wkFloat}, std::pair{6, Kind::wkALaw}, std::pair{7, Kind::wkMuLaw}}) {
        const TWaveKindRow* row = WaveKindOfTag(static_cast<std::uint16_t>(tag));
        ASSERT_NE(row, nullptr) << tag;
        EXPECT_EQ(row->Kind, kind);
        EXPECT_EQ(WaveKindRow(kind), row);
    }
    EXPECT_EQ(WaveKindOfTag(0x31), nullptr);  // GSM 6.10
    EXPECT_EQ(WaveKindOfTag(0xFFFE), nullptr);
    TGUID guid{0x11, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    EXPECT_EQ(WaveKindOfSubFormat(guid)->Kind, Kind::wkImaAdpcm);
    guid[0] = 1;
    EXPECT_EQ(WaveKindOfSubFormat(guid)->Kind, Kind::wkExtensiblePCM);
    guid[0] = 0x31;
    EXPECT_EQ(WaveKindOfSubFormat(guid), nullptr);
}

// ffmpeg writes ADPCM above 48 kHz as an extensible format whose own fields
// (samples per block, coefficients) follow the sub-format GUID.
TEST(WaveKinds, ExtensibleAdpcmFromFfmpegDeliversAsItsPlainTag) {
    if (!ToolAvailable("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    TempDir dir;
    const std::string master = dir.File("master.wav");
    WriteFileBytes(master, MakeSweepWav(2, 96000, 96000));
    for (const auto& [codec, tag] : {std::pair{"adpcm_ima_wav", 0x11}, std::pair{"adpcm_ms", 2}}) {
        const std::string made = dir.File(std::string(codec) + ".wav");
        const auto written = RunProcess({"/usr/bin/env", "ffmpeg", "-nostdin", "-v", "error", "-y",
                                         "-i", master, "-c:a", codec, made});
        ASSERT_EQ(written.exitCode, 0) << written.err;
        const Bytes file = ReadFileBytes(made);
        const Bytes format = FindChunk(file, "fmt ").value();
        ASSERT_EQ(format[0] | (format[1] << 8), 0xFFFE) << codec;  // extensible, as it was made

        // The same data under the plain tag: the extension behind the GUID
        // becomes the extension behind the basic fields.
        Bytes plain(format.begin(), format.begin() + 16);
        plain[0] = static_cast<std::uint8_t>(tag);
        plain[1] = 0;
        const Bytes own(format.begin() + 40, format.end());
        AppendLE16(plain, static_cast<std::uint16_t>(own.size()));
        plain.insert(plain.end(), own.begin(), own.end());
        const Bytes fact = FindChunk(file, "fact").value();
        const Bytes plainFile = WavBuilder()
                                    .Chunk("fmt ", plain)
                                    .Chunk("fact", fact)
                                    .Data(FindChunk(file, "data").value())
                                    .Build();

        Source source(file);
        EXPECT_EQ(source.input.GetSampleRate(), 96000u);
        EXPECT_TRUE(source.input.Valid()) << codec;
        EXPECT_EQ(source.input.WaveKind(), tag == 2 ? Kind::wkMsAdpcm : Kind::wkImaAdpcm);
        const Bytes delivered = ReadAll(source.input, 4096);
        EXPECT_GE(delivered.size(), 4u * 96000) << codec;
        EXPECT_TRUE(delivered == Delivered(plainFile, false)) << codec;
        EXPECT_TRUE(Delivered(file, true, 7) == delivered) << codec;
    }
}

}  // namespace
