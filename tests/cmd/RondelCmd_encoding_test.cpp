// The encoding options through the program, checked against third-party
// tools: ffprobe reads rates and channels, ffmpeg decodes for the spectrum and
// downmixes for comparison, the lame frontend encodes the same input, mutagen
// reads the ReplayGain frames and ffmpeg's ebur128 filter measures the loudness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <numbers>
#include <sstream>

#include "helpers/AudioCompare.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"
#include "os/Console.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";  // Debian's, which has python3-mutagen

bool ToolsAvailable() {
    for (const char* tool : {"ffmpeg", "ffprobe", "lame", kPython})
        if (!ToolAvailable(tool))
            return false;
    return true;
}

// "sample_rate,channels,bit_rate" of the first audio stream, as ffprobe reads it.
std::string StreamOf(const std::string& path) {
    const auto result = RunProcess({"/usr/bin/env", "ffprobe", "-v", "error", "-select_streams",
                                    "a:0", "-show_entries", "stream=sample_rate,channels,bit_rate",
                                    "-of", "csv=p=0", path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::string line = result.out.substr(0, result.out.find_first_of("\r\n"));
    while (!line.empty() && line.back() == ',') line.pop_back();
    return line;
}

// The file decoded by ffmpeg into 16-bit samples of its own channel count.
Samples16 FfmpegDecode(const std::string& path, const std::vector<std::string>& filters = {}) {
    std::vector<std::string> argv{"/usr/bin/env", "ffmpeg", "-nostdin", "-v", "error", "-i", path};
    argv.insert(argv.end(), filters.begin(), filters.end());
    argv.insert(argv.end(), {"-f", "s16le", "-"});
    const auto result = RunProcess(argv);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    Samples16 samples(result.out.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<std::int16_t>(static_cast<unsigned char>(result.out[2 * i]) |
                                      (static_cast<unsigned char>(result.out[2 * i + 1]) << 8));
    return samples;
}

// Mean power of one channel at a frequency (Goertzel over Hann-windowed
// blocks of 4096 frames, so that strong bands leak little into others).
double PowerAt(const Samples16& samples, std::size_t channels, std::size_t channel, double hz,
               double rate) {
    constexpr std::size_t kBlock = 4096;
    const double k = std::round(hz * kBlock / rate);
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * k / kBlock);
    const std::size_t frames = samples.size() / channels;
    double total = 0;
    std::size_t blocks = 0;
    for (std::size_t start = 0; start + kBlock <= frames; start += kBlock, ++blocks) {
        double s1 = 0, s2 = 0;
        for (std::size_t i = 0; i < kBlock; ++i) {
            const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kBlock);
            const double s =
                window * samples[(start + i) * channels + channel] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        total += s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    }
    return blocks == 0 ? 0 : total / static_cast<double>(blocks);
}

// Mean power over a band, in dB.
double BandDb(const Samples16& samples, std::size_t channels, double from, double to, double rate) {
    double power = 0;
    int count = 0;
    for (double hz = from; hz <= to; hz += 250, ++count)
        power += PowerAt(samples, channels, 0, hz, rate);
    return 10 * std::log10(power / count + 1e-9);
}

// ffmpeg's ebur128 filter: the integrated loudness it prints, in LUFS.
double FfmpegLoudness(const std::string& path) {
    const auto result = RunProcess({"/usr/bin/env", "ffmpeg", "-nostdin", "-nostats", "-i", path,
                                    "-af", "ebur128", "-f", "null", "-"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::size_t summary = result.err.rfind("Integrated loudness:");
    const std::size_t at = result.err.find("I:", summary);
    EXPECT_NE(at, std::string::npos) << result.err;
    return std::stod(result.err.substr(at + 2));
}

// What mutagen reads: the two ReplayGain texts of the ID3v2 tag and the radio
// gain of the LAME header (0 when it holds none), one a line.
std::string MutagenReplayGain(const std::string& path) {
    const char* script =
        "import sys\n"
        "from mutagen.mp3 import MP3\n"
        "f = MP3(sys.argv[1])\n"
        "for key in ('TXXX:REPLAYGAIN_TRACK_GAIN', 'TXXX:REPLAYGAIN_TRACK_PEAK'):\n"
        "    print(f.tags[key].text[0] if f.tags and key in f.tags else '')\n"
        "print('%.1f' % (f.info.track_gain or 0))\n";
    const auto result = RunProcess({kPython, "-c", script, path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

class EncodingOptionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ToolsAvailable())
            GTEST_SKIP() << "ffmpeg, ffprobe, lame or mutagen missing";
        std::filesystem::create_directory(dir_.File("home"));
    }
    std::string Input(const std::string& name, std::uint16_t channels, std::uint32_t rate,
                      const Bytes& samples) {
        WavFormat format;
        format.channels = channels;
        format.sampleRate = rate;
        WriteFileBytes(dir_.File(name), WavBuilder().Format(format).Data(samples).Build());
        return dir_.File(name);
    }
    ProcessResult Run(const std::string& input, const std::string& output,
                      const std::vector<std::string>& parameters,
                      const std::map<std::string, std::string>& env = {}) {
        std::vector<std::string> all{input, "-O" + dir_.File(output)};
        all.insert(all.end(), parameters.begin(), parameters.end());
        RunOptions options;
        options.env = env;
        return RunRondelCmd(all, dir_.File("home"), options);
    }
    // A conversion that must succeed; the output's path.
    std::string Convert(const std::string& input, const std::string& output,
                        const std::vector<std::string>& parameters,
                        const std::map<std::string, std::string>& env = {}) {
        const ProcessResult result = Run(input, output, parameters, env);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_NE(result.out.find(" [Success]"), std::string::npos) << result.out;
        return dir_.File(output);
    }
    std::string Lame(const std::string& input, const std::string& output,
                     const std::vector<std::string>& parameters) {
        std::vector<std::string> argv{"/usr/bin/env", "lame", "--quiet"};
        argv.insert(argv.end(), parameters.begin(), parameters.end());
        argv.insert(argv.end(), {input, dir_.File(output)});
        const auto result = RunProcess(argv);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return dir_.File(output);
    }

    TempDir dir_;
};

// Every constant rate of the version the input's rate selects, as lame -b
// writes it: the same rate, and the same sample rate where the encoder lowers
// it for a low bit rate. The echo line stays -B's.
TEST_F(EncodingOptionTest, EveryBitRateOfTheVersion) {
    struct Case {
        std::uint32_t rate;
        const char* kbps;
    };
    const Case cases[] = {{44100, "32"},  {44100, "40"},  {44100, "112"}, {44100, "160"},
                          {44100, "224"}, {48000, "320"}, {22050, "8"},   {22050, "144"},
                          {24000, "160"}, {16000, "24"}};
    for (const Case& c : cases) {
        const std::string input = Input("in.wav", 2, c.rate, SineSamples16(2, c.rate, c.rate, 0.3));
        const std::string ours =
            Convert(input, "ours.mp3", {"-B96", std::string("--bitrate=") + c.kbps});
        const std::string lame = Lame(input, "lame.mp3", {"-b", c.kbps});
        EXPECT_EQ(StreamOf(ours), StreamOf(lame)) << c.rate << " " << c.kbps;
        EXPECT_NE(StreamOf(ours).find(std::string(",") + c.kbps + "000"), std::string::npos)
            << StreamOf(ours);
    }
    const std::string input = Input("in.wav", 2, 44100, SineSamples16(2, 44100, 44100, 0.3));
    const ProcessResult echo = Run(input, "echo.mp3", {"-B96", "--bitrate=192"});
    EXPECT_NE(echo.out.find(Lines("Set the bit rate to: 96\n")), std::string::npos) << echo.out;
    EXPECT_EQ(StreamOf(dir_.File("echo.mp3")), "44100,2,192000");
}

// Values an option does not take end the run before anything is written;
// a bit rate the input's version lacks ends the conversion naming the rates.
TEST_F(EncodingOptionTest, RefusedValues) {
    const std::string input = Input("in.wav", 2, 44100, SineSamples16(2, 44100, 4410));
    const std::string help = " Please run RondelCmd to get help.\n";
    const std::pair<std::string, std::string> refused[] = {
        {"--bitrate=100",
         "Option --bitrate needs a bit rate in kbit/s: 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, "
         "128, 144, 160, 192, 224, 256 or 320." +
             help},
        {"--bitrate=",
         "Option --bitrate needs a bit rate in kbit/s: 8, 16, 24, 32, 40, 48, 56, "
         "64, 80, 96, 112, 128, 144, 160, 192, 224, 256 or 320." +
             help},
        {"--quality=10", "Option --quality needs a number from 0 to 9." + help},
        {"--resample=44000",
         "Option --resample needs a sample rate in Hz: 8000, 11025, 12000, 16000, 22050, 24000, "
         "32000, 44100 or 48000." +
             help},
        {"--lowpass=50", "Option --lowpass needs a frequency in Hz from 100 to 24000." + help},
        {"--lowpass=5k", "Option --lowpass needs a frequency in Hz from 100 to 24000." + help},
        {"--mono=1", "Option --mono takes no value." + help},
        {"--downmix=2", "Option --downmix takes no value." + help},
        {"--replaygain=yes", "Option --replaygain takes no value." + help},
    };
    for (const auto& [option, line] : refused) {
        const ProcessResult result = Run(input, "out.mp3", {option});
        EXPECT_EQ(result.exitCode, 2) << option;
        EXPECT_EQ(result.out, Lines(line)) << option;
        EXPECT_FALSE(std::filesystem::exists(dir_.File("out.mp3")));
    }
    const ProcessResult mpeg1 = Run(input, "out.mp3", {"--bitrate=144"});
    EXPECT_EQ(mpeg1.exitCode, 99);
    EXPECT_NE(mpeg1.out.find(Lines("Unexpected error: MPEG-1 at 44100 Hz has no bit rate of 144 "
                                   "kbit/s; its rates are 32, 40, 48, 56, 64, 80, 96, 112, 128, "
                                   "160, 192, 224, 256, 320 kbit/s.\n")),
              std::string::npos)
        << mpeg1.out;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("out.mp3")));
}

// The quality changes the encoding, not its rate; the output is the same on
// any number of workers above one.
TEST_F(EncodingOptionTest, QualityOnEveryCore) {
    const std::uint32_t rate = 44100;
    const std::string input =
        Input("in.wav", 2, rate, SampleBytes(MusicLikeSamples16(2, rate, rate * 25)));
    const Bytes plain = ReadFileBytes(Convert(input, "plain.mp3", {}, {{"RONDEL_THREADS", "2"}}));
    for (const char* quality : {"--quality=0", "--quality=9"}) {
        const Bytes two =
            ReadFileBytes(Convert(input, "two.mp3", {quality}, {{"RONDEL_THREADS", "2"}}));
        const Bytes eight =
            ReadFileBytes(Convert(input, "eight.mp3", {quality}, {{"RONDEL_THREADS", "8"}}));
        EXPECT_TRUE(two == eight) << quality;
        EXPECT_TRUE(two != plain) << quality;
        EXPECT_EQ(two.size(), plain.size());
        EXPECT_EQ(StreamOf(dir_.File("two.mp3")), "44100,2,128000");
    }
}

// Stereo mixed to one channel, and 5.1 and the other layouts mixed to stereo
// as ffmpeg mixes them; without --downmix such an input is refused as before,
// and standard error says what converts it.
TEST_F(EncodingOptionTest, MonoAndDownmix) {
    const std::uint32_t rate = 48000;
    const std::string stereo = Input("stereo.wav", 2, rate, SineSamples16(2, rate, rate));
    EXPECT_EQ(StreamOf(Convert(stereo, "mono.mp3", {"--mono"})), "48000,1,128000");

    // 5.1 with a different tone in each channel but the low-frequency one.
    Samples16 surround(std::size_t{6} * rate * 2);
    const double tones[] = {500, 700, 900, 0, 1300, 1700};
    for (std::size_t i = 0; i < surround.size() / 6; ++i)
        for (std::size_t c = 0; c < 6; ++c)
            surround[i * 6 + c] = static_cast<std::int16_t>(
                6000 * std::sin(2 * std::numbers::pi * tones[c] * static_cast<double>(i) / rate));
    const std::string six = Input("six.wav", 6, rate, SampleBytes(surround));
    const ProcessResult refused = Run(six, "refused.mp3", {});
    EXPECT_EQ(refused.exitCode, 99);
    EXPECT_NE(refused.out.find(Lines("Unexpected error: The MP3 encoder takes one or two channels; "
                                     "the input has 6.\n")),
              std::string::npos);
    EXPECT_EQ(refused.err, Lines("warning: --downmix mixes 3 to 8 channels to stereo\n"));

    const std::string mixed = Convert(six, "mixed.mp3", {"--downmix"}, {{"RONDEL_THREADS", "2"}});
    EXPECT_EQ(StreamOf(mixed), "48000,2,128000");
    const Bytes eight =
        ReadFileBytes(Convert(six, "eight.mp3", {"--downmix"}, {{"RONDEL_THREADS", "8"}}));
    EXPECT_TRUE(ReadFileBytes(mixed) == eight);
    // Each tone reaches each side at the level of ffmpeg's mix of the same
    // file, encoded the same way, and a side it does not belong to stays as
    // quiet as there.
    const auto ffmpeg = RunProcess({"/usr/bin/env", "ffmpeg", "-nostdin", "-v", "error", "-i", six,
                                    "-ac", "2", dir_.File("ffmpeg.wav")});
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err;
    const Samples16 ours = FfmpegDecode(mixed);
    const Samples16 reference = FfmpegDecode(Convert(dir_.File("ffmpeg.wav"), "ffmpeg.mp3", {}));
    const double front = PowerAt(reference, 2, 0, tones[0], rate);
    for (std::size_t c = 0; c < 6; ++c) {
        if (tones[c] == 0)
            continue;
        for (std::size_t side = 0; side < 2; ++side) {
            const double expected = PowerAt(reference, 2, side, tones[c], rate);
            const double got = PowerAt(ours, 2, side, tones[c], rate);
            if (expected < front / 100) {
                EXPECT_LT(got, front / 100) << "channel " << c << " side " << side;
                continue;
            }
            EXPECT_NEAR(10 * std::log10(got / expected), 0.0, 0.1)
                << "channel " << c << " side " << side;
        }
    }
    EXPECT_EQ(StreamOf(Convert(six, "mixedmono.mp3", {"--downmix", "--mono"})), "48000,1,128000");
}

// An MPEG rate of the user's choice, as lame --resample writes it.
TEST_F(EncodingOptionTest, Resample) {
    const std::string input = Input("in.wav", 2, 44100, SineSamples16(2, 44100, 44100));
    EXPECT_EQ(StreamOf(Convert(input, "r1.mp3", {"--resample=22050"})),
              StreamOf(Lame(input, "l1.mp3", {"-b", "128", "--resample", "22.05"})));
    EXPECT_EQ(StreamOf(Convert(input, "r2.mp3", {"--resample=32000", "--bitrate=32"})),
              "32000,2,32000");
    EXPECT_EQ(StreamOf(Convert(input, "r3.mp3", {"--resample=8000", "--bitrate=8"})),
              "8000,2,8000");
}

// White noise with a lowpass at 5 kHz: the spectrum above it is gone, below
// it stays; the input's rate and the bit rate are kept, on every core.
TEST_F(EncodingOptionTest, LowpassCutsTheSpectrum) {
    const std::uint32_t rate = 44100;
    Samples16 noise(std::size_t{2} * rate * 12);
    std::uint32_t state = 12345;
    for (auto& sample : noise) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<std::int16_t>(static_cast<std::int32_t>(state >> 16) - 32768) / 4;
    }
    const std::string input = Input("noise.wav", 2, rate, SampleBytes(noise));
    const std::string plain = Convert(input, "plain.mp3", {});
    const std::string cut =
        Convert(input, "cut.mp3", {"--lowpass=5000"}, {{"RONDEL_THREADS", "2"}});
    EXPECT_EQ(StreamOf(cut), "44100,2,128000");
    EXPECT_TRUE(ReadFileBytes(cut) == ReadFileBytes(Convert(input, "cut8.mp3", {"--lowpass=5000"},
                                                            {{"RONDEL_THREADS", "8"}})));
    const Samples16 before = FfmpegDecode(plain);
    const Samples16 after = FfmpegDecode(cut);
    const double lowBefore = BandDb(before, 2, 1000, 4000, rate);
    const double lowAfter = BandDb(after, 2, 1000, 4000, rate);
    const double highBefore = BandDb(before, 2, 7000, 12000, rate);
    const double highAfter = BandDb(after, 2, 7000, 12000, rate);
    std::cout << "[ SPECTRUM ] 1-4 kHz " << lowBefore << " -> " << lowAfter << " dB, 7-12 kHz "
              << highBefore << " -> " << highAfter << " dB\n";
    EXPECT_NEAR(lowAfter, lowBefore, 1.5);
    EXPECT_LT(highAfter, highBefore - 50);
}

// --vbr=N sizes as lame -V N does on the same input, and its header
// describes the file: the frames and bytes it counts are there.
TEST_F(EncodingOptionTest, VariableBitRateSizesLikeLame) {
    const std::uint32_t rate = 44100;
    const std::string input =
        Input("in.wav", 2, rate, SampleBytes(MusicLikeSamples16(2, rate, rate * 20)));
    for (const char* quality : {"0", "2", "5"}) {
        const auto ours = std::filesystem::file_size(
            Convert(input, "ours.mp3", {std::string("--vbr=") + quality}));
        const auto lame = std::filesystem::file_size(Lame(input, "lame.mp3", {"-V", quality}));
        std::cout << "[ SIZE     ] --vbr=" << quality << ": RondelCmd " << ours
                  << " bytes, lame -V " << quality << " " << lame << " bytes\n";
        EXPECT_NEAR(static_cast<double>(ours) / static_cast<double>(lame), 1.0, 0.05) << quality;
        const Bytes mp3 = ReadFileBytes(dir_.File("ours.mp3"));
        const std::string text(mp3.begin(), mp3.end());
        const std::size_t xing = text.find("Xing");
        ASSERT_NE(xing, std::string::npos);
        const auto field = [&mp3](std::size_t at) {
            return (std::uint32_t{mp3[at]} << 24) | (mp3[at + 1] << 16) | (mp3[at + 2] << 8) |
                   mp3[at + 3];
        };
        // Bytes: the header frame and the audio frames, not the ID3v1 block.
        EXPECT_EQ(field(xing + 12), mp3.size() - 128);
        const auto counted =
            RunProcess({"/usr/bin/env", "ffprobe", "-v", "error", "-count_frames", "-show_entries",
                        "stream=nb_read_frames", "-of", "csv=p=0", dir_.File("ours.mp3")});
        EXPECT_EQ(std::to_string(field(xing + 8)), SplitLines(counted.out).at(0));
    }
}

// The track's loudness against ffmpeg's ebur128 filter, the same for one
// stream and for every worker, in the ID3v2 tag as mutagen reads it and in
// the information frame and the variable-rate header.
TEST_F(EncodingOptionTest, ReplayGain) {
    const std::uint32_t rate = 44100;
    const Samples16 source = MusicLikeSamples16(2, rate, rate * 15);
    const std::string input = Input("in.wav", 2, rate, SampleBytes(source));
    const auto peak =
        static_cast<double>(std::max<int>(*std::max_element(source.begin(), source.end()),
                                          -*std::min_element(source.begin(), source.end()))) /
        32768.0;
    const double loudness = FfmpegLoudness(input);
    const std::vector<std::string> one = SplitLines(
        MutagenReplayGain(Convert(input, "one.mp3", {"--replaygain"}, {{"RONDEL_THREADS", "1"}})));
    ASSERT_EQ(one.size(), 3u);
    std::cout << "[ GAIN     ] ffmpeg ebur128 I " << loudness << " LUFS, RondelCmd " << one[0]
              << ", peak " << one[1] << "\n";
    EXPECT_NEAR(std::stod(one[0]), -18.0 - loudness, 0.1);
    EXPECT_EQ(one[0].substr(one[0].size() - 3), " dB");
    EXPECT_NEAR(std::stod(one[1]), peak, 1e-6);
    EXPECT_EQ(one[2], "0.0");  // no information frame without --gapless
    const std::vector<std::string> all = SplitLines(
        MutagenReplayGain(Convert(input, "all.mp3", {"--replaygain"}, {{"RONDEL_THREADS", "8"}})));
    EXPECT_EQ(all, one);
    const std::string tenths = [&one] {
        std::ostringstream text;
        text.precision(1);
        text << std::fixed << std::round(std::stod(one[0]) * 10) / 10;
        return text.str();
    }();
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--replaygain", "--gapless"},
          std::vector<std::string>{"--replaygain", "--vbr=2", "-TTitle"}}) {
        const std::vector<std::string> read =
            SplitLines(MutagenReplayGain(Convert(input, "framed.mp3", options)));
        ASSERT_EQ(read.size(), 3u);
        EXPECT_EQ(read[0], one[0]);
        EXPECT_EQ(read[2], tenths) << options[1];
    }
}

}  // namespace
