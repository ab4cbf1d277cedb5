// Whole conversions through the command line, checked with third-party tools:
// ffprobe reads the stream, mutagen the ID3v1 tag, and mpg123 decodes the
// result so that it can be compared with the input's PCM and with what the
// lame frontend makes of the same PCM.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "helpers/AudioCompare.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"
#include "os/Console.h"

namespace {

// The absolute path matters because MutagenTag starts this interpreter directly. A bare name could
// pick up another python3 from PATH that lacks the module.
constexpr const char* kPython = "/usr/bin/python3";  // Debian's, which has python3-mutagen

// Returns false at the first tool that is missing. The tests turn that into a skip, so a machine
// without the tools reports skipped tests, not failed ones.
bool ToolsAvailable() {
    for (const char* tool : {"ffmpeg", "ffprobe", "mpg123", "lame", kPython})
        if (!ToolAvailable(tool))
            return false;
    return true;
}

// "key=value" lines of ffprobe for the first audio stream and the container.
std::map<std::string, std::string> Probe(const std::string& path) {
    // noprint_wrappers=1 drops the section header lines, so stream and container fields fall into
    // one flat list. The two field lists share no key, so neither overwrites the other in the map.
    const auto result = RunProcess(
        {"/usr/bin/env", "ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
         "stream=codec_name,channels,sample_rate,bit_rate:format=duration", "-of",
         "default=noprint_wrappers=1", path});
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function returning
    // void. If ffprobe fails, fields may be missing, and the callers' at() then throws, which
    // GoogleTest reports as a failure of that test.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::map<std::string, std::string> fields;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first equals sign only, so a value may contain further ones. Lines without
        // one are skipped.
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

// The tag as mutagen reads it: title, artist, album and year, one a line.
std::string MutagenTag(const std::string& path) {
    // A frame that is absent prints an empty line, so the output has four lines whichever fields
    // are set, and a missing artist cannot move the album up into its place.
    const char* script =
        "import sys\n"
        "from mutagen.id3 import ID3\n"
        "t = ID3(sys.argv[1])\n"
        "for key in ('TIT2', 'TPE1', 'TALB', 'TDRC'):\n"
        "    print(t[key].text[0] if key in t else '')\n";
    const auto result = RunProcess({kPython, "-c", script, path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// Returns void so that ASSERT_EQ can be used. The assertion leaves only this function: the calling
// test goes on with the failure recorded. -y lets ffmpeg overwrite its output without asking, and
// -nostdin keeps it from reading the test's standard input.
void Ffmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/usr/bin/env", "ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = RunProcess(argv);
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

struct KindCase {
    // Also becomes the last part of the test's name, so it has to be unique in the table and made
    // of letters and digits.
    const char* name;
    const char* codec;  // ffmpeg encoder that turns the 16-bit master into the input
    std::uint16_t channels;
    std::uint32_t sampleRate;
    // Kept as text because it is passed on unchanged to both encoders. For the comparison with
    // ffprobe, which reports bits per second, "000" is appended: "128" becomes "128000".
    const char* bitRate;  // the -B value
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// KindCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

// GoogleTest builds a new fixture for each case, so each conversion works in a TempDir of its own
// and can reuse plain names such as out.mp3.
class ConvertTest : public ::testing::TestWithParam<KindCase> {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and GoogleTest then does not run the test body. The home
        // directory below is therefore made only when the conversion will run.
        if (!ToolsAvailable())
            GTEST_SKIP() << "ffmpeg, ffprobe, mpg123, lame or mutagen missing";
        std::filesystem::create_directory(dir_.File("home"));
    }
    TempDir dir_;
};

// Every input kind reaches the encoder as the right samples: the decoded
// result is as close to the input as lame gets from the same PCM.
TEST_P(ConvertTest, EncodesEveryInputKindFaithfully) {
    const KindCase& c = GetParam();
    const std::uint32_t frames = c.sampleRate * 3;
    const std::string master = dir_.File("master.wav");
    WriteFileBytes(master, MakeSweepWav(c.channels, c.sampleRate, frames));
    std::string input = master;
    // The master already is 16-bit PCM, so those cases use it directly. For the others the .wav
    // name makes ffmpeg choose the WAV container whatever the codec, which is how MPEG audio ends
    // up inside a WAV file.
    if (std::string(c.codec) != "pcm_s16le") {
        input = dir_.File("input.wav");
        Ffmpeg({"-i", master, "-c:a", c.codec, input});
    }
    // The PCM the input stands for, as an independent decoder reads it.
    const std::string reference = dir_.File("reference.wav");
    // Decoded from the input and not taken from the master: 8-bit, ADPCM and MPEG inputs have
    // already lost quality, and measuring against the master would charge that loss to the MP3
    // encoder.
    Ffmpeg({"-i", input, "-c:a", "pcm_s16le", reference});
    const Pcm16 referencePcm = ReadWav16(reference);

    const std::string output = dir_.File("out.mp3");
    const auto result = RunRondelCmd({input, "-O" + output, std::string("-B") + c.bitRate,
                                      "-TTitle", "-AArtist", "-LAlbum", "-Y1999"},
                                     dir_.File("home"));
    ASSERT_EQ(result.exitCode, 0) << result.out;
    // The line end is part of the searched text, so nothing may follow [Success] on that line.
    // kLineEnd is used because this test is also built for Windows.
    EXPECT_NE(result.out.find("Save to: " + output + " [Success]" + std::string(kLineEnd)),
              std::string::npos);
    EXPECT_EQ(result.err, "");

    const auto probe = Probe(output);
    EXPECT_EQ(probe.at("codec_name"), "mp3");
    EXPECT_EQ(probe.at("channels"), std::to_string(c.channels));
    EXPECT_EQ(probe.at("bit_rate"), std::string(c.bitRate) + "000");
    // The rates in the table are all ones MP3 can carry, so the output must keep them. Resampling
    // is covered by ConvertRates.
    EXPECT_EQ(probe.at("sample_rate"), std::to_string(c.sampleRate));
    // Without a gapless-playback header the stream also holds the encoder's
    // delay and the padding of its last frames, up to two frames more than
    // the input; ffprobe counts the 128 tag bytes as audio too.
    const double frameSeconds = 1152.0 / c.sampleRate;
    // The tag's 128 bytes are 1024 bits, which ffprobe turns into time at the stream's bit rate:
    // 0.008 s at 128 kbps, 0.016 s at 64 kbps.
    const double tagSeconds = 128 * 8 / (std::stod(c.bitRate) * 1000);
    const double inputSeconds = static_cast<double>(referencePcm.Frames()) / c.sampleRate;
    const double seconds = std::stod(probe.at("duration")) - tagSeconds;
    EXPECT_GE(seconds, inputSeconds);
    // For three seconds at 44100 Hz the limit is 3 + 2 * 1152 / 44100, about 3.052 s. At 22050 Hz
    // an MPEG-2 Layer III frame holds only 576 samples, so there the same formula allows four real
    // frames.
    EXPECT_LE(seconds, inputSeconds + 2 * frameSeconds);

    EXPECT_EQ(MutagenTag(output), "Title\nArtist\nAlbum\n1999\n");

    const std::string lameOutput = dir_.File("lame.mp3");
    // lame is given the decoded reference, so it never has to understand the input's codec. Plain
    // stereo or mono and --nores, which turns the bit reservoir off, keep its settings comparable
    // to the program's.
    const auto lame = RunProcess({"/usr/bin/env", "lame", "--quiet", "-b", c.bitRate, "-m",
                                  c.channels == 1 ? "m" : "s", "--nores", reference, lameOutput});
    ASSERT_EQ(lame.exitCode, 0) << lame.err;
    // The same PCM through the lame frontend gives as many frames, give or
    // take one for inputs whose length the two readers round differently.
    EXPECT_NEAR(seconds, std::stod(Probe(lameOutput).at("duration")), frameSeconds);
    // Both results are measured against the same PCM, so the difference between the two figures
    // comes from the encoding paths and not from the input.
    const double ours = Mp3SnrDb(output, referencePcm);
    const double theirs = Mp3SnrDb(lameOutput, referencePcm);
    RecordProperty("snr_rondel_db", std::to_string(ours));
    RecordProperty("snr_lame_db", std::to_string(theirs));
    std::cout << "[ SNR      ] " << c.name << ": RondelCmd " << ours << " dB, lame " << theirs
              << " dB\n";
    // The relative check lets the program fall at most 1 dB behind: if lame reaches 20 dB, 19 dB
    // passes and 18.9 dB does not.
    EXPECT_GE(ours, theirs - 1.0);
    // An absolute floor, because the relative check alone would also pass if both results were
    // equally poor.
    EXPECT_GT(ours, 10.0);
}

// The lambda at the end names each instance after its case, giving
// Kinds/ConvertTest.EncodesEveryInputKindFaithfully/Stereo16 for the first. Without it the cases
// would be numbered, and a filter would change meaning when a row is inserted.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ConvertTest,
    ::testing::Values(KindCase{"Stereo16", "pcm_s16le", 2, 44100, "128"},
                      KindCase{"Mono16", "pcm_s16le", 1, 44100, "128"},
                      KindCase{"Stereo16At192", "pcm_s16le", 2, 48000, "192"},
                      KindCase{"Stereo8", "pcm_u8", 2, 44100, "128"},
                      KindCase{"Mono8", "pcm_u8", 1, 44100, "128"},
                      KindCase{"Stereo24", "pcm_s24le", 2, 44100, "128"},
                      KindCase{"Stereo32", "pcm_s32le", 2, 44100, "128"},
                      KindCase{"StereoFloat", "pcm_f32le", 2, 44100, "128"},
                      KindCase{"MonoFloat64", "pcm_f64le", 1, 44100, "128"},
                      KindCase{"StereoImaAdpcm", "adpcm_ima_wav", 2, 44100, "128"},
                      KindCase{"MonoImaAdpcm", "adpcm_ima_wav", 1, 44100, "128"},
                      KindCase{"StereoMsAdpcm", "adpcm_ms", 2, 44100, "128"},
                      KindCase{"MonoMsAdpcm", "adpcm_ms", 1, 44100, "128"},
                      KindCase{"Mono16At64", "pcm_s16le", 1, 22050, "64"},
                      KindCase{"StereoMpegInWav", "libmp3lame", 2, 44100, "128"},
                      KindCase{"MonoMpegInWav", "libmp3lame", 1, 22050, "64"}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Inputs of the kinds that long recordings, telephone systems and pipelines
// produce, written by real third-party writers and given to the program as
// a file, through `cat ... |` as standard input, through a named pipe and
// as /dev/stdin; or written by the writer straight into the program's
// standard input. Each conversion is checked like the kinds above.
enum class Feed { File, Cat, WriterPipe, NamedPipe, DevStdin };

// The writer is a command template, not a finished command. It is expanded once to make the file
// the reference is decoded from and, for Feed::WriterPipe, a second time to write into the
// program's standard input.
struct SourceCase {
    const char* name;
    std::vector<std::string> writer;  // $IN: the 16-bit master, $OUT: the file or "-"
    const char* made;                 // the name of the file the writer makes
    Feed feed;
    std::uint16_t channels;
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

// Makes one word for the POSIX shell. Nothing can be escaped inside single quotes, so a quote in
// the text closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Every argument is quoted, so an empty one survives as '' and the emptiness test for the
// separator is true only before the first. Shell operators such as | and && must be added by the
// caller outside this function, or they would be quoted as plain words.
std::string CommandText(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv) text += (text.empty() ? "" : " ") + Quoted(arg);
    return text;
}

// sox is required for all cases, even those whose writer is ffmpeg, so a machine without it skips
// the whole suite.
class ConvertSourceTest : public ::testing::TestWithParam<SourceCase> {
  protected:
    void SetUp() override {
        if (!ToolsAvailable() || !ToolAvailable("sox"))
            GTEST_SKIP() << "ffmpeg, sox, ffprobe, mpg123, lame or mutagen missing";
        std::filesystem::create_directory(dir_.File("home"));
    }
    // Only an argument that equals $IN or $OUT as a whole is replaced; a placeholder inside a
    // longer argument stays as it is. The substitution happens here and not in a shell, so the
    // dollar signs have no other meaning.
    std::vector<std::string> Writer(const std::string& master, const std::string& out) const {
        std::vector<std::string> argv;
        for (const auto& arg : GetParam().writer)
            argv.push_back(arg == "$IN" ? master : arg == "$OUT" ? out : arg);
        return argv;
    }
    TempDir dir_;
};

TEST_P(ConvertSourceTest, ConvertsFaithfullyFromEverySource) {
    const SourceCase& c = GetParam();
    constexpr std::uint32_t kRate = 44100;
    const std::string master = dir_.File("master.wav");
    WriteFileBytes(master, MakeSweepWav(c.channels, kRate, kRate * 3));
    const std::string made = dir_.File(c.made);
    // The file is made for every feed, even for WriterPipe, where the program does not read it:
    // the reference PCM is decoded from it.
    const auto written = RunProcess(Writer(master, made));
    ASSERT_EQ(written.exitCode, 0) << written.err;
    const std::string reference = dir_.File("reference.wav");
    Ffmpeg({"-i", made, "-c:a", "pcm_s16le", reference});
    const Pcm16 referencePcm = ReadWav16(reference);

    const std::string output = dir_.File("out.mp3");
    const std::string program = RondelCmdPath();
    // The bit rate is fixed at 128 kbps, and the tag's duration and lame's -b value further down
    // rely on the same figure.
    const std::vector<std::string> options{"-O" + output, "-B128"};
    std::string script;
    // In each pipeline the program comes last, because the shell's exit status is that of the last
    // command. With the program in front, its failure would be hidden by the exit status of the
    // other side.
    switch (c.feed) {
        case Feed::File:
            script = CommandText({program, made}) + " " + CommandText(options);
            break;
        case Feed::Cat:
            script = "cat " + Quoted(made) + " | " + CommandText({program, "-"}) + " " +
                     CommandText(options);
            break;
        // A writer sending to a pipe cannot seek back to fill in lengths once the data is out.
        // That sets this feed apart from Feed::Cat, which sends a file whose writer could still
        // complete its header.
        case Feed::WriterPipe:
            script = CommandText(Writer(master, "-")) + " | " + CommandText({program, "-"}) + " " +
                     CommandText(options);
            break;
        // Opening a named pipe for writing blocks until someone opens it for reading, so cat has
        // to run in the background or the program would never start. The braces limit the & to
        // cat; mkfifo still finishes first, so the pipe exists before either side opens it.
        case Feed::NamedPipe: {
            const std::string fifo = dir_.File("fifo.wav");
            script = "mkfifo " + Quoted(fifo) + " && { cat " + Quoted(made) + " > " + Quoted(fifo) +
                     " & } && " + CommandText({program, fifo}) + " " + CommandText(options);
            break;
        }
        // Here the program gets an ordinary path that leads to a pipe, rather than the "-"
        // argument that names standard input.
        case Feed::DevStdin:
            script = "cat " + Quoted(made) + " | " + CommandText({program, "/dev/stdin"}) + " " +
                     CommandText(options);
            break;
    }
    RunOptions run;
    // The program is started through the shell here and not by RunRondelCmd, so the test sets the
    // home variables itself. They point into the temporary directory to keep the user's own
    // settings out of the result.
    run.env = {{"HOME", dir_.File("home")}, {"XDG_CONFIG_HOME", dir_.File("home") + "/.config"}};
    const auto result = RunProcess({"/bin/sh", "-c", script}, run);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Save to: " + output + " [Success]\n"), std::string::npos);
    // The shell, cat and a writer in the pipeline share this error stream, so a complaint from any
    // of them fails the test too. That is why the ffmpeg writers run with -v error.
    EXPECT_EQ(result.err, "");

    const auto probe = Probe(output);
    EXPECT_EQ(probe.at("channels"), std::to_string(c.channels));
    const double frameSeconds = 1152.0 / kRate;
    const double tagSeconds = 128 * 8 / 128000.0;
    const double inputSeconds = static_cast<double>(referencePcm.Frames()) / kRate;
    const double seconds = std::stod(probe.at("duration")) - tagSeconds;
    EXPECT_GE(seconds, inputSeconds);
    EXPECT_LE(seconds, inputSeconds + 2 * frameSeconds);
    const std::string lameOutput = dir_.File("lame.mp3");
    const auto lame = RunProcess({"/usr/bin/env", "lame", "--quiet", "-b", "128", "-m",
                                  c.channels == 1 ? "m" : "s", "--nores", reference, lameOutput});
    ASSERT_EQ(lame.exitCode, 0) << lame.err;
    const double ours = Mp3SnrDb(output, referencePcm);
    const double theirs = Mp3SnrDb(lameOutput, referencePcm);
    std::cout << "[ SNR      ] " << c.name << ": RondelCmd " << ours << " dB, lame " << theirs
              << " dB\n";
    EXPECT_GE(ours, theirs - 1.0);
}

const std::vector<std::string> kFfmpegWav{"/usr/bin/env", "ffmpeg", "-nostdin", "-v",
                                          "error",        "-y",     "-i",       "$IN"};

// Options go after the input and before the output, where ffmpeg applies them to the output:
// {"-rf64", "always"} ends as -i $IN -rf64 always -f wav $OUT. The format is given explicitly
// because an output of "-" has no extension to derive it from.
std::vector<std::string> FfmpegWriter(std::vector<std::string> options,
                                      const char* format = "wav") {
    std::vector<std::string> argv = kFfmpegWav;
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-f", format, "$OUT"});
    return argv;
}

// A comment of 70,000 characters, which ffmpeg writes into a LIST chunk
// ahead of the data chunk: the data starts far behind the first 64 KiB.
const std::string kLongComment = "comment=" + std::string(70000, 'c');

// Options placed after $IN describe sox's output, so "-e a-law" sets the encoding written, not the
// one read. -D turns off dithering, the noise sox may add when it reduces precision.
std::vector<std::string> SoxWriter(std::vector<std::string> options, const char* type = "wav") {
    std::vector<std::string> argv{"/usr/bin/env", "sox", "-D", "$IN"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-t", type, "$OUT"});
    return argv;
}

// The 192k in the MPEG rows is the bit rate of the input's audio; the program still encodes at
// 128. Since the reference is decoded from that input, the loss of the first encoding does not
// count against the second.
INSTANTIATE_TEST_SUITE_P(
    Sources, ConvertSourceTest,
    ::testing::Values(
        SourceCase{.name = "Rf64Always",
                   .writer = FfmpegWriter({"-rf64", "always"}),
                   .made = "in.wav",
                   .feed = Feed::File,
                   .channels = 2},
        SourceCase{.name = "Rf64Auto",
                   .writer = FfmpegWriter({"-rf64", "auto"}),
                   .made = "in.wav",
                   .feed = Feed::File,
                   .channels = 2},
        SourceCase{.name = "SoxWave64",
                   .writer = SoxWriter({}, "w64"),
                   .made = "in.w64",
                   .feed = Feed::File,
                   .channels = 2},
        SourceCase{.name = "SoxALaw",
                   .writer = SoxWriter({"-e", "a-law"}),
                   .made = "in.wav",
                   .feed = Feed::File,
                   .channels = 2},
        SourceCase{.name = "SoxMuLaw",
                   .writer = SoxWriter({"-e", "u-law"}),
                   .made = "in.wav",
                   .feed = Feed::File,
                   .channels = 1},
        SourceCase{.name = "FfmpegALaw",
                   .writer = FfmpegWriter({"-c:a", "pcm_alaw"}),
                   .made = "in.wav",
                   .feed = Feed::File,
                   .channels = 1},
        SourceCase{.name = "FfmpegMuLaw",
                   .writer = FfmpegWriter({"-c:a", "pcm_mulaw"}),
                   .made = "in.wav",
                   .feed = Feed::File,
                   .channels = 2},
        SourceCase{.name = "CatToStandardInput",
                   .writer = FfmpegWriter({}),
                   .made = "in.wav",
                   .feed = Feed::Cat,
                   .channels = 2},
        SourceCase{.name = "CatWave64ToStandardInput",
                   .writer = SoxWriter({}, "w64"),
                   .made = "in.w64",
                   .feed = Feed::Cat,
                   .channels = 2},
        SourceCase{.name = "FfmpegIntoStandardInput",
                   .writer = FfmpegWriter({}),
                   .made = "in.wav",
                   .feed = Feed::WriterPipe,
                   .channels = 2},
        SourceCase{.name = "FfmpegRf64IntoStandardInput",
                   .writer = FfmpegWriter({"-rf64", "always"}),
                   .made = "in.wav",
                   .feed = Feed::WriterPipe,
                   .channels = 2},
        SourceCase{.name = "SoxALawIntoStandardInput",
                   .writer = SoxWriter({"-e", "a-law"}),
                   .made = "in.wav",
                   .feed = Feed::WriterPipe,
                   .channels = 1},
        SourceCase{.name = "MpegInWavIntoStandardInput",
                   .writer = FfmpegWriter({"-c:a", "libmp3lame", "-b:a", "192k"}),
                   .made = "in.wav",
                   .feed = Feed::Cat,
                   .channels = 2},
        SourceCase{
            .name = "MpegInRf64",
            .writer = FfmpegWriter({"-c:a", "libmp3lame", "-b:a", "192k", "-rf64", "always"}),
            .made = "in.wav",
            .feed = Feed::File,
            .channels = 2},
        SourceCase{
            .name = "MpegInRf64IntoStandardInput",
            .writer = FfmpegWriter({"-c:a", "libmp3lame", "-b:a", "192k", "-rf64", "always"}),
            .made = "in.wav",
            .feed = Feed::Cat,
            .channels = 2},
        SourceCase{.name = "MpegInWave64",
                   .writer = FfmpegWriter({"-c:a", "libmp3lame", "-b:a", "192k"}, "w64"),
                   .made = "in.w64",
                   .feed = Feed::File,
                   .channels = 2},
        SourceCase{.name = "MpegInWave64IntoStandardInput",
                   .writer = FfmpegWriter({"-c:a", "libmp3lame", "-b:a", "192k"}, "w64"),
                   .made = "in.w64",
                   .feed = Feed::Cat,
                   .channels = 1},
        SourceCase{.name = "DataBehindALongComment",
                   .writer = FfmpegWriter({"-metadata", kLongComment}),
                   .made = "in.wav",
                   .feed = Feed::File,
                   .channels = 2},
        SourceCase{.name = "DataBehindALongCommentIntoStandardInput",
                   .writer = FfmpegWriter({"-metadata", kLongComment}),
                   .made = "in.wav",
                   .feed = Feed::Cat,
                   .channels = 1},
        SourceCase{.name = "NamedPipe",
                   .writer = FfmpegWriter({}),
                   .made = "in.wav",
                   .feed = Feed::NamedPipe,
                   .channels = 2},
        SourceCase{.name = "DevStdin",
                   .writer = FfmpegWriter({"-c:a", "pcm_mulaw"}),
                   .made = "in.wav",
                   .feed = Feed::DevStdin,
                   .channels = 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream of unknown length is cut into stretches by what has arrived, not
// by its length, so its bytes are those of the same file read from disk, for
// two workers as for four. (One worker is the single encoder stream, whose
// frames differ after the first stretch by design.)
TEST(ConvertStandardInput, BytesDoNotDependOnTheWorkerCount) {
    if (!ToolsAvailable())
        GTEST_SKIP() << "ffmpeg missing";
    TempDir dir;
    std::filesystem::create_directory(dir.File("home"));
    const std::string input = dir.File("in.wav");
    // 44100 * 25 is 1,102,500 stereo frames, or 25 seconds. The size check at the end repeats the
    // 25, so the two must be changed together.
    WriteFileBytes(input, WavBuilder()
                              .Format(WavFormat{})
                              .Data(SweepSamples16(2, 44100, 44100 * 25))
                              .Build(0xFFFFFFFFu));
    std::vector<Bytes> outputs;
    // Each string carries two settings: its first character is the worker count, and any further
    // text means the input is read from the file. A count of two digits would not work: "16" would
    // run one worker on the file.
    for (const char* threads : {"2", "4", "4 from a file"}) {
        const bool fromFile = std::string(threads).size() > 1;
        RunOptions run;
        run.env = {{"RONDEL_THREADS", std::string(1, threads[0])}};
        const Bytes file = ReadFileBytes(input);
        if (!fromFile)
            run.stdinText.assign(file.begin(), file.end());
        // The number of results so far gives each run its own name, out0.mp3 to out2.mp3, so no
        // run can be compared with a file left by an earlier one.
        const std::string output = dir.File("out" + std::to_string(outputs.size()) + ".mp3");
        const auto result =
            RunRondelCmd({fromFile ? input : "-", "-O" + output}, dir.File("home"), run);
        ASSERT_EQ(result.exitCode, 0) << result.out;
        outputs.push_back(ReadFileBytes(output));
    }
    // At 128 kbps a second takes 16,000 bytes, so 25 seconds need more than 400,000. Without this
    // check, outputs that were all cut short in the same way would pass as equal.
    EXPECT_GT(outputs[0].size(), 25u * 16000);
    // The first two runs both read standard input and differ only in the worker count, 2 against
    // 4. The next line compares the first with the file run, which differs in count and source.
    EXPECT_TRUE(outputs[0] == outputs[1]);
    EXPECT_TRUE(outputs[0] == outputs[2]);
}
#endif

// With the defaults and plain 16-bit stereo the frames are the ones the lame
// frontend writes with the same settings: 128 kbps, stereo, no bit
// reservoir, the library's quality level, no tag frame. Then the ID3v1 block.
TEST(ConvertFrames, AreTheFramesOfTheLameFrontend) {
    if (!ToolsAvailable())
        GTEST_SKIP() << "lame missing";
    TempDir dir;
    std::filesystem::create_directory(dir.File("home"));
    const std::string input = dir.File("in.wav");
    // 88,323 samples per channel are 76 full frames of 1152 and 771 left over, so the comparison
    // also covers how a partly filled last frame is padded and flushed.
    WriteFileBytes(input, MakeSweepWav(2, 44100, 44100 * 2 + 123));
    // No bit rate or tag options are given, so this run pins down the program's defaults. A
    // changed default shows up as a difference in the frames or in the tag.
    const auto result = RunRondelCmd({input, "-O" + dir.File("out.mp3")}, dir.File("home"));
    ASSERT_EQ(result.exitCode, 0) << result.out;
    // -t keeps lame from putting its information frame first. With that frame present the two
    // files could not be equal byte for byte.
    const auto lame = RunProcess({"/usr/bin/env", "lame", "--quiet", "-q", "3", "-b", "128", "-m",
                                  "s", "--nores", "-t", input, dir.File("lame.mp3")});
    ASSERT_EQ(lame.exitCode, 0) << lame.err;
    Bytes ours = ReadFileBytes(dir.File("out.mp3"));
    // Has to be fatal: with fewer than 128 bytes, the iterator arithmetic below would start before
    // the beginning of the vector.
    ASSERT_GT(ours.size(), 128u);
    const Bytes tag(ours.end() - 128, ours.end());
    ours.resize(ours.size() - 128);
    EXPECT_TRUE(ours == ReadFileBytes(dir.File("lame.mp3")));
    Bytes expectedTag(128, 0);
    for (int i = 0; i < 3; ++i) expectedTag[i] = static_cast<std::uint8_t>("TAG"[i]);
    // In ID3v1 the year follows the three letters TAG and three text fields of 30 bytes, so it
    // starts at 3 + 3 * 30 = 93. Every other byte has to be zero, including the last one, the
    // genre.
    for (int i = 0; i < 4; ++i) expectedTag[93 + i] = static_cast<std::uint8_t>("2010"[i]);
    EXPECT_EQ(tag, expectedTag);
}

// Rates an MP3 stream cannot carry are resampled by the encoder to one it can.
TEST(ConvertRates, UnwritableRatesAreResampled) {
    if (!ToolsAvailable())
        GTEST_SKIP() << "ffprobe missing";
    TempDir dir;
    std::filesystem::create_directory(dir.File("home"));
    struct Case {
        std::uint32_t inputRate, outputRate;
    };
    // 96000 and 192000 lie above the highest MP3 rate and must become 48000; 6000 lies below the
    // lowest and must become 8000. 11025 and 8000 are valid low rates and have to stay as they
    // are.
    for (const Case c : {Case{96000, 48000}, Case{192000, 48000}, Case{11025, 11025},
                         Case{8000, 8000}, Case{6000, 8000}}) {
        const std::string input = dir.File("in.wav");
        const std::uint32_t frames = c.inputRate * 2;
        WriteFileBytes(input, MakeSweepWav(2, c.inputRate, frames));
        const std::string output = dir.File("out.mp3");
        const auto result = RunRondelCmd({input, "-O" + output}, dir.File("home"));
        ASSERT_EQ(result.exitCode, 0) << result.out;
        const auto probe = Probe(output);
        EXPECT_EQ(probe.at("codec_name"), "mp3");
        // All rates run in one test, so the input rate is added to the message to show which of
        // them failed.
        EXPECT_EQ(probe.at("sample_rate"), std::to_string(c.outputRate)) << c.inputRate;
        EXPECT_EQ(probe.at("channels"), "2");
        // Two seconds, plus the encoder's delay and padding (ffprobe also
        // counts the tag bytes at the stream's rate).
        const double seconds = std::stod(probe.at("duration"));
        EXPECT_GE(seconds, 2.0) << c.inputRate;
        // The allowance grows as the rate falls, since a frame then lasts longer: 3 * 1152 / 48000
        // + 0.1 is 0.172 s, while at 8000 Hz it is 0.532 s.
        EXPECT_LE(seconds, 2.0 + 3 * 1152.0 / c.outputRate + 0.1) << c.inputRate;
    }
}

}  // namespace
