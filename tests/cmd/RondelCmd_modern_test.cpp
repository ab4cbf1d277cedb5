// Conversions with the long options, checked against third-party tools:
// mutagen reads the ID3v2 tag, mpg123 and ffmpeg decode the stream, and the
// lame frontend encodes the same PCM for comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "audio/mp3/Mp3Frames.h"
#include "helpers/AudioCompare.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";  // Debian's, which has python3-mutagen
constexpr std::size_t kId3v1Bytes = 128;

bool ToolsAvailable() {
    for (const char* tool : {"ffmpeg", "ffprobe", "mpg123", "lame", kPython})
        if (!ToolAvailable(tool))
            return false;
    return true;
}

// The ID3v2 tag alone (not the ID3v1 block) as mutagen reads it: the version,
// then title, artist, album and recording time, one a line.
std::string MutagenId3v2(const std::string& path) {
    const char* script =
        "import sys\n"
        "from mutagen.id3 import ID3\n"
        "t = ID3(sys.argv[1], load_v1=False)\n"
        "print('.'.join(str(v) for v in t.version))\n"
        "for key in ('TIT2', 'TPE1', 'TALB', 'TDRC'):\n"
        "    print(t[key].text[0] if key in t else '')\n";
    const auto result = RunProcess({kPython, "-c", script, path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// The length of the ID3v2 tag that starts the bytes; 0 when there is none.
std::size_t Id3v2Length(const Bytes& mp3) {
    if (mp3.size() < 10 || mp3[0] != 'I' || mp3[1] != 'D' || mp3[2] != '3')
        return 0;
    std::size_t size = 0;
    for (int i = 6; i < 10; ++i) size = (size << 7) | (mp3[i] & 0x7F);
    return 10 + size;
}

// The fields of a LAME information frame ("Info" or "Xing") that decoders use
// for gapless playback, from the first frame after any ID3v2 tag.
struct InfoFields {
    std::string id;
    std::uint32_t frames = 0, bytes = 0, delay = 0, padding = 0;
    bool operator==(const InfoFields&) const = default;
};

std::ostream& operator<<(std::ostream& os, const InfoFields& f) {
    return os << f.id << " frames " << f.frames << " bytes " << f.bytes << " delay " << f.delay
              << " padding " << f.padding;
}

std::uint32_t BigEndian32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

std::optional<InfoFields> ReadInfoFrame(const Bytes& mp3) {
    const std::size_t start = Id3v2Length(mp3);
    // The identifier follows the 4-byte header and 9, 17 or 32 bytes of side information.
    for (const std::size_t side : {9u, 17u, 32u}) {
        const std::size_t at = start + 4 + side;
        if (mp3.size() < at + 156)
            continue;
        const std::string id(mp3.begin() + at, mp3.begin() + at + 4);
        if (id != "Info" && id != "Xing")
            continue;
        InfoFields fields;
        fields.id = id;
        fields.frames = BigEndian32(mp3, at + 8);
        fields.bytes = BigEndian32(mp3, at + 12);
        const std::size_t delayPadding = at + 141;
        fields.delay = (mp3[delayPadding] << 4) | (mp3[delayPadding + 1] >> 4);
        fields.padding = ((mp3[delayPadding + 1] & 0x0F) << 8) | mp3[delayPadding + 2];
        return fields;
    }
    return std::nullopt;
}

// Signed 16-bit samples (all channels) that ffmpeg decodes from the file.
std::size_t FfmpegDecodedSamples(const std::string& path) {
    const auto result = RunProcess(
        {"/usr/bin/env", "ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out.size() / 2;
}

class ModernTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ToolsAvailable())
            GTEST_SKIP() << "ffmpeg, ffprobe, mpg123, lame or mutagen missing";
        std::filesystem::create_directory(dir_.File("home"));
        input_ = dir_.File("in.wav");
        WriteFileBytes(input_, MakeSweepWav(2, 44100, 44100));
    }
    // Converts with the parameters after the input and the output; the bytes.
    Bytes Convert(const std::string& output, const std::vector<std::string>& parameters,
                  const std::map<std::string, std::string>& env = {}) {
        std::vector<std::string> all{input_, "-O" + dir_.File(output)};
        all.insert(all.end(), parameters.begin(), parameters.end());
        RunOptions options;
        options.env = env;
        const auto result = RunRondelCmd(all, dir_.File("home"), options);
        EXPECT_EQ(result.exitCode, 0) << result.out;
        EXPECT_EQ(result.err, "");
        return ReadFileBytes(dir_.File(output));
    }

    TempDir dir_;
    std::string input_;
};

// Text that ID3v1 cannot hold (a character outside ISO-8859-1, more than 30
// bytes) is kept whole in an ID3v2.4 tag in front; the frames and the ID3v1
// block behind it are what they are without it.
TEST_F(ModernTest, TextTooWideForId3v1GetsAnId3v2Tag) {
    const std::string title = "Caf\xc3\xa9 \xe2\x80\x94 \xce\xa9mega";  // Café — Ωmega
    const std::string album(48, 'a');
    // Plain ASCII that fits: no ID3v2 tag (text beyond ASCII always gets one).
    const Bytes plain = Convert("plain.mp3", {"-TCafe", "-L" + album.substr(0, 30)});
    EXPECT_EQ(Id3v2Length(plain), 0u);

    const Bytes wide = Convert("wide.mp3", {"-T" + title, "-L" + album, "-AArtist", "-Y1999"});
    const std::size_t tagLength = Id3v2Length(wide);
    ASSERT_GT(tagLength, 0u);
    EXPECT_EQ(tagLength % 16, 0u);
    EXPECT_EQ(MutagenId3v2(dir_.File("wide.mp3")),
              "2.4.0\n" + title + "\nArtist\n" + album + "\n1999\n");
    // The frames are the plain run's; the ID3v1 block holds what it can.
    ASSERT_EQ(wide.size() - tagLength, plain.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end() - kId3v1Bytes, wide.begin() + tagLength));
    const std::string block(wide.end() - kId3v1Bytes, wide.end());
    EXPECT_EQ(block.substr(3, 30), "Caf\xe9 ? ?mega" + std::string(18, '\0'));
    EXPECT_EQ(block.substr(63, 30), album.substr(0, 30));
}

// --id3v2 writes the tag for text that fits as well; the rest of the file is
// byte for byte the run without it.
TEST_F(ModernTest, Id3v2OptionAlwaysWritesTheTag) {
    const std::vector<std::string> tags{"-TTitle", "-AArtist", "-LAlbum"};
    const Bytes plain = Convert("plain.mp3", tags);
    std::vector<std::string> withOption = tags;
    withOption.push_back("--id3v2");
    const Bytes tagged = Convert("tagged.mp3", withOption);
    const std::size_t tagLength = Id3v2Length(tagged);
    ASSERT_GT(tagLength, 0u);
    EXPECT_TRUE(Bytes(tagged.begin() + static_cast<std::ptrdiff_t>(tagLength), tagged.end()) ==
                plain);
    EXPECT_EQ(MutagenId3v2(dir_.File("tagged.mp3")), "2.4.0\nTitle\nArtist\nAlbum\n2010\n");
}

// The channel mode of every frame after the ID3v2 tag: 0 stereo, 1 joint
// stereo, 2 dual channel, 3 mono; nothing when the bytes are not frames.
std::optional<std::vector<int>> FrameModes(const Bytes& mp3) {
    const std::size_t start = Id3v2Length(mp3);
    const auto frames =
        SplitMp3Frames(std::span(mp3).subspan(start, mp3.size() - start - kId3v1Bytes));
    if (!frames)
        return std::nullopt;
    std::vector<int> modes;
    for (const TMp3FrameSpan& frame : *frames) modes.push_back(mp3[start + frame.Offset + 3] >> 6);
    return modes;
}

// Joint stereo on one stream and on several workers: every frame says so, the
// workers agree byte for byte, and the result is as good as the lame
// frontend's joint stereo without bit reservoir.
TEST_F(ModernTest, JointStereoOnEveryCore) {
    const std::uint32_t rate = 44100;
    const Samples16 source = MusicLikeSamples16(2, rate, rate * 12);
    WriteFileBytes(input_, WavBuilder().Format(WavFormat{}).Data(SampleBytes(source)).Build());
    const Pcm16 reference{2, rate, source};
    const auto lame = RunProcess({"/usr/bin/env", "lame", "--quiet", "-b", "128", "-m", "j",
                                  "--nores", input_, dir_.File("lame.mp3")});
    ASSERT_EQ(lame.exitCode, 0) << lame.err;
    const double lameSnr = Mp3SnrDb(dir_.File("lame.mp3"), reference);
    Bytes joined;
    for (const char* workers : {"1", "2", "8"}) {
        const std::string output = std::string("joint") + workers + ".mp3";
        const Bytes mp3 = Convert(output, {"--joint"}, {{"RONDEL_THREADS", workers}});
        const auto modes = FrameModes(mp3);
        ASSERT_TRUE(modes) << workers;
        EXPECT_EQ(std::count(modes->begin(), modes->end(), 1),
                  static_cast<std::ptrdiff_t>(modes->size()))
            << workers;
        const double snr = Mp3SnrDb(dir_.File(output), reference);
        std::cout << "[ SNR      ] joint, " << workers << " workers: RondelCmd " << snr
                  << " dB, lame -m j --nores " << lameSnr << " dB\n";
        EXPECT_NEAR(snr, lameSnr, 0.1) << workers;
        if (std::string(workers) == "2") {
            joined = mp3;
        } else if (!joined.empty()) {
            EXPECT_TRUE(mp3 == joined);
        }
    }
}

// A variable bit rate of the given quality on one stream, whatever the worker
// count, with the encoder's own header behind an ID3v2 tag: as long and as
// good as lame -V at the same quality, and gapless.
TEST_F(ModernTest, VariableBitRateLikeLame) {
    const std::uint32_t rate = 44100;
    const Samples16 source = MusicLikeSamples16(2, rate, rate * 5 + 77);
    WriteFileBytes(input_, WavBuilder().Format(WavFormat{}).Data(SampleBytes(source)).Build());
    const Pcm16 reference{2, rate, source};
    const auto lame =
        RunProcess({"/usr/bin/env", "lame", "--quiet", "-V", "2", input_, dir_.File("lame.mp3")});
    ASSERT_EQ(lame.exitCode, 0) << lame.err;

    const Bytes one =
        Convert("vbr1.mp3", {"--vbr=2", "-B320", "--id3v2"}, {{"RONDEL_THREADS", "1"}});
    const Bytes eight = Convert("vbr8.mp3", {"--vbr=2", "--id3v2"}, {{"RONDEL_THREADS", "8"}});
    EXPECT_TRUE(one == eight);
    const auto info = ReadInfoFrame(one);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->id, "Xing");
    const auto lameInfo = ReadInfoFrame(ReadFileBytes(dir_.File("lame.mp3")));
    ASSERT_TRUE(lameInfo);
    EXPECT_NEAR(static_cast<double>(info->frames), static_cast<double>(lameInfo->frames), 1.0);
    const DecodedMp3 decoded = DecodeWithMpg123(dir_.File("vbr1.mp3"));
    EXPECT_TRUE(decoded.clean) << decoded.diagnostics;
    EXPECT_EQ(decoded.samples.size(), source.size());
    const double snr = Mp3SnrDb(dir_.File("vbr1.mp3"), reference);
    const double lameSnr = Mp3SnrDb(dir_.File("lame.mp3"), reference);
    std::cout << "[ SNR      ] --vbr=2: RondelCmd " << snr << " dB, lame -V 2 " << lameSnr
              << " dB\n";
    EXPECT_NEAR(snr, lameSnr, 0.5);
    EXPECT_EQ(MutagenId3v2(dir_.File("vbr1.mp3")), "2.4.0\n\n\n\n2010\n");
}

void Ffmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/usr/bin/env", "ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = RunProcess(argv);
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

// The ID3v1 block's title, artist, album, year and comment, zero bytes cut off.
std::vector<std::string> Id3v1Fields(const Bytes& mp3) {
    const std::string block(mp3.end() - kId3v1Bytes, mp3.end());
    std::vector<std::string> fields;
    for (const auto& [at, size] : {std::pair{3, 30}, {33, 30}, {63, 30}, {93, 4}, {97, 30}}) {
        const std::string field = block.substr(at, size);
        fields.push_back(field.substr(0, field.find('\0')));
    }
    return fields;
}

// --copy-tags takes the tags ffmpeg writes into a WAV file (an INFO chunk; a
// bext chunk on request); a field given on the command line wins, and the
// echo lines stay as typed.
TEST_F(ModernTest, CopyTagsFromWhatFfmpegWrites) {
    const std::string title = "Caf\xc3\xa9 \xe2\x80\x94 \xce\xa9mega";
    const std::string info = dir_.File("info.wav");
    Ffmpeg({"-i", input_, "-metadata", "title=" + title, "-metadata", "artist=Artiste", "-metadata",
            "album=An Album", "-metadata", "date=2003", "-metadata", "comment=A comment",
            "-metadata", "genre=Jazz", "-metadata", "track=7", info});
    input_ = info;
    const Bytes copied = Convert("info.mp3", {"--copy-tags"});
    EXPECT_EQ(MutagenId3v2(dir_.File("info.mp3")),
              "2.4.0\n" + title + "\nArtiste\nAn Album\n2003\n");
    EXPECT_EQ(Id3v1Fields(copied), (std::vector<std::string>{"Caf\xe9 ? ?mega", "Artiste",
                                                             "An Album", "2003", "A comment"}));
    const auto extra =
        RunProcess({kPython, "-c",
                    "import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1], load_v1=False)\n"
                    "print(t['TCON'].text[0], t['TRCK'].text[0], t.getall('COMM')[0].text[0])",
                    dir_.File("info.mp3")});
    EXPECT_EQ(extra.out, "Jazz 7 A comment\n");
    // The block with a track number: zero, the track, then the genre id (8: Jazz).
    EXPECT_EQ(Bytes(copied.end() - 3, copied.end()), (Bytes{0, 7, 8}));

    // With fields of the command line that fit, the block holds everything,
    // genre and track included: no ID3v2 tag is needed.
    const Bytes mine = Convert("mine.mp3", {"--copy-tags", "-TMine", "-Y1999"});
    EXPECT_EQ(Id3v2Length(mine), 0u);
    EXPECT_EQ(Id3v1Fields(mine),
              (std::vector<std::string>{"Mine", "Artiste", "An Album", "1999", "A comment"}));
    EXPECT_EQ(Bytes(mine.end() - 3, mine.end()), (Bytes{0, 7, 8}));
    const auto fromBlock =
        RunProcess({kPython, "-c",
                    "import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n"
                    "print(t['TCON'].text[0], t['TRCK'].text[0])",
                    dir_.File("mine.mp3")});
    EXPECT_EQ(fromBlock.out, "Jazz 7\n") << fromBlock.err;

    const std::string bext = dir_.File("bext.wav");
    Ffmpeg({"-i", dir_.File("in.wav"), "-write_bext", "1", "-metadata", "description=Bext title",
            "-metadata", "originator=Bext artist", "-metadata", "origination_date=2004-05-06",
            bext});
    input_ = bext;
    const Bytes fromBext = Convert("bext.mp3", {"--copy-tags"});
    // Text that fits stays in the ID3v1 block alone.
    EXPECT_EQ(Id3v2Length(fromBext), 0u);
    EXPECT_EQ(Id3v1Fields(fromBext),
              (std::vector<std::string>{"Bext title", "Bext artist", "", "2004", ""}));
    EXPECT_EQ(Bytes(fromBext.end() - 3, fromBext.end()), (Bytes{0, 0, 0}));  // no track, genre 0
}

