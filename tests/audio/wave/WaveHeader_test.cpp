/*
 * Feeds hand-built RIFF, RF64, BW64 and Wave64 files to WalkWaveHeader and checks the TWaveHeader
 * it fills: kind, data offset, size, format fields and, for files it cannot read, the failure.
 * Small helpers make format bodies and raw chunks, WavBuilder joins them into a file held in
 * memory, and a fresh memory stream set back to 0 carries that file to the walk. Two tables drive
 * the parameterized tests, one of outcomes and one of failures; the single tests look at fields
 * the tables leave out. The shared constants are never modified, so the tests do not depend on
 * their order. Expected offsets are worked out from the byte counts of the helpers, so a change to
 * a helper's layout moves them too.
 */
#include "audio/wave/WaveHeader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "helpers/WavWriter.h"
#include "runtime/Streams.h"

namespace {

using Kind = TWaveKind;

// The GUID in file byte order: its first three fields are little-endian, so 01 00 00 00 is
// 00000001 and 10 00 is 0010, while the last eight bytes stand as they are printed. The float GUID
// differs in the first byte alone.
const Bytes kPcmGuid{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const Bytes kFloatGuid{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The published sub-format of a format tag: {0000000T-0000-0010-8000-00AA00389B71}.
Bytes Guid(std::uint8_t tag) {
    // Setting one byte is enough because the tag sits in the lowest byte of a little-endian field:
    // 0x31 gives 31 00 00 00, that is 00000031.
    Bytes guid = kPcmGuid;
    guid[0] = tag;
    return guid;
}

// A default-made WavFormat, which the walk is expected to read as PCM. Its 16-byte body makes the
// usual offset of 44: 12 for the file header, 8 + 16 for the format chunk and 8 for the data chunk
// header.
WavFormat Pcm16() {
    return WavFormat{};
}

// With no extra bytes the format body ends after its 16 basic bytes, which the tests of short
// bodies rely on. Channels and sample rate keep the defaults of WavFormat, and the later tests
// expect these to read back as 2 and 44100.
WavFormat Tagged(std::uint16_t tag, std::uint16_t bits = 16, Bytes extra = {}) {
    WavFormat format;
    format.formatTag = tag;
    format.bitsPerSample = bits;
    // The same for all tags, ADPCM included; a test that checks the block align sets its own value
    // on the returned format.
    format.blockAlign = 4;
    format.extra = std::move(extra);
    return format;
}

// The 24 bytes behind the basic fields of an extensible format, ending in the GUID.
WavFormat Extensible(const Bytes& guid) {
    Bytes extra;
    // The size counts what follows it and not its own two bytes: 2 + 4 + 16 = 22.
    AppendLE16(extra, 22);  // extension size
    AppendLE16(extra, 16);  // valid bits
    AppendLE32(extra, 3);   // channel mask
    // The GUID lands at offset 16 + 2 + 2 + 4 = 24 of the format body and the body grows to 40
    // bytes, so data starts at 12 + 48 + 8 = 68 in a RIFF file.
    extra.insert(extra.end(), guid.begin(), guid.end());
    return Tagged(0xFFFE, 16, extra);
}

// Samples per block 505 and, for Microsoft ADPCM, the coefficient pairs.
Bytes AdpcmExtra(std::uint16_t samplesPerBlock, std::vector<std::pair<int, int>> pairs = {}) {
    Bytes extra;
    // Leaves out its own two bytes. Without pairs it is 2, for the samples per block; one pair
    // gives 2 + 2 + 4 = 8 and three pairs give 16.
    AppendLE16(extra, static_cast<std::uint16_t>(2 + (pairs.empty() ? 0 : 2 + 4 * pairs.size())));
    AppendLE16(extra, samplesPerBlock);
    // Without pairs not even a zero count is written, so the IMA and MPEG formats made here get an
    // extension of four bytes in all.
    if (!pairs.empty()) {
        AppendLE16(extra, static_cast<std::uint16_t>(pairs.size()));
        for (const auto& [a, b] : pairs) {
            // The cast keeps the low 16 bits, so a negative coefficient goes out in two's
            // complement: -256 becomes 0xFF00 and must read back as -256.
            AppendLE16(extra, static_cast<std::uint16_t>(a));
            AppendLE16(extra, static_cast<std::uint16_t>(b));
        }
    }
    return extra;
}

// Writes the size as given and does not compare it with the body, so a case can claim more than is
// there: 1000000 with 400 bytes behind it, or 0xFFFFFFF0 with 7. No pad byte is added, and the id
// has to be four characters long to keep the header at 8 bytes.
Bytes Chunk(const std::string& id, std::uint32_t size, const Bytes& body = {}) {
    Bytes bytes(id.begin(), id.end());
    AppendLE32(bytes, size);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Moves the whole file back by the length of the junk: behind 100 bytes, data that began at 44
// begins at 144.
Bytes Prefixed(const Bytes& junk, const Bytes& file) {
    Bytes out = junk;
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

// Replaces the identifiers "RIFF" and "WAVE" of a built file.
Bytes Renamed(Bytes file, const std::string& riff, const std::string& wave) {
    // Writes over bytes 0 to 3 and 8 to 11 and leaves the size between them alone. The file must
    // hold at least 12 bytes and both names must have four letters, as nothing is checked here.
    // The file comes in by value, so the caller's copy keeps its names.
    std::copy(riff.begin(), riff.end(), file.begin());
    std::copy(wave.begin(), wave.end(), file.begin() + 8);
    return file;
}

// 400 bytes are 100 frames of 4 bytes, the count given to BuildRf64 for PCM. The even length needs
// no pad byte, so a chunk behind the data follows at once.
const Bytes kSamples(400, 0x11);
// In RIFF the chunk takes 8 + 7 + 1 = 16 bytes. Wave64 has 24-byte chunk headers and aligns to 8,
// so there 24 + 7 = 31 becomes 32. The expected offsets contain these sums.
const Bytes kList(7, 'x');  // an odd body: one pad byte follows

// The table fills this with designated initializers, which must follow the order of declaration;
// moving a field here means moving it in each row.
struct WalkCase {
    std::string name;
    Bytes file;
    Kind kind;
    // An extensible format with an unlisted sub-format or a body that is too short still has its
    // offset checked, although its kind is unsupported: the walk goes on to the data chunk there.
    int dataOffset;     // -1: not checked
    // For PCM, float, A-law and mu-law this is the size the file declares, even past its end:
    // 1000000 is expected where 400 bytes follow. The ADPCM and MPEG rows and the unsupported ones
    // expect 0.
    std::int64_t size;  // Size the walk reports
};

// Rows that differ in one detail from a plain file, each with what the walk must make of it. The
// sums in the offsets name the parts in file order, so 12 + 36 + 24 + 8 is the file header, ds64,
// the format chunk and the data chunk header.
std::vector<WalkCase> WalkCases() {
    const Bytes canonical = WavBuilder().Format(Pcm16()).Data(kSamples).Build();
    // The filler holds no letter of "RIFF", so the search for the signature cannot stop early
    // inside it.
    const Bytes junk(100, 0xEE);
    // Two rows fix how far junk before the signature is tolerated. Behind 8192 zero bytes the file
    // is not found; behind 8192 - 44 = 8148 it is, and its data then starts at exactly 8192.
    return {
        {.name = "canonical",
         .file = canonical,
         .kind = Kind::wkPCM,
         .dataOffset = 44,
         .size = 400},
        {.name = "junk_before_riff",
         .file = Prefixed(junk, canonical),
         .kind = Kind::wkPCM,
         .dataOffset = 144,
         .size = 400},
        {.name = "lower_case_ids",
         .file =
             Renamed(WavBuilder().Format(Pcm16()).Chunk("data", kSamples).Build(), "riff", "wave"),
         .kind = Kind::wkPCM,
         .dataOffset = 44,
         .size = 400},
        {.name = "upper_case_fmt",
         .file = WavBuilder().Chunk("FMT ", Pcm16().Body()).Chunk("DaTa", kSamples).Build(),
         .kind = Kind::wkPCM,
         .dataOffset = 44,
         .size = 400},
        {.name = "nul_for_space",
         .file = WavBuilder().Chunk(std::string("fmt\0", 4), Pcm16().Body()).Data(kSamples).Build(),
         .kind = Kind::wkPCM,
         .dataOffset = 44,
         .size = 400},
        {.name = "list_before_fmt_odd",
         .file = WavBuilder().Chunk("LIST", kList).Format(Pcm16()).Data(kSamples).Build(),
         .kind = Kind::wkPCM,
         .dataOffset = 44 + 16,
         .size = 400},
        {.name = "list_between_odd",
         .file = WavBuilder().Format(Pcm16()).Chunk("LIST", kList).Data(kSamples).Build(),
         .kind = Kind::wkPCM,
         .dataOffset = 44 + 16,
         .size = 400},
        {.name = "list_after_data",
         .file = WavBuilder().Format(Pcm16()).Data(kSamples).Chunk("LIST", kList).Build(),
         .kind = Kind::wkPCM,
         .dataOffset = 44,
         .size = 400},
        {.name = "fact_before_fmt",
         .file = WavBuilder().Fact(9).Format(Pcm16()).Data(kSamples).Build(),
         .kind = Kind::wkPCM,
         .dataOffset = 56,
         .size = 400},
        {.name = "fact_in_pcm",
         .file = WavBuilder().Format(Pcm16()).Fact(9).Data(kSamples).Build(),
         .kind = Kind::wkPCM,
         .dataOffset = 56,
         .size = 400},
        {.name = "zero_data",
         .file = WavBuilder().Format(Pcm16()).Data({}).Build(),
         .kind = Kind::wkPCM,
         .dataOffset = 44,
         .size = 0},
        {.name = "data_larger_than_file",
         .file = WavBuilder().Format(Pcm16()).Raw(Chunk("data", 1000000, kSamples)).Build(),
         .kind = Kind::wkPCM,
         .dataOffset = 44,
         .size = 1000000},
        {.name = "float",
         .file = WavBuilder().Format(Tagged(3, 32)).Data(kSamples).Build(),
         .kind = Kind::wkFloat,
         .dataOffset = 44,
         .size = 400},
        {.name = "extensible_pcm",
         .file = WavBuilder().Format(Extensible(kPcmGuid)).Data(kSamples).Build(),
         .kind = Kind::wkExtensiblePCM,
         .dataOffset = 68,
         .size = 400},
        {.name = "extensible_float",
         .file = WavBuilder().Format(Extensible(kFloatGuid)).Data(kSamples).Build(),
         .kind = Kind::wkExtensibleFloat,
         .dataOffset = 68,
         .size = 400},
        {.name = "extensible_other",
         .file = WavBuilder().Format(Extensible(Bytes(16, 7))).Data(kSamples).Build(),
         .kind = Kind::wkUnsupported,
         .dataOffset = 68,
         .size = 0},
        {.name = "extensible_short_body",
         .file = WavBuilder().Format(Tagged(0xFFFE)).Data(kSamples).Build(),
         .kind = Kind::wkUnsupported,
         .dataOffset = 44,
         .size = 0},
        {.name = "ima",
         .file =
             WavBuilder().Format(Tagged(0x11, 4, AdpcmExtra(505))).Fact(505).Data(kSamples).Build(),
         .kind = Kind::wkImaAdpcm,
         .dataOffset = 60,
         .size = 0},
        {.name = "ima_fact_after_data",
         .file =
             WavBuilder().Format(Tagged(0x11, 4, AdpcmExtra(505))).Data(kSamples).Fact(505).Build(),
         .kind = Kind::wkUnsupported,
         .dataOffset = -1,
         .size = 0},
        {.name = "ms",
         .file = WavBuilder()
                     .Format(Tagged(2, 4, AdpcmExtra(500, {{256, 0}})))
                     .Fact(500)
                     .Data(kSamples)
                     .Build(),
         .kind = Kind::wkMsAdpcm,
         .dataOffset = 66,
         .size = 0},
        {.name = "mpeg",
         .file = WavBuilder()
                     .Format(Tagged(0x55, 0, AdpcmExtra(1152)))
                     .Fact(1152)
                     .Data(kSamples)
                     .Build(),
         .kind = Kind::wkMpegLayer3,
         .dataOffset = 60,
         .size = 0},
        {.name = "rf64",
         .file = WavBuilder().Format(Pcm16()).Data(kSamples).BuildRf64(100),
         .kind = Kind::wkPCM,
         .dataOffset = 12 + 36 + 24 + 8,
         .size = 400},
        {.name = "bw64",
         .file = WavBuilder().Format(Pcm16()).Data(kSamples).BuildRf64(100, "BW64"),
         .kind = Kind::wkPCM,
         .dataOffset = 12 + 36 + 24 + 8,
         .size = 400},
        // The ds64 size is trusted as far as the stream delivers (5 GiB here).
        {.name = "rf64_data_past_the_file",
         .file = Renamed(WavBuilder()
                             .Chunk("ds64", Ds64Body(0, std::uint64_t{5} << 30, 0))
                             .Format(Pcm16())
                             .Data(kSamples)
                             .Build(0xFFFFFFFFu),
                         "RF64", "WAVE"),
         .kind = Kind::wkPCM,
         .dataOffset = 12 + 36 + 24 + 8,
         .size = std::int64_t{5} << 30},
        {.name = "rf64_ima_frames_from_ds64",
         .file = WavBuilder()
                     .Format(Tagged(0x11, 4, AdpcmExtra(505)))
                     .Fact(0xFFFFFFFFu)
                     .Data(kSamples)
                     .BuildRf64(505),
         .kind = Kind::wkImaAdpcm,
         .dataOffset = 12 + 36 + 28 + 12 + 8,
         .size = 0},
        {.name = "wave64",
         .file = WavBuilder().Format(Pcm16()).Data(kSamples).BuildWave64(),
         .kind = Kind::wkPCM,
         .dataOffset = 40 + 40 + 24,
         .size = 400},
        {.name = "wave64_odd_list",
         .file = WavBuilder().Chunk("LIST", kList).Format(Pcm16()).Data(kSamples).BuildWave64(),
         .kind = Kind::wkPCM,
         .dataOffset = 40 + 32 + 40 + 24,
         .size = 400},
        {.name = "wave64_ms",
         .file = WavBuilder()
                     .Format(Tagged(2, 4, AdpcmExtra(500, {{256, 0}})))
                     .Fact(500)
                     .Data(kSamples)
                     .BuildWave64(),
         .kind = Kind::wkMsAdpcm,
         .dataOffset = 40 + 56 + 32 + 24,
         .size = 0},
        // 0xFFFFFFFF: to the end of a seekable stream, chunks behind included.
        {.name = "riff_data_to_the_end",
         .file = WavBuilder().Format(Pcm16()).Data(kSamples).Build(0xFFFFFFFFu),
         .kind = Kind::wkPCM,
         .dataOffset = 44,
         .size = 400},
        {.name = "riff_data_to_the_end_list_after",
         .file =
             WavBuilder().Format(Pcm16()).Data(kSamples).Chunk("LIST", kList).Build(0xFFFFFFFFu),
         .kind = Kind::wkPCM,
         .dataOffset = 44,
         .size = 400 + 16},
        {.name = "alaw",
         .file = WavBuilder().Format(Tagged(6, 8)).Data(kSamples).Build(),
         .kind = Kind::wkALaw,
         .dataOffset = 44,
         .size = 400},
        {.name = "mulaw",
         .file = WavBuilder().Format(Tagged(7, 8)).Data(kSamples).Build(),
         .kind = Kind::wkMuLaw,
         .dataOffset = 44,
         .size = 400},
        {.name = "extensible_alaw",
         .file = WavBuilder().Format(Extensible(Guid(6))).Data(kSamples).BuildWave64(),
         .kind = Kind::wkALaw,
         .dataOffset = 40 + 64 + 24,
         .size = 400},
        {.name = "extensible_mulaw",
         .file = WavBuilder().Format(Extensible(Guid(7))).Data(kSamples).Build(),
         .kind = Kind::wkMuLaw,
         .dataOffset = 68,
         .size = 400},
        {.name = "gsm",
         .file = WavBuilder().Format(Tagged(0x31, 0)).Data(kSamples).Build(),
         .kind = Kind::wkUnsupported,
         .dataOffset = -1,
         .size = 0},
        {.name = "mpeg_without_fact",
         .file = WavBuilder().Format(Tagged(0x55, 0, AdpcmExtra(1152))).Data(kSamples).Build(),
         .kind = Kind::wkUnsupported,
         .dataOffset = -1,
         .size = 0},
        {.name = "unknown_tag",
         .file = WavBuilder().Format(Tagged(0x1234)).Data(kSamples).Build(),
         .kind = Kind::wkUnsupported,
         .dataOffset = -1,
         .size = 0},
        {.name = "no_data",
         .file = WavBuilder().Format(Pcm16()).Chunk("LIST", kList).Build(),
         .kind = Kind::wkUnsupported,
         .dataOffset = -1,
         .size = 0},
        {.name = "no_riff",
         .file = Bytes(300, 'R'),
         .kind = Kind::wkUnsupported,
         .dataOffset = -1,
         .size = 0},
        {.name = "junk_to_the_limit",
         .file = Prefixed(Bytes(8192, 0), canonical),
         .kind = Kind::wkUnsupported,
         .dataOffset = -1,
         .size = 0},
        {.name = "junk_nearly_to_the_limit",
         .file = Prefixed(Bytes(8192 - 44, 0), canonical),
         .kind = Kind::wkPCM,
         .dataOffset = 8192,
         .size = 400},
        {.name = "fmt_larger_than_buffer",
         .file = WavBuilder().Format(Tagged(1, 16, Bytes(4096, 0))).Data(kSamples).Build(),
         .kind = Kind::wkUnsupported,
         .dataOffset = -1,
         .size = 0},
        {.name = "huge_list",
         .file = WavBuilder().Format(Pcm16()).Raw(Chunk("LIST", 0xFFFFFFF0u, kList)).Build(),
         .kind = Kind::wkUnsupported,
         .dataOffset = -1,
         .size = 0},
        // What bounds the walk is the number of chunks and the file, not a
        // count of bytes: the data chunk is found behind 64 KiB of others.
        {.name = "data_behind_a_64k_chunk",
         .file =
             WavBuilder().Format(Pcm16()).Chunk("iXML", Bytes(65536, 'x')).Data(kSamples).Build(),
         .kind = Kind::wkPCM,
         .dataOffset = 36 + 8 + 65536 + 8,
         .size = 400},
        {.name = "data_behind_many_small_chunks",
         .file =
             [] {
                 WavBuilder chunks;
                 chunks.Format(Pcm16());
                 // Each chunk takes 8 + 2 = 10 bytes, with no pad as the body is even. The data
                 // therefore starts at 36 + 30000 + 8 = 30044, far beyond the 8192 bytes that
                 // limit the junk before the signature.
                 for (int i = 0; i < 3000; ++i) chunks.Chunk("cue ", Bytes(2, 0));
                 return chunks.Data(kSamples).Build();
             }(),
         .kind = Kind::wkPCM,
         .dataOffset = 36 + 3000 * 10 + 8,
         .size = 400},
        {.name = "mpeg_in_wave64",
         .file = WavBuilder()
                     .Format(Tagged(0x55, 0, AdpcmExtra(1152)))
                     .Fact(1152)
                     .Data(kSamples)
                     .BuildWave64(),
         .kind = Kind::wkMpegLayer3,
         .dataOffset = 40 + 48 + 32 + 24,
         .size = 0},
        {.name = "truncated_in_fmt",
         .file = Bytes(canonical.begin(), canonical.begin() + 30),
         .kind = Kind::wkUnsupported,
         .dataOffset = -1,
         .size = 0},
    };
}

class WaveHeaderWalk : public ::testing::TestWithParam<WalkCase> {};

// Runs each row as a seekable stream; streams that cannot seek are covered by the failure table
// and the single tests. Kind and size are compared even where the offset is not.
TEST_P(WaveHeaderWalk, FindsKindOffsetAndSize) {
    const WalkCase& c = GetParam();
    TMemoryStream stream;
    stream.Write(c.file.data(), static_cast<std::int32_t>(c.file.size()));
    // Writing leaves the position at the end, so without this the walk would find nothing to read.
    stream.SetPosition(0);
    TWaveHeader header;
    WalkWaveHeader(stream, true, header);
    EXPECT_EQ(header.WaveKind, c.kind);
    EXPECT_EQ(header.Size, c.size);
    if (c.dataOffset >= 0) {
        // The stored offset and the stream position have to agree, so that a caller can go on
        // reading samples without a seek.
        EXPECT_EQ(header.DataOffset, c.dataOffset);
        EXPECT_EQ(stream.Position(), c.dataOffset);  // on the first sample byte
    }
}

// The row name becomes part of the test name, so it must be unique in this table and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WaveHeaderWalk, ::testing::ValuesIn(WalkCases()),
                         [](const auto& info) { return info.param.name; });

// Returns the header alone, as the stream ends with the call; a test that needs the position has
// to build its own stream. The seekable flag changes only what the walk is told: the stream
// underneath is a memory stream either way.
TWaveHeader Walked(const Bytes& file, bool seekable = true) {
    TMemoryStream stream;
    stream.Write(file.data(), static_cast<std::int32_t>(file.size()));
    stream.SetPosition(0);
    TWaveHeader header;
    WalkWaveHeader(stream, seekable, header);
    return header;
}

TEST(WaveHeader, TakesTheFormatFields) {
    // Three pairs with negative values in both places, so a coefficient read as unsigned would
    // show up as 65280 or 65535.
    WavFormat format = Tagged(2, 4, AdpcmExtra(1012, {{256, 0}, {512, -256}, {-1, 7}}));
    format.channels = 2;
    format.sampleRate = 22050;
    format.blockAlign = 1024;
    const auto h = Walked(WavBuilder().Format(format).Fact(123456).Data(kSamples).Build());
    EXPECT_EQ(h.WaveKind, Kind::wkMsAdpcm);
    EXPECT_EQ(h.Channels, 2u);
    EXPECT_EQ(h.SampleRate, 22050u);
    EXPECT_EQ(h.BitsPerSample, 4u);
    EXPECT_EQ(h.Ms.BlockAlign, 1024);
    EXPECT_EQ(h.Ms.SamplesPerBlock, 1012);
    EXPECT_EQ(h.FactFrames, 123456u);
    EXPECT_EQ(h.Ms.CoefCount, 3);
    EXPECT_EQ(h.Ms.Coefs[1].Coef2, -256);
    EXPECT_EQ(h.Ms.Coefs[2].Coef1, -1);
    // The slot after the last pair of the file reads as zero.
    EXPECT_EQ(h.Ms.Coefs[3].Coef1, 0);

    WavFormat ima = Tagged(0x11, 4, AdpcmExtra(1017));
    ima.blockAlign = 512;
    const auto i = Walked(WavBuilder().Format(ima).Fact(5000).Data(kSamples).Build());
    EXPECT_EQ(i.Ima.BlockAlign, 512);
    EXPECT_EQ(i.Ima.SamplesPerBlock, 1017);
    EXPECT_EQ(i.FactFrames, 5000u);
    // An IMA file fills only its own part of the header; the Microsoft part stays zero.
    EXPECT_EQ(i.Ms.BlockAlign, 0);
}

TEST(WaveHeader, FieldsBehindAShortFormatBodyReadAsZero) {
    // A 16-byte body with tag 2: no samples per block, no coefficients.
    const auto h = Walked(WavBuilder().Format(Tagged(2, 4)).Fact(10).Data(kSamples).Build());
    EXPECT_EQ(h.WaveKind, Kind::wkMsAdpcm);
    EXPECT_EQ(h.Ms.SamplesPerBlock, 0);
    EXPECT_EQ(h.Ms.CoefCount, 0);
    // An 8-byte body: block align and bits are zero too.
    const auto s = Walked(
        WavBuilder().Chunk("fmt ", Bytes{1, 0, 2, 0, 0x44, 0xAC, 0, 0}).Data(kSamples).Build());
    // The eight bytes are tag 1, 2 channels and 44 AC 00 00, which is 0xAC44 = 44100. The body
    // ends there, and the missing fields do not stop the file from counting as PCM.
    EXPECT_EQ(s.WaveKind, Kind::wkPCM);
    EXPECT_EQ(s.Channels, 2u);
    EXPECT_EQ(s.SampleRate, 44100u);
    EXPECT_EQ(s.BitsPerSample, 0u);
}

TEST(WaveHeader, MoreCoefficientsThanKeptAreNotStored) {
    std::vector<std::pair<int, int>> pairs(40, {3, 4});
    const auto h = Walked(
        WavBuilder().Format(Tagged(2, 4, AdpcmExtra(500, pairs))).Fact(1).Data(kSamples).Build());
    // The count is the one in the file, even when it is larger than what is kept, so it is no
    // bound for Coefs by itself. The pair at index 31 must still come from the file.
    EXPECT_EQ(h.Ms.CoefCount, 40);
    EXPECT_EQ(h.Ms.Coefs[31].Coef2, 4);
}

// The sub-format decides the kind alone. The basic fields are still filled, so a caller can
// describe a file it cannot play.
TEST(WaveHeader, UnlistedSubFormatKeepsTheFormatFields) {
    const auto h = Walked(WavBuilder().Format(Extensible(Bytes(16, 9))).Data(kSamples).Build());
    EXPECT_EQ(h.WaveKind, Kind::wkUnsupported);
    EXPECT_EQ(h.Channels, 2u);
    EXPECT_EQ(h.SampleRate, 44100u);
    EXPECT_EQ(h.BitsPerSample, 16u);
}

TEST(WaveHeader, AStreamThatCannotTellItsEndIsReadToTheLimit) {
    // The file ends right after the format chunk. Told that the stream is not seekable, the walk
    // has to notice the end by its reads; the second file shows that the flag alone does not make
    // a good file fail.
    const auto h = Walked(WavBuilder().Format(Pcm16()).Build(), false);
    EXPECT_EQ(h.WaveKind, Kind::wkUnsupported);
    const auto ok = Walked(WavBuilder().Format(Pcm16()).Data(kSamples).Build(), false);
    EXPECT_EQ(ok.WaveKind, Kind::wkPCM);
}

// A Wave64 chunk header as raw bytes: the GUID of the letters and a size.
Bytes Wave64Header(const std::string& letters, std::uint64_t size) {
    Bytes bytes(letters.begin(), letters.end());
    for (const std::uint8_t b :
         {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A})
        bytes.push_back(b);
    // A Wave64 size includes the 24 bytes of its header, so the 10 used below is too small to be
    // valid. The 0xFFFFFFFFFFFFFFF9 used below would wrap to 0 when rounded up to a multiple of 8,
    // and the walk must end there instead of stepping on the spot.
    AppendLE64(bytes, size);
    return bytes;
}

// Only ever shortens here. In the canonical file 6 ends inside the signature, 30 inside the format
// body, which runs from 20 to 36, and 36 just before the data chunk header.
Bytes Cut(Bytes file, std::size_t size) {
    file.resize(size);
    return file;
}

// One unreadable file, whether the walk is told it can seek, and the reason it must give. Rows
// with seekable false stand for a pipe.
struct FailureCase {
    std::string name;
    Bytes file;
    bool seekable;
    TWaveFailure failure;
};

// Files the walk cannot read, and what it says about each. Every one ends
// the walk at once or at its limit: none hangs, none reads a claimed size.
std::vector<FailureCase> FailureCases() {
    using F = TWaveFailure;
    const Bytes canonical = WavBuilder().Format(Pcm16()).Data(kSamples).Build();
    // The reason names the first thing that stops the walk. An unknown tag is reported although
    // data follows, and MPEG data without a fact chunk before it gives wfNoFact, not wfNoData. The
    // format that is too long has a body of 16 + 4096 = 4112 bytes.
    return {
        {.name = "not_wave", .file = Bytes(300, 'R'), .seekable = true, .failure = F::wfNotWave},
        {.name = "empty", .file = {}, .seekable = true, .failure = F::wfNotWave},
        {.name = "gsm",
         .file = WavBuilder().Format(Tagged(0x31, 0)).Data(kSamples).Build(),
         .seekable = true,
         .failure = F::wfFormatTag},
        {.name = "sub_format",
         .file = WavBuilder().Format(Extensible(Guid(0x31))).Data(kSamples).Build(),
         .seekable = true,
         .failure = F::wfSubFormat},
        {.name = "no_format",
         .file = WavBuilder().Data(kSamples).Build(),
         .seekable = true,
         .failure = F::wfNoFormat},
        {.name = "no_fact",
         .file = WavBuilder().Format(Tagged(0x55, 0, AdpcmExtra(1152))).Data(kSamples).Build(),
         .seekable = true,
         .failure = F::wfNoFact},
        {.name = "no_data",
         .file = WavBuilder().Format(Pcm16()).Chunk("LIST", kList).Build(),
         .seekable = true,
         .failure = F::wfNoData},
        {.name = "fmt_larger_than_buffer",
         .file = WavBuilder().Format(Tagged(1, 16, Bytes(4096, 0))).Data(kSamples).Build(),
         .seekable = true,
         .failure = F::wfFormatTooLong},
        {.name = "rf64_without_ds64",
         .file = Renamed(WavBuilder().Format(Pcm16()).Data(kSamples).Build(0xFFFFFFFFu), "RF64",
                         "WAVE"),
         .seekable = true,
         .failure = F::wfNoDs64},
        {.name = "rf64_short_ds64",
         .file = Renamed(
             WavBuilder().Chunk("ds64", Bytes(20, 0)).Format(Pcm16()).Data(kSamples).Build(),
             "RF64", "WAVE"),
         .seekable = true,
         .failure = F::wfBadDs64},
        {.name = "rf64_cut_in_ds64",
         .file = Cut(WavBuilder().Format(Pcm16()).Data(kSamples).BuildRf64(100), 30),
         .seekable = false,
         .failure = F::wfNoFormat},
        {.name = "wave64_chunk_smaller_than_its_header",
         .file = WavBuilder()
                     .Raw(Wave64Header("LIST", 10))
                     .Format(Pcm16())
                     .Data(kSamples)
                     .BuildWave64(),
         .seekable = true,
         .failure = F::wfBadChunkSize},
        {.name = "wave64_size_that_would_wrap",
         .file = WavBuilder()
                     .Raw(Wave64Header("LIST", 0xFFFFFFFFFFFFFFF9u))
                     .Format(Pcm16())
                     .Data(kSamples)
                     .BuildWave64(),
         .seekable = true,
         .failure = F::wfNoFormat},
        {.name = "wave64_data_smaller_than_its_header",
         .file =
             [] {
                 // The data starts at 40 + 40 + 24 = 104, so the 64-bit size of its chunk occupies
                 // bytes 96 to 103.
                 Bytes file = WavBuilder().Format(Pcm16()).Data(kSamples).BuildWave64();
                 file[104 - 8] = 23;  // what sox writes into a pipe
                 // Clears the upper seven bytes of the size. It was 24 + 400 = 424, or 0x01A8, so
                 // the 1 in byte 97 would otherwise turn 23 into 279, which is a valid size.
                 std::fill(file.begin() + 104 - 7, file.begin() + 104, std::uint8_t{0});
                 return file;
             }(),
         .seekable = false,
         .failure = F::wfBadChunkSize},
        {.name = "wave64_wrong_wave_guid",
         .file = Cut(WavBuilder().Format(Pcm16()).BuildWave64(), 30),
         .seekable = true,
         .failure = F::wfNotWave},
        {.name = "pipe_ends_in_the_signature",
         .file = Cut(canonical, 6),
         .seekable = false,
         .failure = F::wfNotWave},
        {.name = "pipe_ends_in_the_format",
         .file = Cut(canonical, 30),
         .seekable = false,
         .failure = F::wfNoData},
        {.name = "pipe_ends_before_data",
         .file = Cut(canonical, 36),
         .seekable = false,
         .failure = F::wfNoData},
    };
}

// GoogleTest finds this through the namespace of FailureCase, so it has to stay beside the type.
// Without it a failing row would be printed as raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class WaveHeaderFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WaveHeaderFailure, SaysWhyItFoundNothing) {
    const FailureCase& c = GetParam();
    const TWaveHeader header = Walked(c.file, c.seekable);
    EXPECT_EQ(header.WaveKind, Kind::wkUnsupported);
    // Compared as integers, so a mismatch prints the two numbers of the enumerators.
    EXPECT_EQ(static_cast<int>(header.Failure), static_cast<int>(c.failure));
}

INSTANTIATE_TEST_SUITE_P(Cases, WaveHeaderFailure, ::testing::ValuesIn(FailureCases()),
                         [](const auto& info) { return info.param.name; });

// The size is open when the header does not state it. A seekable stream lets the walk work it out
// from the end, while a pipe leaves it at 0.
TEST(WaveHeader, DataToTheEndOfAStreamHasNoSize) {
    // A RIFF 0xFFFFFFFF and an RF64 ds64 left at 0 are what writers that
    // cannot seek back leave behind.
    const std::vector<Bytes> files{
        WavBuilder().Format(Pcm16()).Data(kSamples).Build(0xFFFFFFFFu),
        Renamed(WavBuilder()
                    .Chunk("ds64", Ds64Body(0, 0, 0))
                    .Format(Pcm16())
                    .Data(kSamples)
                    .Build(0xFFFFFFFFu),
                "RF64", "WAVE"),
    };
    for (const Bytes& file : files) {
        const TWaveHeader piped = Walked(file, false);
        EXPECT_EQ(piped.WaveKind, Kind::wkPCM);
        // This flag tells an open size from an empty data chunk, as Size is 0 in both; a caller
        // has to look at it before it takes 0 for no data.
        EXPECT_TRUE(piped.SizeToEnd);
        EXPECT_EQ(piped.Size, 0);
        const TWaveHeader seekable = Walked(file, true);
        EXPECT_TRUE(seekable.SizeToEnd);
        // The end of the stream less the data offset: 444 - 44 for the RIFF file and 480 - 80 for
        // the RF64 file with its 36 bytes of ds64.
        EXPECT_EQ(seekable.Size, 400);
    }
    // A size stated in the header needs no seek, so the same pipe setting gives 400 and no flag.
    const TWaveHeader known = Walked(WavBuilder().Format(Pcm16()).Data(kSamples).Build(), false);
    EXPECT_FALSE(known.SizeToEnd);
    EXPECT_EQ(known.Size, 400);
}

TEST(WaveHeader, TellsTheContainerAndTheUnknownFormat) {
    EXPECT_EQ(Walked(WavBuilder().Format(Pcm16()).Data(kSamples).Build()).Container,
              TWaveContainer::wcRiff);
    EXPECT_EQ(Walked(WavBuilder().Format(Pcm16()).Data(kSamples).BuildRf64(1)).Container,
              TWaveContainer::wcRf64);
    EXPECT_EQ(Walked(WavBuilder().Format(Pcm16()).Data(kSamples).BuildWave64()).Container,
              TWaveContainer::wcWave64);
    const auto gsm = Walked(WavBuilder().Format(Tagged(0x31, 0)).Data(kSamples).Build());
    // The tag and the sub-format are kept when the kind is unsupported, so that a message can name
    // the format that was met.
    EXPECT_EQ(gsm.FormatTag, 0x31);
    const auto sub = Walked(WavBuilder().Format(Extensible(Guid(0x31))).Data(kSamples).Build());
    // The text form turns the little-endian fields round: the bytes 31 00 00 00 print as 00000031
    // and 10 00 as 0010.
    EXPECT_EQ(GuidText(sub.SubFormat), "{00000031-0000-0010-8000-00AA00389B71}");
}

TEST(ChunkIdMatches, AcceptsCaseAndThe32Difference) {
    // The literal is four letters and the closing NUL, hence the 5. Reading id[3] of the
    // three-letter "dat" is allowed, as a std::string gives NUL at the index equal to its length.
    const auto match = [](const std::string& id, const char(&literal)[5]) {
        const std::array<std::uint8_t, 4> bytes{
            static_cast<std::uint8_t>(id[0]), static_cast<std::uint8_t>(id[1]),
            static_cast<std::uint8_t>(id[2]), static_cast<std::uint8_t>(id[3])};
        return ChunkIdMatches(bytes, literal);
    };
    EXPECT_TRUE(match("data", "data"));
    EXPECT_TRUE(match("DATA", "data"));
    EXPECT_TRUE(match("dAtA", "data"));
    // The rule is a distance of 32 in value, not one flipped bit: '@' is 64 and a space 32, which
    // differ in two bits, and NUL is 32 below the space. '!' is 33, only 1 away, and must fail.
    EXPECT_TRUE(match(std::string("fmt@", 4), "fmt "));
    EXPECT_TRUE(match(std::string("fmt\0", 4), "fmt "));
    EXPECT_FALSE(match("fmt!", "fmt "));
    EXPECT_FALSE(match("dat", "data"));
    EXPECT_FALSE(match("LIST", "data"));
}

}  // namespace
