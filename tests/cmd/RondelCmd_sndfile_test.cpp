// Conversions of the file kinds that libsndfile reads, through the program:
// files that ffmpeg and sox write convert with the source's length and an SNR
// close to lame's on the same decoded PCM; the bytes do not depend on the
// worker count or on a pipe; --copy-tags takes the file's own tags; a file of
// no kind read is refused as before. On Windows the same, under wine, with
// the libsndfile of the Windows build (which has no MP3).
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "helpers/AudioCompare.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"

#ifdef RONDEL_HAVE_SNDFILE

namespace {

constexpr const char* kPython = "/usr/bin/python3";  // Debian's, which has python3-mutagen

class SndFileConversion : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "sox", "flac", "mpg123", "lame", kPython}) {
            if (!ToolAvailable(tool))
                GTEST_SKIP() << tool << " is not installed";
        }
    }

    // A WAV of music-like stereo at 44.1 kHz.
    std::string SourceWav(std::uint32_t seconds) {
        const std::string path = dir_.File("source.wav");
        WriteFileBytes(path, WavBuilder()
                                 .Format(WavFormat{})
                                 .Data(SampleBytes(MusicLikeSamples16(2, 44100, seconds * 44100)))
                                 .Build());
        return path;
    }

    static void Tool(std::vector<std::string> argv) {
        argv.insert(argv.begin(), "/usr/bin/env");
        const ProcessResult result = RunProcess(argv);
        ASSERT_EQ(result.exitCode, 0) << argv[1] << ": " << result.err;
    }

    ProcessResult Convert(const std::vector<std::string>& parameters, RunOptions options = {}) {
        return RunRondelCmd(parameters, dir_.File("home"), std::move(options));
    }

    TempDir dir_;
};

struct KindCase {
    std::string name;
    std::string file;
    // The writer's command; {in} is the source WAV, {out} the file.
    std::vector<std::string> writer;
};

class SndFileKinds : public SndFileConversion, public ::testing::WithParamInterface<KindCase> {};

