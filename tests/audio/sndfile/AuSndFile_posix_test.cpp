// The libsndfile input read directly: what it delivers for files that sox,
// ffmpeg and flac write, compared with what those tools decode the same file
// to, for every sample width; sample ranges, pipes, more channels, a file cut
// short and a file nothing reads.
#include "audio/sndfile/AuSndFile.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/AuProcs.h"
#include "helpers/AudioCompare.h"
#include "helpers/InputReading.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"
#include "os/CodePage.h"

namespace {

Bytes ReadCycle(TAuInput& input) {
    return ReadAll(input, 10000);
}

Bytes ReadNamed(const std::string& path, std::uint32_t* bits = nullptr,
                std::uint32_t* channels = nullptr) {
    TSndFileIn input(nullptr);
    input.SetFileName(path);
    if (bits)
        *bits = input.BitsPerSample();
    if (channels)
        *channels = input.Channels();
    return ReadCycle(input);
}

void RunTool(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "/usr/bin/env");
    const ProcessResult result = RunProcess(argv);
    ASSERT_EQ(result.exitCode, 0) << argv[1] << ": " << result.err;
}

// The data chunk of a WAV file that a tool wrote.
Bytes WavData(const std::string& path) {
    const Bytes file = ReadFileBytes(path);
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::string id(file.begin() + at, file.begin() + at + 4);
        std::uint32_t size = 0;
        std::memcpy(&size, file.data() + at + 4, 4);
        if (id == "data") {
            const std::size_t end = std::min<std::size_t>(file.size(), at + 8 + size);
            return Bytes(file.begin() + at + 8, file.begin() + end);
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// A source of 2.5 s of music-like stereo at 44.1 kHz, 16 bits, and a 24-bit
// one from it with the low byte filled, so that a reader that drops it shows.
class SndFileInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"sox", "ffmpeg", "flac"}) {
            if (!ToolAvailable(tool))
                GTEST_SKIP() << tool << " is not installed";
        }
        const Samples16 music = MusicLikeSamples16(2, 44100, kFrames);
        WavFormat format;
        WriteFileBytes(Source16(), WavBuilder().Format(format).Data(SampleBytes(music)).Build());
        Bytes wide;
        for (std::size_t i = 0; i < music.size(); ++i) {
            wide.push_back(static_cast<std::uint8_t>(i * 37));
            const auto sample = static_cast<std::uint16_t>(music[i]);
            wide.push_back(static_cast<std::uint8_t>(sample));
            wide.push_back(static_cast<std::uint8_t>(sample >> 8));
        }
        format.bitsPerSample = 24;
        WriteFileBytes(Source24(), WavBuilder().Format(format).Data(wide).Build());
    }

    std::string Source16() const { return dir_.File("source16.wav"); }
    std::string Source24() const { return dir_.File("source24.wav"); }
    std::string File(const std::string& name) const { return dir_.File(name); }

    static constexpr std::uint32_t kFrames = 110250;
    TempDir dir_;
};

struct LosslessCase {
    std::string name;
    std::string file;
    // Writes file from the source; {in}, {out} and {src16}/{src24} are replaced.
    std::vector<std::string> make;
    // Decodes file into {ref} with the format's own decoder.
    std::vector<std::string> reference;
    std::uint32_t bits;
};

std::vector<std::string> Expand(std::vector<std::string> argv, const std::string& src16,
                                const std::string& src24, const std::string& out,
                                const std::string& ref) {
    for (std::string& arg : argv) {
        if (arg == "{src16}")
            arg = src16;
        else if (arg == "{src24}")
            arg = src24;
        else if (arg == "{out}")
            arg = out;
        else if (arg == "{ref}")
            arg = ref;
    }
    return argv;
}

class SndFileLossless : public SndFileInputTest,
                        public ::testing::WithParamInterface<LosslessCase> {};

