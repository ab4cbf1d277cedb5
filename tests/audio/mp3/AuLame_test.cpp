// The MP3 output with an input made in code: the configuration record, the
// chunking, the ID3v1 block, the sample conversion and the failure paths.
#include "audio/mp3/AuLame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "audio/mp3/Mp3Frames.h"
#include "helpers/AuTestComponents.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"
#include "os/CodePage.h"

namespace {

// The inputs deliver their bytes in blocks of at most this many.
constexpr std::uint32_t kInputBlockBytes = 1000;

// Counts the per-chunk operations of a run.
class TCountingMP3Out : public TMP3Out {
  public:
    TCountingMP3Out() : TMP3Out(nullptr) {}
    int doOutputs = 0;

  protected:
    // The count goes up before the base class runs, so the last call, the one that finds the input
    // at its end, is counted too. An empty input therefore gives 1 and not 0.
    bool DoOutput(bool abort) override {
        ++doOutputs;
        return TMP3Out::DoOutput(abort);
    }
};

// Copies the raw bytes of the record, so that the tests can check it by offset and pin the layout
// as well as the values. The run fills in what depends on the input, such as the rate and the mono
// mode, so call this after Run.
Bytes ConfigBytes(const TMP3Out& out) {
    Bytes bytes(sizeof(TBEConfig));
    std::memcpy(bytes.data(), &out.EncoderConfig(), bytes.size());
    return bytes;
}

// Reads four bytes, lowest first, as a signed number: 80 00 00 00 gives 128, and FF FF FF FF gives
// -1, the form in which the record holds a flag that is set. An offset with fewer than four bytes
// after it throws from at().
std::int32_t At(const Bytes& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    // The byte is widened to unsigned before the shift; as a plain int, a byte of 0x80 or more
    // shifted by 24 would reach the sign bit.
    for (int i = 0; i < 4; ++i) value |= std::uint32_t{bytes.at(offset + i)} << (8 * i);
    return static_cast<std::int32_t>(value);
}

// GoogleTest builds a new fixture for each test, so every test and every parameter case starts
// with its own directory and no file from another one.
class MP3OutTest : public ::testing::Test {
  protected:
    // Takes the input by address, so the caller has to keep it alive for the whole run. An
    // exception from BlockingRun passes through; the tests that expect one make these three calls
    // themselves, with only the last under the check.
    void Run(TMP3Out& out, TPcmBytesIn& input) {
        out.SetInput(&input);
        out.SetFileName(file_);
        out.BlockingRun();
    }
    TempDir dir_;
    // Built from dir_, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    std::string file_ = dir_.File("out.mp3");
};

// Pins the settings of an object nobody has touched. The "Defaults" case further down shows what
// they become in the record: for example, the original flag that is true here is stored as -1 at
// offset 60.
TEST_F(MP3OutTest, ValuesAtCreation) {
    TMP3Out out(nullptr);
    EXPECT_EQ(out.BitRate(), mbr128);
    EXPECT_EQ(out.Mode(), mmStereo);
    EXPECT_FALSE(out.CRC());
    EXPECT_FALSE(out.Copyright());
    EXPECT_TRUE(out.Original());
    EXPECT_FALSE(out.EnableBitReservoir());
    EXPECT_FALSE(out.StrinctISO());
    EXPECT_EQ(out.VBRQuality(), mp3ql0);
    EXPECT_FALSE(out.EnableVBR());
    EXPECT_EQ(out.AverageBitrate(), mbrAuto);
    EXPECT_EQ(out.MaximumBitrate(), mbrAuto);
    ASSERT_NE(out.Id3v1Tags(), nullptr);
    EXPECT_NE(out.Id3v2Tags(), nullptr);
    EXPECT_NE(out.APEv2Tags(), nullptr);
}

// The position in the list is the numeric value of the enumerator, so inserting or moving a rate
// in the enumeration breaks this test.
TEST(MP3BitRate, TableOfRates) {
    const std::uint32_t expected[] = {0,   32,  40,  48,  56,  64,  80,  96,
                                      112, 128, 144, 160, 192, 224, 256, 320};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(BitRateKbps(static_cast<TMP3BitRate>(i)), expected[i]);
    // 16 is the first value past the table and 255 is far beyond it. Both must give the fallback
    // of 128, because a cast or a setter by number can produce a value that no enumerator has.
    EXPECT_EQ(BitRateKbps(static_cast<TMP3BitRate>(16)), 128u);
    EXPECT_EQ(BitRateKbps(static_cast<TMP3BitRate>(255)), 128u);
}

struct ConfigCase {
    const char* name;
    std::uint32_t channels;
    // A plain function pointer, so the lambdas in the case list cannot capture anything.
    void (*setUp)(TMP3Out&);
    std::vector<std::pair<std::size_t, std::int32_t>> fields;  // offset, value
};

// GoogleTest finds this function through the namespace of its argument and prints the case name
// with a failure; without it, the message would show the bytes of the struct.
void PrintTo(const ConfigCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigRecordTest : public MP3OutTest, public ::testing::WithParamInterface<ConfigCase> {};

// Checks the parts that are equal in all cases first, then only the offsets which the case lists.
// A case can therefore stay short and name just the fields that its setting changes.
TEST_P(ConfigRecordTest, HoldsTheSettings) {
    const ConfigCase& c = GetParam();
    TMP3Out out(nullptr);
    c.setUp(out);
    // A hundred zero bytes are enough, since only the record is examined and not the sound. The
    // rate of 32000 is the one expected at offset 12.
    TPcmBytesIn input(16, c.channels, 32000, Bytes(100), kInputBlockBytes);
    Run(out, input);
    const Bytes record = ConfigBytes(out);
    // This has to stop the test when it fails, because the loops below index the record up to byte
    // 330 without a bounds check. The odd size also shows that the structure is packed.
    ASSERT_EQ(record.size(), 331u);
    // Always the same: kind, version, size, rates, private bit and the unused parts.
    EXPECT_EQ(At(record, 0), 256);
    EXPECT_EQ(At(record, 4), 1);
    EXPECT_EQ(At(record, 8), 331);
    EXPECT_EQ(At(record, 12), 32000);
    EXPECT_EQ(At(record, 16), 0);
    // The unused ranges are compared byte by byte because the second one, 92 to 330, is 239 bytes
    // long and does not divide into four-byte fields. The offset is printed to show which byte was
    // not zero.
    for (std::size_t offset = 32; offset < 52; ++offset) EXPECT_EQ(record[offset], 0) << offset;
    for (std::size_t offset = 92; offset < 331; ++offset) EXPECT_EQ(record[offset], 0) << offset;
    for (const auto& [offset, value] : c.fields) EXPECT_EQ(At(record, offset), value) << offset;
}

// Offsets: 20 mode, 24 bit rate, 28 maximum, 52 CRC, 56 copyright, 60
// original, 64 VBR header, 68 VBR, 72 VBR quality, 76 average, 80 method,
// 84 no bit reservoir, 88 strict ISO.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigRecordTest,
    ::testing::Values(
        ConfigCase{"Defaults",
                   2,
                   [](TMP3Out&) {},
                   {{20, 0},
                    {24, 128},
                    {28, 0},
                    {52, 0},
                    {56, 0},
                    {60, -1},
                    {64, 0},
                    {68, 0},
                    {72, 0},
                    {76, 0},
                    {80, 2},
                    {84, -1},
                    {88, 0}}},
        ConfigCase{"MonoInputIsMonoWhateverTheMode",
                   1,
                   [](TMP3Out& o) { o.SetMode(mmJointStereo); },
                   {{20, 3}}},
        ConfigCase{"DualBecomesStereo", 2, [](TMP3Out& o) { o.SetMode(mmDual); }, {{20, 0}}},
        ConfigCase{"JointStereo", 2, [](TMP3Out& o) { o.SetMode(mmJointStereo); }, {{20, 1}}},
        ConfigCase{
            "Average128", 2, [](TMP3Out& o) { o.SetAverageBitrate(mbr128); }, {{76, 128}, {80, 4}}},
        ConfigCase{"Rate144Unchanged", 2, [](TMP3Out& o) { o.SetBitRate(mbr144); }, {{24, 144}}},
        ConfigCase{"VbrWithQuality",
                   2,
                   [](TMP3Out& o) {
                       // Enabling VBR sets two flags, the header at 64 and VBR itself at 68, and
                       // lets the quality through to offset 72. The method at 80 keeps its default
                       // of 2. The next case sets the same quality without VBR and expects 0.
                       o.SetEnableVBR(true);
                       o.SetVBRQuality(mp3ql7);
                       o.SetMaximumBitrate(mbr256);
                   },
                   {{64, -1}, {68, -1}, {72, 7}, {28, 256}, {80, 2}}},
        ConfigCase{"QualityOnlyWithVbr", 2, [](TMP3Out& o) { o.SetVBRQuality(mp3ql7); }, {{72, 0}}},
        ConfigCase{"Flags",
                   2,
                   [](TMP3Out& o) {
                       // Each flag is set to the opposite of its value at creation, so a setter
                       // that had no effect would show up.
                       o.SetCRC(true);
                       o.SetCopyright(true);
                       o.SetOriginal(false);
                       // The record stores this one inverted, as "no bit reservoir": enabling it
                       // gives 0 at offset 84, while the default, disabled, gives -1.
                       o.SetEnableBitReservoir(true);
                       o.SetStrinctISO(true);
                   },
                   {{52, -1}, {56, -1}, {60, 0}, {84, 0}, {88, -1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// One chunk of stereo 16-bit input is 2304 samples, 4608 bytes.
TEST_F(MP3OutTest, ChunksOfTheEncoderSize) {
    struct Case {
        std::uint32_t channels;
        std::size_t bytes;
        int doOutputs;
        std::uint32_t chunkBytes;
    };
    // Whole chunks are followed by one more call that finds nothing: 9216 bytes of stereo make two
    // chunks and three calls. With 100 bytes more, the third call takes the short rest and ends
    // the run, so the count is still three. Mono chunks are 1152 bytes, so 3456 bytes make three
    // chunks and four calls. The input hands out at most 1000 bytes at a time, so a stereo chunk
    // has to be gathered from at least five blocks.
    for (const Case c : {Case{2, 2 * 4608, 3, 4608}, Case{2, 2 * 4608 + 100, 3, 4608},
                         Case{2, 0, 1, 4608}, Case{1, 3 * 1152, 4, 1152}}) {
        TCountingMP3Out out;
        TPcmBytesIn input(16, c.channels, 44100, Bytes(c.bytes), kInputBlockBytes);
        out.SetInput(&input);
        out.SetFileName(file_);
        out.BlockingRun();
        EXPECT_EQ(out.doOutputs, c.doOutputs) << c.bytes;
        EXPECT_EQ(out.PCMBufferSize(), 0u);  // freed by Done
        EXPECT_FALSE(input.Busy());
        const Bytes mp3 = ReadFileBytes(file_);
        // The iterators below step back 128 bytes from the end, which is only valid when the file
        // has that many; hence the assertion that stops the test.
        ASSERT_GE(mp3.size(), 128u);
        EXPECT_EQ(std::string(mp3.end() - 128, mp3.end() - 125), "TAG");
    }
}

// No samples at all is a normal run and not an error: the file is still closed with its ID3v1
// block as the last 128 bytes.
TEST_F(MP3OutTest, EmptyInputGivesFlushedFramesAndTheTag) {
    TMP3Out out(nullptr);
    TPcmBytesIn input(16, 2, 44100, Bytes(), kInputBlockBytes);
    Run(out, input);
    const Bytes mp3 = ReadFileBytes(file_);
    ASSERT_GE(mp3.size(), 128u);
    EXPECT_EQ(std::string(mp3.end() - 128, mp3.end() - 125), "TAG");
}

struct TagCase {
    const char* name;
    std::string title;
    std::uint16_t year;
    std::string comment;
    // Field texts are given at full width with their zero bytes, because comparing two std::string
    // objects includes the length. The zeros are built with a count, since a literal would end at
    // the first one.
    std::string expectedTitle;  // the 30 bytes of the field
    std::string expectedYear;   // the 4 bytes of the field
};

void PrintTo(const TagCase& c, std::ostream* os) {
    *os << c.name;
}

class Id3v1BlockTest : public MP3OutTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(Id3v1BlockTest, EndsTheFile) {
    const TagCase& c = GetParam();
    TMP3Out out(nullptr);
    out.Id3v1Tags()->SetTitle(c.title);
    out.Id3v1Tags()->SetArtist("Artist");
    out.Id3v1Tags()->SetAlbum("Album");
    out.Id3v1Tags()->SetYear(c.year);
    out.Id3v1Tags()->SetComment(c.comment);
    // The track and the genre are set although the checks below expect neither in the block: the
    // comment takes the bytes 97 to 126 up to the end, and byte 127 is 0.
    out.Id3v1Tags()->SetTrack(7);
    out.Id3v1Tags()->SetGenre("Rock");
    TPcmBytesIn input(16, 2, 44100, Bytes(5000), kInputBlockBytes);
    Run(out, input);
    const Bytes mp3 = ReadFileBytes(file_);
    ASSERT_GE(mp3.size(), 128u);
    const std::string block(mp3.end() - 128, mp3.end());
    EXPECT_EQ(block.substr(0, 3), "TAG");
    EXPECT_EQ(block.substr(3, 30), c.expectedTitle);
    EXPECT_EQ(block.substr(33, 30), std::string("Artist") + std::string(24, '\0'));
    EXPECT_EQ(block.substr(63, 30), std::string("Album") + std::string(25, '\0'));
    // Only a year of four digits is written, as text. For 0, 999 and 10000 the four bytes stay
    // zero.
    EXPECT_EQ(block.substr(93, 4), c.expectedYear);
    // The comment takes all 30 bytes: no track number is written.
    std::string comment = c.comment.substr(0, 30);
    // Builds the expected field as the writer should: cut to 30 bytes, then filled with zeros. An
    // empty comment becomes 30 zeros.
    comment.resize(30, '\0');
    EXPECT_EQ(block.substr(97, 30), comment);
    EXPECT_EQ(block[127], '\0');  // genre
}

// Five characters more than the title field holds, so the first case must lose exactly the last
// five.
const std::string k35(35, 'x');
// The titles cover longer than, equal to and shorter than the field. The year 70000 does not fit
// in 16 bits and becomes 70000 - 65536 = 4464, which has four digits and is written. In the
// Latin-1 case the two UTF-8 bytes of the accented letter become the single byte E9, and the euro
// sign, which Latin-1 lacks, becomes a question mark: six bytes of text and 24 zeros.
INSTANTIATE_TEST_SUITE_P(Cases, Id3v1BlockTest,
                         ::testing::Values(TagCase{.name = "Title35IsCut",
                                                   .title = k35,
                                                   .year = 2010,
                                                   .comment = "",
                                                   .expectedTitle = std::string(30, 'x'),
                                                   .expectedYear = "2010"},
                                           TagCase{.name = "Title30Fills",
                                                   .title = std::string(30, 'y'),
                                                   .year = 2010,
                                                   .comment = "",
                                                   .expectedTitle = std::string(30, 'y'),
                                                   .expectedYear = "2010"},
                                           TagCase{.name = "Title3IsZeroFilled",
                                                   .title = "abc",
                                                   .year = 2010,
                                                   .comment = "",
                                                   .expectedTitle = "abc" + std::string(27, '\0'),
                                                   .expectedYear = "2010"},
                                           TagCase{.name = "YearZeroLeavesZeros",
                                                   .title = "t",
                                                   .year = 0,
                                                   .comment = "",
                                                   .expectedTitle = "t" + std::string(29, '\0'),
                                                   .expectedYear = std::string(4, '\0')},
                                           TagCase{.name = "ThreeDigitYearLeavesZeros",
                                                   .title = "t",
                                                   .year = 999,
                                                   .comment = "",
                                                   .expectedTitle = "t" + std::string(29, '\0'),
                                                   .expectedYear = std::string(4, '\0')},
                                           TagCase{.name = "FiveDigitYearLeavesZeros",
                                                   .title = "t",
                                                   .year = 10000,
                                                   .comment = "",
                                                   .expectedTitle = "t" + std::string(29, '\0'),
                                                   .expectedYear = std::string(4, '\0')},
                                           TagCase{.name = "YearKeepsLow16Bits",
                                                   .title = "t",
                                                   .year = static_cast<std::uint16_t>(70000),
                                                   .comment = "",
                                                   .expectedTitle = "t" + std::string(29, '\0'),
                                                   .expectedYear = "4464"},
                                           TagCase{.name = "CommentOf30",
                                                   .title = "t",
                                                   .year = 1999,
                                                   .comment = std::string(30, 'c'),
                                                   .expectedTitle = "t" + std::string(29, '\0'),
                                                   .expectedYear = "1999"},
                                           TagCase{
                                               .name = "Latin1Text",
                                               .title = "Caf\xc3\xa9 \xe2\x82\xac",
                                               .year = 1999,
                                               .comment = "",
                                               .expectedTitle = "Caf\xe9 ?" + std::string(24, '\0'),
                                               .expectedYear = "1999"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The block the output writes reads back through the tag object's own reader.
TEST_F(MP3OutTest, Id3v1BlockReadsBack) {
    TMP3Out out(nullptr);
    out.Id3v1Tags()->SetTitle("Title");
    out.Id3v1Tags()->SetArtist("Artist");
    out.Id3v1Tags()->SetYear(1987);
    TPcmBytesIn input(16, 1, 22050, Bytes(3000), kInputBlockBytes);
    Run(out, input);
    // A fresh object, so whatever it holds after the read came from the file and not from the
    // settings made above.
    TId3v1Tags tags;
    const Bytes mp3 = ReadFileBytes(file_);
    const std::string copy = dir_.File("copy.mp3");
    WriteFileBytes(copy, mp3);
    TAuFileStream stream(SystemToWide(copy), fmOpenRead);
    ASSERT_TRUE(tags.ReadFromFile(stream.Handle()));
    EXPECT_EQ(tags.Title(), "Title");
    EXPECT_EQ(tags.Artist(), "Artist");
    // The album was not set before the run. The zero bytes of its field must read back as an empty
    // string, not as 30 characters.
    EXPECT_EQ(tags.Album(), "");
    EXPECT_EQ(tags.Year(), 1987);
    EXPECT_EQ(tags.GenreId(), 0);
}

TEST_F(MP3OutTest, SettingTheTagObjectCopiesIt) {
    TMP3Out out(nullptr);
    TId3v1Tags given;
    given.SetTitle("Copied");
    out.SetId3v1Tags(&given);
    EXPECT_EQ(out.Id3v1Tags()->Title(), "Copied");
    // Only the contents are taken over. The output keeps its own tag object, so the one passed in
    // may be a local variable like this.
    EXPECT_NE(out.Id3v1Tags(), &given);
}

TEST_F(MP3OutTest, LinuxOnlyEncoderRefusalLeavesAnEmptyFileAndAnIdleInput) {
    TMP3Out out(nullptr);
    // This rate is 2147483648, which does not fit in a signed 32-bit number. The file is already
    // created when the encoder turns it down, which is why an empty file is left behind.
    TPcmBytesIn input(16, 2, 0x80000000u, Bytes(5000), kInputBlockBytes);
    out.SetInput(&input);
    out.SetFileName(file_);
    try {
        out.BlockingRun();
        // FAIL records the failure and returns from the test; it does not throw, so the handler
        // below does not swallow it.
        FAIL() << "no error";
    } catch (const EAuException& error) {
        EXPECT_STREQ(error.what(), "LAME Error: 2");
    }
    EXPECT_TRUE(std::filesystem::exists(file_));
    EXPECT_EQ(std::filesystem::file_size(file_), 0u);
    EXPECT_FALSE(input.Busy());
    EXPECT_FALSE(out.Busy());
    // The same two objects must be usable again after the failure. Only the rate is changed; the
    // input and the file name set before are still in place. More than 128 bytes means that the
    // file holds more than its closing tag.
    input.FormatRate = 44100;
    out.BlockingRun();
    EXPECT_GT(std::filesystem::file_size(file_), 128u);
}

TEST_F(MP3OutTest, MoreThanTwoChannelsAreRefused) {
    // Zero channels are refused in the same way as too many. Six are refused here because
    // downmixing is off; the "Downmix" case below accepts them with it on.
    for (const std::uint32_t channels : {0u, 3u, 6u}) {
        TMP3Out out(nullptr);
        TPcmBytesIn input(16, channels, 44100, Bytes(6000), kInputBlockBytes);
        out.SetInput(&input);
        out.SetFileName(file_);
        try {
            out.BlockingRun();
            FAIL() << "no error";
        } catch (const EAuException& error) {
            EXPECT_EQ(std::string(error.what()),
                      "The MP3 encoder takes one or two channels; the input has " +
                          std::to_string(channels));
        }
        // The output file is created before the channels are checked, so a refusal leaves it with
        // no bytes, not even the tag.
        EXPECT_EQ(std::filesystem::file_size(file_), 0u);
        EXPECT_FALSE(input.Busy());
        EXPECT_FALSE(out.Busy());
    }
}

TEST_F(MP3OutTest, NoFileName) {
    TMP3Out out(nullptr);
    // The file name is left out, so the run fails even though the input is valid. The input must
    // not be left busy by that.
    TPcmBytesIn input(16, 2, 44100, Bytes(10), kInputBlockBytes);
    out.SetInput(&input);
    try {
        out.BlockingRun();
        FAIL() << "no error";
    } catch (const EAuException& error) {
        EXPECT_STREQ(error.what(), "File name is not assigned.");
    }
    EXPECT_FALSE(input.Busy());
}

TEST_F(MP3OutTest, FileThatCannotBeCreated) {
    TMP3Out out(nullptr);
    TPcmBytesIn input(16, 2, 44100, Bytes(10), kInputBlockBytes);
    out.SetInput(&input);
    // The directory "missing" does not exist, and the output does not create it. The input has to
    // be idle after this failure as well.
    out.SetFileName(dir_.File("missing/out.mp3"));
    EXPECT_THROW(out.BlockingRun(), EAuException);
    EXPECT_FALSE(input.Busy());
}

// Every width reaches the encoder as the same 16-bit samples, so the files
// are identical to the one made from the 16-bit samples themselves.
TEST_F(MP3OutTest, EveryWidthEncodesLikeItsSixteenBitSamples) {
    const Bytes samples16 = SweepSamples16(2, 44100, 10000);
    // Each call uses a new output object but the same file. The contents are read back before
    // returning, so the next call can overwrite it.
    auto encode = [&](std::uint32_t bits, const Bytes& data) {
        TMP3Out out(nullptr);
        TPcmBytesIn input(bits, 2, 44100, data, kInputBlockBytes);
        Run(out, input);
        return ReadFileBytes(file_);
    };
    Bytes as8, as24, as32;
    // Walks over the samples as pairs of low and high byte. For the 24-bit copy the added byte
    // 0x7F is just under half of a 16-bit step; one more, 0x80, would already round up. For the
    // 8-bit copy, flipping the top bit moves the middle from 0 to 128: a high byte of 0xFF, which
    // is -1, becomes 127.
    for (std::size_t i = 0; i + 1 < samples16.size(); i += 2) {
        const std::uint8_t low = samples16[i], high = samples16[i + 1];
        as24.insert(as24.end(), {0x7F, low, high});             // rounds down to the same
        as32.insert(as32.end(), {0x00, 0x80, low, high});       // exactly half: rounds up
        as8.push_back(static_cast<std::uint8_t>(high ^ 0x80));  // the high byte, recentred
    }
    const Bytes reference = encode(16, samples16);
    EXPECT_EQ(encode(24, as24), reference);
    Bytes rounded16;  // as32 rounds every sample up by one step
    for (std::size_t i = 0; i + 1 < samples16.size(); i += 2) {
        // The cast back to 16 bits restores the sign: the bytes FF FF first give 65535 and then
        // -1, so that adding one yields 0.
        const auto s = static_cast<std::int16_t>(samples16[i] | (samples16[i + 1] << 8));
        // The sum is an int, so 32767 + 1 does not wrap. It is held at 32767, because the
        // conversion saturates there too.
        AppendLE16(rounded16, static_cast<std::uint16_t>(std::min(s + 1, 32767)));
    }
    EXPECT_EQ(encode(32, as32), encode(16, rounded16));
    Bytes truncated16;  // as8 keeps only the high byte
    for (std::size_t i = 0; i + 1 < samples16.size(); i += 2) {
        // The low byte is lost in the 8-bit form, and widening it again fills in zero, so the
        // reference needs a zero there as well.
        truncated16.push_back(0);
        truncated16.push_back(samples16[i + 1]);
    }
    EXPECT_EQ(encode(8, as8), encode(16, truncated16));
}

TEST(EncoderSamples, ConversionTable) {
    struct Case {
        const char* name;
        Bytes input;
        unsigned width;
        bool downmix;
        std::vector<std::int16_t> expected;
    };
    // An 8-bit value is taken from its middle of 128 and scaled by 256: 1 gives -127 * 256 =
    // -32512. Wider samples round to the nearest step, so 0x123480 gives 0x1235 but 0x12347F gives
    // 0x1234, and 0x7FFFFF, which would round to 32768, is held at 32767. The downmix is the mean
    // of a pair, (16 + 32) / 2 = 24 or 0x18; two samples of 32767 show that the sum must be formed
    // in more than 16 bits.
    const Case cases[] = {
        {"8-bit", {0, 128, 255, 1}, 1, false, {-32768, 0, 32512, -32512}},
        {"16-bit", {0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80}, 2, false, {0x1234, -1, -32768}},
        {"24-bit rounds",
         {0x80, 0x34, 0x12, 0x7F, 0x34, 0x12, 0x80, 0xFF, 0xFF},
         3,
         false,
         {0x1235, 0x1234, 0}},
        {"24-bit saturates", {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80}, 3, false, {32767, -32768}},
        {"32-bit rounds",
         {0x00, 0x80, 0x34, 0x12, 0xFF, 0x7F, 0x34, 0x12},
         4,
         false,
         {0x1235, 0x1234}},
        {"32-bit saturates", {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0x80}, 4, false, {32767, -32768}},
        {"partial sample dropped", {1, 2, 3}, 2, false, {0x0201}},
        {"downmix", {0x10, 0x00, 0x20, 0x00, 0xFF, 0x7F, 0xFF, 0x7F}, 2, true, {0x18, 32767}},
        {"downmix drops a lone sample", {0x10, 0x00, 0x20, 0x00, 0x30, 0x00}, 2, true, {0x18}},
    };
    for (const Case& c : cases) {
        // The buffer is larger than any result here and filled with 99, so a count that is too
        // high brings a 99 into the comparison.
        std::vector<std::int16_t> output(8, 99);
        const std::size_t count = ToEncoderSamples(c.input, c.width, c.downmix, output);
        output.resize(count);
        EXPECT_EQ(output, c.expected) << c.name;
    }
    std::vector<std::int16_t> small(1);
    // Two samples do not fit into a buffer of one. The function then converts nothing and returns
    // 0, not a shortened result.
    EXPECT_EQ(ToEncoderSamples(Bytes{1, 2, 3, 4}, 2, false, small), 0u);
    // Five bytes of width 5 would be one sample and would fit, so the 0 here comes from the
    // unsupported width alone.
    EXPECT_EQ(ToEncoderSamples(Bytes{1, 2, 3, 4, 5}, 5, false, small), 0u);
}

// A mono mode on a stereo input encodes the mean of the two channels, the
// same file as the mono input of that mean.
TEST_F(MP3OutTest, MonoModeOnStereoInputEncodesTheDownmix) {
    const Bytes mono = SweepSamples16(1, 44100, 8000);
    Bytes stereo;
    // Both channels get the same sample. Their mean is exactly that sample, with no rounding,
    // which is what allows the two files to be compared byte for byte.
    for (std::size_t i = 0; i + 1 < mono.size(); i += 2)
        stereo.insert(stereo.end(), {mono[i], mono[i + 1], mono[i], mono[i + 1]});
    auto encode = [&](std::uint32_t channels, const Bytes& data) {
        TMP3Out out(nullptr);
        out.SetMode(mmMono);
        TPcmBytesIn input(16, channels, 44100, data, kInputBlockBytes);
        Run(out, input);
        const std::int32_t mode = out.EncoderConfig().Mode;  // a copy: the record is packed
        EXPECT_EQ(mode, BE_MODE_MONO);
        return ReadFileBytes(file_);
    };
    const Bytes fromMono = encode(1, mono);
    EXPECT_EQ(encode(2, stereo), fromMono);
    ASSERT_GE(fromMono.size(), 4u);
    // The top two bits of the fourth header byte are the channel mode. The file must begin
    // directly with a frame for this index to be right, which holds as no leading tag is asked
    // for.
    EXPECT_EQ(fromMono[3] >> 6, 3);  // single channel
}

// Variable bit rate: the encoder's header frame is put into the first frame
// of the closed file.
TEST_F(MP3OutTest, VariableBitRateGetsItsHeaderFrame) {
    TMP3Out out(nullptr);
    out.SetEnableVBR(true);
    out.SetVBRQuality(mp3ql4);
    TPcmBytesIn input(16, 2, 44100, SweepSamples16(2, 44100, 44100), kInputBlockBytes);
    Run(out, input);
    const Bytes mp3 = ReadFileBytes(file_);
    ASSERT_GT(mp3.size(), 400u);
    // Limits the search to the start of the file, so that the same four letters further on cannot
    // satisfy the check. The assertion above guarantees that there are 400 bytes.
    const std::string firstFrame(mp3.begin(), mp3.begin() + 400);
    EXPECT_NE(firstFrame.find("Xing"), std::string::npos);
    EXPECT_EQ(std::string(mp3.end() - 128, mp3.end() - 125), "TAG");
}

// The whole list is compared, so adding, removing or reordering a published property breaks the
// test. Id3v2Tags and APEv2Tags have accessors but are not in the list.
TEST_F(MP3OutTest, PublishedPropertiesInOrder) {
    TMP3Out out(nullptr);
    std::vector<std::string> names;
    for (const TPropInfo* info : GetPropList(out)) names.push_back(info->Name);
    const std::vector<std::string> expected{
        "Name",       "Tag",       "BitRate",        "Id3v1Tags",          "Mode",
        "CRC",        "Copyright", "Original",       "EnableBitReservoir", "StrinctISO",
        "VBRQuality", "EnableVBR", "AverageBitrate", "MaximumBitrate",     "Threads"};
    EXPECT_EQ(names, expected);
    // The name is looked up without regard to case: "bitrate" finds BitRate.
    const TPropInfo* bitRate = FindPropInfo(out, "bitrate");
    ASSERT_NE(bitRate, nullptr);
    EXPECT_EQ(bitRate->GetOrd(out), mbr128);
    // Writes by way of the property must arrive in the object itself, as the accessor shows.
    // Booleans travel as the numbers 0 and 1.
    bitRate->SetOrd(out, mbr320);
    EXPECT_EQ(out.BitRate(), mbr320);
    const TPropInfo* original = FindPropInfo(out, "Original");
    EXPECT_EQ(original->GetOrd(out), 1);
    original->SetOrd(out, 0);
    EXPECT_FALSE(out.Original());
    EXPECT_EQ(FindPropInfo(out, "Id3v1Tags")->GetObject(out), out.Id3v1Tags());
}

}  // namespace

namespace {

// The first frame header after an ID3v2 tag, if any.
std::optional<TMp3FrameHeader> FirstFrame(const Bytes& mp3) {
    std::size_t at = 0;
    // The tag length is stored as four groups of seven bits and does not include the ten header
    // bytes. The bytes 00 00 02 01 mean 2 * 128 + 1 = 257, so the first frame is at 267. The size
    // is tested first, because short files would otherwise be read past their end.
    if (mp3.size() >= 10 && mp3[0] == 'I' && mp3[1] == 'D' && mp3[2] == '3')
        at = 10 + ((std::size_t{mp3[6]} << 21) | (mp3[7] << 14) | (mp3[8] << 7) | mp3[9]);
    // A frame header takes four bytes. This also catches a tag length that points beyond the file,
    // before subspan is called with it.
    if (mp3.size() < at + 4)
        return std::nullopt;
    return ParseMp3FrameHeader(std::span(mp3).subspan(at));
}

struct EncodingChoiceCase {
    const char* name;
    std::uint32_t channels;
    std::uint32_t rate;
    void (*setUp)(TMP3Out&);
    // What the record and the first frame then hold.
    std::uint32_t bitrate, resampleRate, lowpass;
    // When a quality is chosen, the high byte is the complement of the low one: 9 gives 0xF609. So
    // a chosen quality of 0 is 0xFF00 and differs from the plain 0 that stands when none was set.
    std::uint16_t quality;
    std::uint32_t frameRate, frameChannels, frameKbps;
};

void PrintTo(const EncodingChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class EncodingChoiceTest : public MP3OutTest,
                           public ::testing::WithParamInterface<EncodingChoiceCase> {};

TEST_P(EncodingChoiceTest, ReachTheRecordAndTheStream) {
    const EncodingChoiceCase& c = GetParam();
    TMP3Out out(nullptr);
    c.setUp(out);
    TPcmBytesIn input(16, c.channels, c.rate, SineSamples16(c.channels, c.rate, c.rate / 4),
                      kInputBlockBytes);
    Run(out, input);
    // Copied out of the packed record, whose fields cannot be bound to references.
    const TBEConfig& config = out.EncoderConfig();
    const std::uint32_t bitrate = config.Bitrate;
    const std::uint32_t resampleRate = config.ReSampleRate;
    const std::uint32_t lowpass = config.LowpassHz;
    const std::uint16_t quality = config.Quality;
    EXPECT_EQ(bitrate, c.bitrate);
    EXPECT_EQ(resampleRate, c.resampleRate);
    EXPECT_EQ(lowpass, c.lowpass);
    EXPECT_EQ(quality, c.quality);
    // The record shows what was asked for and the frame shows what the encoder made of it, and the
    // two can differ: in "ExactRateWinsOverBitRate" the record has no resample rate, yet the 48000
    // Hz input comes out at 44100 Hz.
    const auto frame = FirstFrame(ReadFileBytes(file_));
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->SampleRate, c.frameRate);
    EXPECT_EQ(frame->Channels, c.frameChannels);
    EXPECT_EQ(frame->BitRateKbps, c.frameKbps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodingChoiceTest,
    ::testing::Values(
        EncodingChoiceCase{"ExactRate224", 2, 44100,
                           [](TMP3Out& o) { o.SetExactBitRateKbps(224); }, 224, 0, 0, 0, 44100, 2,
                           224},
        EncodingChoiceCase{"ExactRateWinsOverBitRate", 2, 48000,
                           [](TMP3Out& o) {
                               o.SetBitRate(mbr96);
                               // Both rates are set and only 112 may reach the record; the 96 from
                               // the enumeration has to give way.
                               o.SetExactBitRateKbps(112);
                           },
                           112, 0, 0, 0, 44100, 2, 112},  // the encoder's choice of rate
        EncodingChoiceCase{"Mpeg2Rate8", 1, 8000, [](TMP3Out& o) { o.SetExactBitRateKbps(8); },
                           8, 0, 0, 0, 8000, 1, 8},
        EncodingChoiceCase{"Mpeg2Rate144", 2, 22050,
                           [](TMP3Out& o) { o.SetExactBitRateKbps(144); }, 144, 0, 0, 0, 22050,
                           2, 144},
        EncodingChoiceCase{"Quality0", 2, 44100, [](TMP3Out& o) { o.SetQuality(0); }, 128, 0, 0,
                           0xFF00, 44100, 2, 128},
        EncodingChoiceCase{"Quality9", 2, 44100, [](TMP3Out& o) { o.SetQuality(9); }, 128, 0, 0,
                           0xF609, 44100, 2, 128},
        EncodingChoiceCase{"Resample", 2, 44100,
                           [](TMP3Out& o) {
                               o.SetOutputSampleRate(32000);
                               o.SetExactBitRateKbps(320);
                           },
                           320, 32000, 0, 0, 32000, 2, 320},
        EncodingChoiceCase{"ResampleToMpeg2", 2, 44100,
                           [](TMP3Out& o) {
                               o.SetOutputSampleRate(16000);
                               o.SetExactBitRateKbps(24);
                           },
                           24, 16000, 0, 0, 16000, 2, 24},
        // The encoder would lower the rate for a low lowpass; the input's is kept.
        EncodingChoiceCase{"Lowpass", 2, 44100, [](TMP3Out& o) { o.SetLowpassHz(5000); }, 128,
                           44100, 5000, 0, 44100, 2, 128},
        EncodingChoiceCase{"Mono", 2, 44100, [](TMP3Out& o) { o.SetMode(mmMono); }, 128, 0, 0, 0,
                           44100, 1, 128},
        EncodingChoiceCase{"Downmix", 6, 48000, [](TMP3Out& o) { o.SetDownmixToStereo(true); },
                           128, 0, 0, 0, 48000, 2, 128},
        EncodingChoiceCase{"DownmixToMono", 8, 48000,
                           [](TMP3Out& o) {
                               // Eight channels need both settings: the first makes an input of
                               // more than two channels acceptable, and the mono mode then brings
                               // the stream down to one.
                               o.SetDownmixToStereo(true);
                               o.SetMode(mmMono);
                           },
                           128, 0, 0, 0, 48000, 1, 128}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    std::uint32_t rate;
    void (*setUp)(TMP3Out&);
    std::string message;
};

TEST_F(MP3OutTest, ChoicesTheStreamCannotHaveAreRefused) {
    // An exact rate is checked against what the stream's sample rate allows, while a rate from the
    // enumeration is not: "Rate144Unchanged" above runs at 32000 Hz with 144 and without an error.
    // The message names the rates that would be accepted, so a change to those lists has to be
    // repeated here.
    const RefusalCase cases[] = {
        {44100, [](TMP3Out& o) { o.SetExactBitRateKbps(144); },
         "MPEG-1 at 44100 Hz has no bit rate of 144 kbit/s; its rates are 32, 40, 48, 56, 64, "
         "80, 96, 112, 128, 160, 192, 224, 256, 320 kbit/s"},
        {22050, [](TMP3Out& o) { o.SetExactBitRateKbps(192); },
         "MPEG-2 at 22050 Hz has no bit rate of 192 kbit/s; its rates are 8, 16, 24, 32, 40, "
         "48, 56, 64, 80, 96, 112, 128, 144, 160 kbit/s"},
        {44100,
         [](TMP3Out& o) {
             // The output rate decides, not that of the input. 256 kbit/s would be valid at the
             // input's 44100 Hz, but not at the 11025 Hz asked for.
             o.SetOutputSampleRate(11025);
             o.SetExactBitRateKbps(256);
         },
         "MPEG-2 at 11025 Hz has no bit rate of 256 kbit/s; its rates are 8, 16, 24, 32, 40, "
         "48, 56, 64, 80, 96, 112, 128, 144, 160 kbit/s"},
        {44100, [](TMP3Out& o) { o.SetOutputSampleRate(44000); },
         "An MP3 cannot have a sample rate of 44000 Hz; its rates are 8000, 11025, 12000, "
         "16000, 22050, 24000, 32000, 44100, 48000 Hz"},
    };
    for (const RefusalCase& c : cases) {
        TMP3Out out(nullptr);
        c.setUp(out);
        TPcmBytesIn input(16, 2, c.rate, Bytes(6000), kInputBlockBytes);
        out.SetInput(&input);
        out.SetFileName(file_);
        try {
            out.BlockingRun();
            FAIL() << "no error for " << c.message;
        } catch (const EAuException& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_EQ(std::filesystem::file_size(file_), 0u);
        EXPECT_FALSE(input.Busy());
        EXPECT_FALSE(out.Busy());
    }
}

TEST_F(MP3OutTest, ChannelsWithoutALayoutAreRefusedAsTooMany) {
    for (const std::uint32_t channels : {3u, 9u}) {
        TMP3Out out(nullptr);
        // Three channels are tried without the downmix and nine with it, so the second refusal
        // shows that turning the downmix on does not admit every channel count. Handlers for
        // EAuException still catch this type, as the earlier test with three channels does.
        out.SetDownmixToStereo(channels == 9);
        TPcmBytesIn input(16, channels, 44100, Bytes(6000), kInputBlockBytes);
        out.SetInput(&input);
        out.SetFileName(file_);
        EXPECT_THROW(out.BlockingRun(), EMp3ChannelCount) << channels;
        EXPECT_FALSE(input.Busy());
    }
}

// The measured gain reaches the tag at the start of the file, which keeps its
// length, and the information frame; a silent input gets neither value.
TEST_F(MP3OutTest, ReplayGainIsWrittenWhenTheRunEnds) {
    const std::uint32_t rate = 44100;
    const Bytes sine = SineSamples16(2, rate, rate * 3, 0.1);
    for (const bool silent : {false, true}) {
        TMP3Out out(nullptr);
        out.SetWriteReplayGain(true);
        out.SetWriteInfoFrame(true);
        // The silent input has the same length as the sine, so the level is the only difference
        // between the two passes.
        TPcmBytesIn input(16, 2, rate, silent ? Bytes(sine.size(), 0) : sine, kInputBlockBytes);
        Run(out, input);
        const Bytes mp3 = ReadFileBytes(file_);
        ASSERT_GT(mp3.size(), 10u);
        ASSERT_EQ(std::string(mp3.begin(), mp3.begin() + 3), "ID3");
        const std::string text(mp3.begin(), mp3.end());
        // Stops the test on a mismatch, because the value is dereferenced below. The silent pass
        // leaves the loop before that point, having none.
        ASSERT_EQ(out.MeasuredReplayGain().has_value(), !silent);
        if (silent) {
            EXPECT_EQ(text.find("REPLAYGAIN"), std::string::npos);
            continue;
        }
        const TReplayGain gain = *out.MeasuredReplayGain();
        EXPECT_GT(gain.GainDb, 0);
        EXPECT_NEAR(gain.Peak, 0.1, 0.002);
        // In the tag, a zero byte separates the name from its value. It is added as a counted
        // string, since appending a literal would stop before it.
        EXPECT_NE(
            text.find("REPLAYGAIN_TRACK_GAIN" + std::string(1, '\0') + ReplayGainText(gain.GainDb)),
            std::string::npos);
        EXPECT_NE(
            text.find("REPLAYGAIN_TRACK_PEAK" + std::string(1, '\0') + ReplayPeakText(gain.Peak)),
            std::string::npos);
        // FirstFrame jumps by the length given in the tag, so finding a valid header there shows
        // that writing the gain at the end of the run did not shift the frames.
        const auto frame = FirstFrame(mp3);
        ASSERT_TRUE(frame.has_value());
        const std::size_t info = text.find("Info");
        ASSERT_NE(info, std::string::npos);
        // The gain is stored high byte first, in tenths of a decibel: 6.3 dB would be 63, placed
        // in the low bits that 0x2C00 leaves clear. The comparison is only right for a gain above
        // zero, which the check further up establishes.
        const int radio = (mp3[info + 135] << 8) | mp3[info + 136];
        EXPECT_EQ(radio, 0x2C00 | static_cast<int>(std::lround(gain.GainDb * 10)));
    }
}

}  // namespace