// Standard input is read once, by the conversion: --copy-tags takes nothing
// from it, and never the tags of a file that happens to be called "-".
TEST_F(ModernTest, CopyTagsTakesNothingFromStandardInput) {
    Ffmpeg({"-i", input_, "-metadata", "title=Not this one", "-f", "wav", dir_.File("-")});
    const Bytes wav = ReadFileBytes(input_);
    RunOptions options;
    options.workingDir = dir_.Path();
    options.stdinText = std::string(wav.begin(), wav.end());
    const auto result =
        RunRondelCmd({"-", "-O" + dir_.File("piped.mp3"), "--copy-tags", "--gapless"},
                     dir_.File("home"), options);
    ASSERT_EQ(result.exitCode, 0) << result.out;
    const Bytes mp3 = ReadFileBytes(dir_.File("piped.mp3"));
    EXPECT_EQ(Id3v2Length(mp3), 0u);
    EXPECT_EQ(Id3v1Fields(mp3)[0], "");
    EXPECT_EQ(DecodeWithMpg123(dir_.File("piped.mp3")).samples.size(), (wav.size() - 44) / 2);
}

// The options together, on several workers and on one stream: each still
// does what it does alone.
TEST_F(ModernTest, OptionsTogether) {
    const std::uint32_t frames = 44100 * 11 + 5;
    WriteFileBytes(dir_.File("master.wav"), MakeSweepWav(2, 44100, frames));
    input_ = dir_.File("tagged.wav");
    Ffmpeg({"-i", dir_.File("master.wav"), "-metadata", "title=From the file", "-metadata",
            "artist=Artist", input_});
    struct Case {
        std::vector<std::string> options;
        const char* workers;
        std::string infoId;
    };
    const Case cases[] = {
        {{"--gapless", "--joint", "--id3v2", "--copy-tags", "--quiet", "-AMine"}, "2", "Info"},
        {{"--quiet", "--vbr=4", "--copy-tags", "--joint", "--gapless", "-AMine", "--id3v2"},
         "8",
         "Xing"},
    };
    for (const Case& c : cases) {
        const Bytes mp3 = Convert("together.mp3", c.options, {{"RONDEL_THREADS", c.workers}});
        const auto info = ReadInfoFrame(mp3);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->id, c.infoId);
        const auto modes = FrameModes(mp3);
        ASSERT_TRUE(modes);
        EXPECT_EQ(std::count(modes->begin(), modes->end(), 1),
                  static_cast<std::ptrdiff_t>(modes->size()));
        const DecodedMp3 decoded = DecodeWithMpg123(dir_.File("together.mp3"));
        EXPECT_EQ(decoded.samples.size(), std::size_t{frames} * 2) << c.infoId;
        EXPECT_EQ(MutagenId3v2(dir_.File("together.mp3")), "2.4.0\nFrom the file\nMine\n\n2010\n");
    }
}