TEST_P(SndFileKinds, ConvertsWithTheSourcesLengthAndLamesQuality) {
    const KindCase& c = GetParam();
    const std::string source = SourceWav(4);
    const std::string file = dir_.File(c.file);
    std::vector<std::string> writer = c.writer;
    for (std::string& arg : writer) {
        if (arg == "{in}")
            arg = source;
        else if (arg == "{out}")
            arg = file;
    }
    Tool(writer);
    // The PCM the file decodes to, as ffmpeg decodes it: what lame is given.
    const std::string decoded = dir_.File("decoded.wav");
    Tool({"ffmpeg", "-v", "error", "-y", "-i", file, "-c:a", "pcm_s16le", decoded});
    const Pcm16 reference = ReadWav16(decoded);

    const std::string output = dir_.File("out.mp3");
    const auto result = Convert({file, "-O" + output, "--gapless", "--quiet"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    // With the gapless header mpg123 plays exactly the source's frames.
    const DecodedMp3 ours = DecodeWithMpg123(output);
    ASSERT_TRUE(ours.clean) << ours.diagnostics;
    EXPECT_EQ(ours.samples.size(), reference.samples.size());

    const std::string lameOutput = dir_.File("lame.mp3");
    Tool({"lame", "--quiet", "-b", "128", "-m", "s", "--nores", decoded, lameOutput});
    const double oursSnr = Mp3SnrDb(output, reference);
    const double lameSnr = Mp3SnrDb(lameOutput, reference);
    std::cout << "[ SNR      ] " << c.name << ": RondelCmd " << oursSnr << " dB, lame " << lameSnr
              << " dB\n";
    EXPECT_GE(oursSnr, lameSnr - 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, SndFileKinds,
    ::testing::Values(
        KindCase{"Flac16BySox", "a.flac", {"sox", "{in}", "{out}"}},
        KindCase{"Flac24ByFfmpeg",
                 "a.flac",
                 {"ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:a", "flac", "-sample_fmt", "s32",
                  "{out}"}},
        KindCase{"Flac24BySox", "a.flac", {"sox", "{in}", "-b", "24", "{out}"}},
        // Chosen by content: a FLAC file named as a WAV converts.
        KindCase{"FlacNamedWav", "a.wav", {"sox", "{in}", "-t", "flac", "{out}"}},
        KindCase{"AiffBySox", "a.aiff", {"sox", "{in}", "{out}"}},
        KindCase{"AiffByFfmpeg", "a.aiff", {"ffmpeg", "-v", "error", "-y", "-i", "{in}", "{out}"}},
        KindCase{"AiffcFloatByFfmpeg",
                 "a.aifc",
                 {"ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:a", "pcm_f32be", "-f", "aiff",
                  "{out}"}},
        KindCase{"AiffcFloatBySox",
                 "a.aifc",
                 {"sox", "{in}", "-e", "floating-point", "-b", "32", "{out}"}},
        KindCase{"CafBySox", "a.caf", {"sox", "{in}", "{out}"}},
        KindCase{"CafByFfmpeg", "a.caf", {"ffmpeg", "-v", "error", "-y", "-i", "{in}", "{out}"}},
        KindCase{"VorbisByFfmpeg",
                 "a.ogg",
                 {"ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:a", "libvorbis", "{out}"}},
        KindCase{"VorbisBySox", "a.ogg", {"sox", "{in}", "{out}"}},
        KindCase{"OpusByFfmpeg",
                 "a.opus",
                 {"ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:a", "libopus", "-b:a", "160k",
                  "{out}"}}),
    [](const auto& info) { return info.param.name; });

// The Windows build's libsndfile has no MPEG kinds.
#ifndef _WIN32
INSTANTIATE_TEST_SUITE_P(Mp3, SndFileKinds,
                         ::testing::Values(KindCase{
                             "Mp3ByFfmpeg",
                             "a.mp3",
                             {"ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:a", "libmp3lame",
                              "-b:a", "256k", "{out}"}}),
                         [](const auto& info) { return info.param.name; });
#endif

// The multi-core encoder cuts a FLAC by the length it announces, by name and
// through a pipe alike.
TEST_F(SndFileConversion, FlacGivesTheSameBytesOnAnyWorkerCountAndThroughAPipe) {
    const std::string flac = dir_.File("long.flac");
    Tool({"flac", "-s", "-f", "-o", flac, SourceWav(40)});
    Bytes first;
    const struct {
        const char* threads;
        bool pipe;
    } runs[] = {{"2", false}, {"0", false}, {"4", true}};
    for (const auto& run : runs) {
        const std::string output = dir_.File(std::string("out") + run.threads + ".mp3");
        RunOptions options;
        options.env["RONDEL_THREADS"] = run.threads;
        if (run.pipe) {
            const Bytes bytes = ReadFileBytes(flac);
            options.stdinText.assign(bytes.begin(), bytes.end());
        }
        const auto result = Convert({run.pipe ? "-" : flac, "-O" + output, "--quiet"}, options);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        const Bytes mp3 = ReadFileBytes(output);
        if (first.empty())
            first = mp3;
        EXPECT_TRUE(mp3 == first) << run.threads << (run.pipe ? " through a pipe" : "");
    }
    EXPECT_GT(first.size(), 40u * 16000);
}

// A FLAC's Vorbis comments, Unicode and all, go into the ID3v2 tag, on
// Windows as on Linux: the program keeps the comments' UTF-8 as it is.
TEST_F(SndFileConversion, CopyTagsCarriesFlacCommentsIntoId3v2) {
    const std::string flac = dir_.File("tagged.flac");
    Tool({"ffmpeg", "-v", "error", "-y", "-i", SourceWav(1), "-metadata", "title=Tïtle ☃ 日本",
          "-metadata", "artist=Ärtist", "-metadata", "album=Albüm Ω", "-metadata",
          "date=2003-05-06", flac});
    const std::string output = dir_.File("tagged.mp3");
    const auto result = Convert({flac, "-O" + output, "--copy-tags", "--quiet"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    const char* script =
        "import sys\n"
        "from mutagen.id3 import ID3\n"
        "t = ID3(sys.argv[1], load_v1=False)\n"
        "for key in ('TIT2', 'TPE1', 'TALB', 'TDRC'):\n"
        "    print(t[key].text[0] if key in t else '')\n";
    const auto tags = RunProcess({kPython, "-c", script, output});
    ASSERT_EQ(tags.exitCode, 0) << tags.err;
    EXPECT_EQ(tags.out, "Tïtle ☃ 日本\nÄrtist\nAlbüm Ω\n2003\n");
}

// More channels than the encoder takes end as for a WAV of that many.
TEST_F(SndFileConversion, SixChannelFlacEndsAsASixChannelWav) {
    const std::string flac = dir_.File("six.flac");
    Tool({"sox", "-n", "-r", "48000", "-c", "6", "-b", "16", flac, "synth", "0.5", "sine", "440"});
    const auto result = Convert({flac, "-O" + dir_.File("six.mp3")});
    EXPECT_EQ(result.exitCode, 99);
    EXPECT_NE(result.out.find("Unexpected error: The MP3 encoder takes one or two channels; the "
                              "input has 6."),
              std::string::npos)
        << result.out;
}

// A file of no kind read keeps its message; standard error names the kinds.
TEST_F(SndFileConversion, GarbageIsRefusedAndTheKindsReadAreNamed) {
    Bytes garbage(5000);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>((i * 7919 + 13) >> 3);
    for (const char* name : {"garbage.flac", "garbage.ogg", "garbage.aiff"}) {
        WriteFileBytes(dir_.File(name), garbage);
        const auto result = Convert({dir_.File(name), "-O" + dir_.File("g.mp3")});
        EXPECT_EQ(result.exitCode, 99) << name;
        EXPECT_NE(result.out.find("Unexpected error: The file is not a WAV file."),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.err.find("note: the input is none of the kinds read: WAV"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("FLAC"), std::string::npos) << result.err;
    }
}

// A FLAC whose signature is there but whose body is not is refused with the
// library's reason.
TEST_F(SndFileConversion, BrokenFlacIsRefusedWithTheLibrarysReason) {
    Bytes broken{'f', 'L', 'a', 'C'};
    broken.resize(3000, 0xEE);
    WriteFileBytes(dir_.File("broken.flac"), broken);
    const auto result = Convert({dir_.File("broken.flac"), "-O" + dir_.File("b.mp3")});
    EXPECT_EQ(result.exitCode, 99);
    EXPECT_NE(result.out.find("Unexpected error: The file cannot be read by libsndfile ("),
              std::string::npos)
        << result.out;
}

}  // namespace

#endif  // RONDEL_HAVE_SNDFILE