// Every width at full resolution: the bytes are the reference decoder's.
TEST_P(SndFileLossless, DeliversWhatTheFormatsOwnDecoderGives) {
    const LosslessCase& c = GetParam();
    const std::string out = File(c.file);
    const std::string ref = File("reference.wav");
    RunTool(Expand(c.make, Source16(), Source24(), out, ref));
    RunTool(Expand(c.reference, Source16(), Source24(), out, ref));
    std::uint32_t bits = 0;
    std::uint32_t channels = 0;
    const Bytes delivered = ReadNamed(out, &bits, &channels);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(channels, 2u);
    const Bytes expected = WavData(ref);
    ASSERT_EQ(delivered.size(), std::size_t{kFrames} * 2 * c.bits / 8);
    EXPECT_TRUE(delivered == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SndFileLossless,
    ::testing::Values(
        LosslessCase{"Flac16",
                     "a.flac",
                     {"flac", "-s", "-f", "-o", "{out}", "{src16}"},
                     {"flac", "-d", "-s", "-f", "-o", "{ref}", "{out}"},
                     16},
        LosslessCase{"Flac24",
                     "a.flac",
                     {"flac", "-s", "-f", "-o", "{out}", "{src24}"},
                     {"flac", "-d", "-s", "-f", "-o", "{ref}", "{out}"},
                     24},
        LosslessCase{"FlacByFfmpeg24",
                     "a.flac",
                     {"ffmpeg", "-v", "error", "-y", "-i", "{src24}", "-c:a", "flac", "-sample_fmt",
                      "s32", "{out}"},
                     {"flac", "-d", "-s", "-f", "-o", "{ref}", "{out}"},
                     24},
        LosslessCase{
            "Aiff16", "a.aiff", {"sox", "{src16}", "{out}"}, {"sox", "{out}", "{ref}"}, 16},
        LosslessCase{
            "Aiff24", "a.aiff", {"sox", "{src24}", "{out}"}, {"sox", "{out}", "{ref}"}, 24},
        LosslessCase{"AiffByFfmpeg",
                     "a.aiff",
                     {"ffmpeg", "-v", "error", "-y", "-i", "{src16}", "{out}"},
                     {"sox", "{out}", "{ref}"},
                     16},
        LosslessCase{"Caf16", "a.caf", {"sox", "{src16}", "{out}"}, {"sox", "{out}", "{ref}"}, 16},
        LosslessCase{"Caf24ByFfmpeg",
                     "a.caf",
                     {"ffmpeg", "-v", "error", "-y", "-i", "{src24}", "-c:a", "pcm_s24le", "{out}"},
                     {"sox", "{out}", "{ref}"},
                     24},
        LosslessCase{"Au32",
                     "a.au",
                     {"sox", "{src24}", "-b", "32", "{out}"},
                     {"sox", "{out}", "{ref}"},
                     32}),
    [](const auto& info) { return info.param.name; });

// Float samples become 32-bit integers exactly as the WAV input makes them.
TEST_F(SndFileInputTest, FloatAiffcIsDeliveredAsTheWavInputConvertsFloat) {
    const std::string aifc = File("a.aifc");
    const std::string ref = File("float.wav");
    RunTool({"ffmpeg", "-v", "error", "-y", "-i", Source24(), "-c:a", "pcm_f32be", aifc});
    RunTool({"sox", aifc, "-e", "floating-point", "-b", "32", ref});
    std::uint32_t bits = 0;
    const Bytes delivered = ReadNamed(aifc, &bits);
    EXPECT_EQ(bits, 32u);
    Bytes expected = WavData(ref);
    SinglesToInt32(expected.data(), static_cast<std::int32_t>(expected.size()));
    EXPECT_TRUE(delivered == expected);
}

struct LossyCase {
    std::string name;
    std::string file;
    std::vector<std::string> encoder;  // ffmpeg options between input and output
    std::uint32_t rate;
};

class SndFileLossy : public SndFileInputTest, public ::testing::WithParamInterface<LossyCase> {};

// The lossy kinds: as many frames as ffmpeg decodes, and the same audio.
TEST_P(SndFileLossy, DeliversTheFramesFfmpegDecodes) {
    const LossyCase& c = GetParam();
    const std::string out = File(c.file);
    std::vector<std::string> make{"ffmpeg", "-v", "error", "-y", "-i", Source16()};
    make.insert(make.end(), c.encoder.begin(), c.encoder.end());
    make.push_back(out);
    RunTool(make);
    const std::string ref = File("reference.wav");
    RunTool({"ffmpeg", "-v", "error", "-y", "-i", out, "-c:a", "pcm_s16le", ref});
    const Pcm16 reference = ReadWav16(ref);
    TSndFileIn input(nullptr);
    input.SetFileName(out);
    EXPECT_EQ(input.SampleRate(), c.rate);
    EXPECT_EQ(input.BitsPerSample(), 32u);
    const Bytes delivered = ReadCycle(input);
    ASSERT_EQ(delivered.size() / 8, reference.Frames());
    Samples16 upper(delivered.size() / 4);
    for (std::size_t i = 0; i < upper.size(); ++i) {
        std::int32_t sample = 0;
        std::memcpy(&sample, delivered.data() + 4 * i, 4);
        upper[i] = static_cast<std::int16_t>(sample >> 16);
    }
    EXPECT_GT(SnrDb(reference.samples, upper, 2, 0, 0, reference.Frames()), 40.0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SndFileLossy,
    ::testing::Values(LossyCase{"Vorbis", "a.ogg", {"-c:a", "libvorbis"}, 44100},
                      LossyCase{"Opus", "a.opus", {"-c:a", "libopus", "-b:a", "128k"}, 48000},
                      LossyCase{"Mp3", "a.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, 44100}),
    [](const auto& info) { return info.param.name; });

// A range is the slice of the whole, for a kind that seeks and for one that
// decodes its way to the start.
TEST_F(SndFileInputTest, SampleRangeIsTheSliceOfTheWhole) {
    const std::string flac = File("a.flac");
    const std::string ogg = File("a.ogg");
    RunTool({"flac", "-s", "-f", "-o", flac, Source24()});
    RunTool({"ffmpeg", "-v", "error", "-y", "-i", Source16(), "-c:a", "libvorbis", ogg});
    for (const std::string& path : {flac, ogg}) {
        TSndFileIn input(nullptr);
        input.SetFileName(path);
        const std::uint32_t frame = input.Channels() * input.BitsPerSample() / 8;
        const Bytes whole = ReadCycle(input);
        input.SetStartSample(30000);
        input.SetEndSample(69999);
        const Bytes range = ReadCycle(input);
        ASSERT_EQ(range.size(), 40000u * frame) << path;
        EXPECT_TRUE(Bytes(whole.begin() + 30000 * frame, whole.begin() + 70000 * frame) == range)
            << path;
    }
}

// Through a pipe the input delivers the same bytes and announces the same
// length as by name, so that the encoder cuts it the same way.
TEST_F(SndFileInputTest, PipeGivesTheBytesAndLengthOfTheFile) {
    const std::string flac = File("a.flac");
    RunTool({"flac", "-s", "-f", "-o", flac, Source16()});
    TSndFileIn named(nullptr);
    named.SetFileName(flac);
    const Bytes byName = ReadCycle(named);
    PipeStream pipe(ReadFileBytes(flac));
    TSndFileIn piped(nullptr);
    piped.SetStream(&pipe);
    piped.Init();
    EXPECT_EQ(piped.Size(), std::int64_t{kFrames} * 4);
    piped.Flush();
    PipeStream again(ReadFileBytes(flac));
    piped.SetStream(&again);
    EXPECT_TRUE(ReadCycle(piped) == byName);
}

// More than two channels are delivered as they are; the encoder decides.
TEST_F(SndFileInputTest, SixChannelsAreDelivered) {
    const std::string flac = File("six.flac");
    RunTool(
        {"sox", "-n", "-r", "48000", "-c", "6", "-b", "16", flac, "synth", "0.5", "sine", "440"});
    std::uint32_t channels = 0;
    const Bytes delivered = ReadNamed(flac, nullptr, &channels);
    EXPECT_EQ(channels, 6u);
    EXPECT_EQ(delivered.size(), 24000u * 6 * 2);
}

// A file cut short converts what it holds and says so, where its header
// tells its length (a FLAC stream's information block).
TEST_F(SndFileInputTest, FileCutShortDeliversWhatItHoldsAndSaysSo) {
    const std::string flac = File("a.flac");
    RunTool({"flac", "-s", "-f", "-o", flac, Source16()});
    Bytes file = ReadFileBytes(flac);
    file.resize(file.size() / 2);
    WriteFileBytes(flac, file);
    TSndFileIn input(nullptr);
    input.SetFileName(flac);
    const Bytes delivered = ReadCycle(input);
    EXPECT_GT(delivered.size(), 0u);
    EXPECT_LT(delivered.size(), std::size_t{kFrames} * 4);
    EXPECT_EQ(input.DeliveryNote().rfind("the input ended after 1.", 0), 0u)
        << input.DeliveryNote();
    EXPECT_NE(input.DeliveryNote().find(" s of the 2.5 s its header announces"), std::string::npos);
}

// A file the library does not read is refused at the start with its reason.
TEST_F(SndFileInputTest, GarbageIsRefusedWithTheLibrarysReason) {
    WriteFileBytes(File("garbage.flac"), Bytes(3000, 'x'));
    TSndFileIn input(nullptr);
    input.SetFileName(File("garbage.flac"));
    try {
        input.Init();
        FAIL() << "no error";
    } catch (const EAuException& error) {
        EXPECT_EQ(std::string(error.what()).rfind("The file cannot be read by libsndfile (", 0), 0u)
            << error.what();
    }
    input.Reset();
}

}  // namespace