struct GaplessCase {
    const char* name;
    std::uint16_t channels;
    std::uint32_t rate;
    const char* bitRate;
};

void PrintTo(const GaplessCase& c, std::ostream* os) {
    *os << c.name;
}

class GaplessTest : public ModernTest, public ::testing::WithParamInterface<GaplessCase> {};

// With --gapless the decoders give exactly the input's samples, for one
// stream and for joined stretches alike; the information frame says what the
// lame frontend's own frame says about the same PCM.
TEST_P(GaplessTest, DecodersGiveExactlyTheInputsSamples) {
    const GaplessCase& c = GetParam();
    // A little over one stretch of the multi-core encoder, and not a whole
    // number of frames.
    const std::uint32_t frames = c.rate * 12 + 321;
    WriteFileBytes(input_, MakeSweepWav(c.channels, c.rate, frames));
    const auto lame =
        RunProcess({"/usr/bin/env", "lame", "--quiet", "-b", c.bitRate, "-m",
                    c.channels == 1 ? "m" : "s", "--nores", input_, dir_.File("lame.mp3")});
    ASSERT_EQ(lame.exitCode, 0) << lame.err;
    const auto lameInfo = ReadInfoFrame(ReadFileBytes(dir_.File("lame.mp3")));
    ASSERT_TRUE(lameInfo);

    Bytes joined;
    for (const char* workers : {"1", "2", "8"}) {
        const std::string output = std::string("out") + workers + ".mp3";
        const Bytes mp3 = Convert(output, {std::string("-B") + c.bitRate, "--gapless"},
                                  {{"RONDEL_THREADS", workers}});
        const auto info = ReadInfoFrame(mp3);
        ASSERT_TRUE(info) << workers;
        // Joined stretches may differ from one stream in where the frames'
        // padding bytes fall, so their byte count is the file's own.
        InfoFields expected = *lameInfo;
        if (std::string(workers) != "1")
            expected.bytes = info->bytes;
        EXPECT_EQ(*info, expected) << workers;
        EXPECT_EQ(info->bytes + kId3v1Bytes, mp3.size());
        const DecodedMp3 decoded = DecodeWithMpg123(dir_.File(output));
        EXPECT_TRUE(decoded.clean) << decoded.diagnostics;
        EXPECT_EQ(decoded.samples.size(), std::size_t{frames} * c.channels) << workers;
        EXPECT_EQ(FfmpegDecodedSamples(dir_.File(output)), std::size_t{frames} * c.channels);
        if (joined.empty() && std::string(workers) != "1") {
            joined = mp3;
        } else if (!joined.empty()) {
            EXPECT_TRUE(mp3 == joined) << workers;
        }
    }
    // ffprobe finds the stream's length in the frame instead of estimating it.
    const auto probe = RunProcess({"/usr/bin/env", "ffprobe", "-v", "warning", "-show_entries",
                                   "format=duration", dir_.File("out2.mp3")});
    EXPECT_EQ(probe.exitCode, 0);
    EXPECT_EQ(probe.err, "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, GaplessTest,
                         ::testing::Values(GaplessCase{"Stereo44100", 2, 44100, "128"},
                                           GaplessCase{"Mono44100", 1, 44100, "128"},
                                           GaplessCase{"Stereo48000", 2, 48000, "192"},
                                           GaplessCase{"Mono48000", 1, 48000, "96"},
                                           GaplessCase{"Stereo22050", 2, 22050, "64"},
                                           GaplessCase{"Mono22050", 1, 22050, "64"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
