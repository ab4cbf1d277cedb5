// ADPCM decoding compared with independent decoders: sox writes IMA and
// Microsoft ADPCM files from a test signal and decodes them to 16-bit PCM;
// ffmpeg decodes the Microsoft ADPCM files as well. sox encodes without
// dither (-D), so the files are the same on every run. TWaveIn must deliver
// the same samples, except where the references differ by design:
//  - IMA ADPCM: our predictor stops at -32767 where sox lets it reach -32768,
//    so a channel may differ from its first -32768 to the end of that block;
//  - Microsoft ADPCM: our prediction truncates toward zero (as ffmpeg does),
//    sox rounds toward minus infinity, so sox differs in blocks whose
//    coefficient pair does not divide evenly by 256 (pairs 3 to 6).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/wave/AuWave.h"
#include "helpers/InputReading.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"

namespace {

using Samples = std::vector<std::int16_t>;

// Sines, then full-scale square waves and noise, so that the clamps are met.
Bytes TestSignal(std::uint16_t channels, std::uint32_t rate, std::uint32_t frames) {
    Bytes samples = SineSamples16(channels, rate, frames / 2, 0.6);
    std::mt19937 random(1);
    for (std::uint32_t n = frames / 2; n < frames; ++n) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            const bool high = (n / (40 + 13 * c)) % 2 == 0;
            std::int32_t value = high ? 32767 : -32768;
            if (n % 3000 > 2000)
                value = static_cast<std::int16_t>(random());
            AppendLE16(samples, static_cast<std::uint16_t>(value));
        }
    }
    WavFormat format;
    format.channels = channels;
    format.sampleRate = rate;
    return WavBuilder().Format(format).Data(samples).Build();
}

Samples AsSamples(const Bytes& bytes) {
    Samples samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

// The block geometry and the block headers of an ADPCM file.
struct AdpcmFile {
    std::uint16_t channels = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t samplesPerBlock = 0;
    Bytes data;
};

AdpcmFile ReadAdpcmFile(const std::string& path) {
    const Bytes file = ReadFileBytes(path);
    AdpcmFile adpcm;
    for (std::size_t pos = 12; pos + 8 <= file.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, &file[pos + 4], 4);
        const std::string id(file.begin() + static_cast<std::ptrdiff_t>(pos),
                             file.begin() + static_cast<std::ptrdiff_t>(pos) + 4);
        const std::size_t body = pos + 8;
        if (id == "fmt ") {
            std::memcpy(&adpcm.channels, &file[body + 2], 2);
            std::memcpy(&adpcm.blockAlign, &file[body + 12], 2);
            std::memcpy(&adpcm.samplesPerBlock, &file[body + 18], 2);
        } else if (id == "data") {
            const std::size_t end = std::min<std::size_t>(file.size(), body + size);
            adpcm.data.assign(file.begin() + static_cast<std::ptrdiff_t>(body),
                              file.begin() + static_cast<std::ptrdiff_t>(end));
        }
        pos = body + size + (size & 1);
    }
    return adpcm;
}

std::string Make(const TempDir& dir, const std::string& name,
                 const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/env"};  // finds the tool on PATH
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult result = RunProcess(argv);
    EXPECT_EQ(result.exitCode, 0) << args[0] << " failed: " << result.err;
    return dir.File(name);
}

struct Comparison {
    std::size_t compared = 0;
    std::size_t differing = 0;
    std::size_t unexplained = 0;  // differences outside what the design allows
    int largest = 0;              // the largest difference seen
};

// Compares sample by sample; allowed(block, channel, index in block) tells
// whether a difference there is explained.
template <typename Allowed>
Comparison Compare(const Samples& ours, const Samples& reference, const AdpcmFile& adpcm,
                   Allowed allowed) {
    Comparison result;
    const std::size_t count = std::min(ours.size(), reference.size());
    const std::size_t perBlock = std::size_t{adpcm.samplesPerBlock} * adpcm.channels;
    for (std::size_t i = 0; i < count; ++i) {
        ++result.compared;
        if (ours[i] == reference[i])
            continue;
        ++result.differing;
        result.largest = std::max(result.largest, std::abs(ours[i] - reference[i]));
        const std::size_t block = i / perBlock;
        const std::size_t channel = i % adpcm.channels;
        if (!allowed(block, channel, i % perBlock))
            ++result.unexplained;
    }
    return result;
}

class AdpcmReference : public ::testing::TestWithParam<std::uint16_t> {
  protected:
    void SetUp() override {
        if (!ToolAvailable("sox"))
            GTEST_SKIP() << "sox is not installed";
    }
};

TEST_P(AdpcmReference, ImaMatchesSoxExceptTheLowerClamp) {
    const std::uint16_t channels = GetParam();
    TempDir dir;
    WriteFileBytes(dir.File("src.wav"), TestSignal(channels, 22050, 44100));
    const auto ima = Make(
        dir, "ima.wav", {"sox", "-D", dir.File("src.wav"), "-e", "ima-adpcm", dir.File("ima.wav")});
    Make(dir, "ref.wav", {"sox", ima, "-e", "signed-integer", "-b", "16", dir.File("ref.wav")});
    const AdpcmFile adpcm = ReadAdpcmFile(ima);
    ASSERT_EQ(adpcm.channels, channels);
    const Samples ours = AsSamples(DeliveredFromFile(ima));
    const Samples reference = AsSamples(DeliveredFromFile(dir.File("ref.wav")));
    ASSERT_GE(reference.size(), ours.size());
    ASSERT_GE(ours.size(), 44100u * channels);

    // Where sox's output first reaches -32768 in each block and channel.
    const std::size_t perBlock = std::size_t{adpcm.samplesPerBlock} * channels;
    const auto firstFloor = [&](std::size_t block, std::size_t channel) {
        for (std::size_t k = channel; k < perBlock; k += channels) {
            const std::size_t i = block * perBlock + k;
            if (i < reference.size() && reference[i] == -32768)
                return k;
        }
        return perBlock;
    };
    const Comparison c = Compare(
        ours, reference, adpcm,
        [&](std::size_t b, std::size_t ch, std::size_t k) { return k >= firstFloor(b, ch); });
    std::printf(
        "[ sox ] IMA ADPCM, %u channel(s): %zu of %zu samples differ (by up to %d), all "
        "after a -32768\n",
        channels, c.differing, c.compared, c.largest);
    EXPECT_EQ(c.unexplained, 0u);
    EXPECT_LE(c.largest, 1);     // our predictor stays one above sox's
    EXPECT_GT(c.differing, 0u);  // the loud half of the signal does reach the clamp
}

TEST_P(AdpcmReference, MsMatchesFfmpegAndSoxWhereRoundingAgrees) {
    const std::uint16_t channels = GetParam();
    TempDir dir;
    WriteFileBytes(dir.File("src.wav"), TestSignal(channels, 22050, 44100));
    const auto ms = Make(dir, "ms.wav",
                         {"sox", "-D", dir.File("src.wav"), "-e", "ms-adpcm", dir.File("ms.wav")});
    Make(dir, "sox.wav", {"sox", ms, "-e", "signed-integer", "-b", "16", dir.File("sox.wav")});
    const AdpcmFile adpcm = ReadAdpcmFile(ms);
    ASSERT_EQ(adpcm.channels, channels);
    const Samples ours = AsSamples(DeliveredFromFile(ms));
    ASSERT_GE(ours.size(), 44100u * channels);

    const Samples soxDecoded = AsSamples(DeliveredFromFile(dir.File("sox.wav")));
    ASSERT_GE(soxDecoded.size(), ours.size());
    const auto predictor = [&](std::size_t block, std::size_t channel) {
        const std::size_t at = block * adpcm.blockAlign + channel;
        return at < adpcm.data.size() ? adpcm.data[at] : std::uint8_t{0};
    };
    const Comparison sox =
        Compare(ours, soxDecoded, adpcm, [&](std::size_t b, std::size_t ch, std::size_t) {
            return predictor(b, ch) >= 3;  // pairs 0 to 2 divide evenly: no rounding difference
        });
    std::printf(
        "[ sox ] MS ADPCM, %u channel(s): %zu of %zu samples differ from sox, "
        "all in blocks with coefficient pairs 3 to 6\n",
        channels, sox.differing, sox.compared);
    EXPECT_EQ(sox.unexplained, 0u);

    if (!ToolAvailable("ffmpeg"))
        return;
    Make(dir, "ff.wav",
         {"ffmpeg", "-v", "error", "-y", "-i", ms, "-c:a", "pcm_s16le", dir.File("ff.wav")});
    const Samples ffmpegDecoded = AsSamples(DeliveredFromFile(dir.File("ff.wav")));
    ASSERT_GE(ffmpegDecoded.size(), ours.size());
    const Comparison ff = Compare(ours, ffmpegDecoded, adpcm,
                                  [](std::size_t, std::size_t, std::size_t) { return false; });
    std::printf("[ ffmpeg ] MS ADPCM, %u channel(s): %zu of %zu samples differ\n", channels,
                ff.differing, ff.compared);
    EXPECT_EQ(ff.differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Channels, AdpcmReference, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "mono" : "stereo"; });

// Files of other writers, each read by TWaveIn and by the writer's own
// decoder (or compared with the PCM it was made from): sample for sample equal.
struct WriterCase {
    const char* name;
    std::vector<std::string> encode;  // $IN: the 16-bit source, $OUT: the file made
    bool lossless;                    // the file holds the source's samples themselves
};

void PrintTo(const WriterCase& c, std::ostream* os) {
    *os << c.name;
}

class WriterReference : public ::testing::TestWithParam<WriterCase> {
  protected:
    void SetUp() override {
        if (!ToolAvailable("sox") || !ToolAvailable("ffmpeg"))
            GTEST_SKIP() << "sox or ffmpeg is not installed";
    }
};

TEST_P(WriterReference, DeliversWhatTheWriterStored) {
    const WriterCase& c = GetParam();
    TempDir dir;
    const std::string source = dir.File("src.wav");
    WriteFileBytes(source, TestSignal(2, 22050, 30000));
    // sox tells the kind of a file it reads by its extension.
    const bool wave64 = std::find(c.encode.begin(), c.encode.end(), "w64") != c.encode.end();
    const std::string name = wave64 ? "made.w64" : "made.wav";
    std::vector<std::string> encode;
    for (const std::string& arg : c.encode)
        encode.push_back(arg == "$IN" ? source : arg == "$OUT" ? dir.File(name) : arg);
    const std::string made = Make(dir, name, encode);
    // The writer's own decoder: sox for what sox wrote, ffmpeg for ffmpeg's.
    std::vector<std::string> decode;
    if (c.encode[0] == "sox")
        decode = {
            "sox", made, "-t", "wav", "-e", "signed-integer", "-b", "16", dir.File("ref.wav")};
    else
        decode = {"ffmpeg",           "-v", "error", "-y", "-i", made, "-c:a", "pcm_s16le",
                  dir.File("ref.wav")};
    Make(dir, "ref.wav", decode);
    const Samples ours = AsSamples(DeliveredFromFile(made));
    const Samples reference = AsSamples(DeliveredFromFile(dir.File("ref.wav")));
    EXPECT_EQ(ours.size(), 30000u * 2);
    EXPECT_TRUE(ours == reference) << "the writer's decoder reads other samples";
    if (c.lossless) {
        EXPECT_TRUE(ours == AsSamples(DeliveredFromFile(source)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, WriterReference,
    ::testing::Values(WriterCase{.name = "SoxALaw",
                                 .encode = {"sox", "-D", "$IN", "-t", "wav", "-e", "a-law", "$OUT"},
                                 .lossless = false},
                      WriterCase{.name = "SoxMuLaw",
                                 .encode = {"sox", "-D", "$IN", "-t", "wav", "-e", "u-law", "$OUT"},
                                 .lossless = false},
                      WriterCase{.name = "FfmpegALaw",
                                 .encode = {"ffmpeg", "-v", "error", "-i", "$IN", "-c:a",
                                            "pcm_alaw", "-f", "wav", "$OUT"},
                                 .lossless = false},
                      WriterCase{.name = "FfmpegMuLaw",
                                 .encode = {"ffmpeg", "-v", "error", "-i", "$IN", "-c:a",
                                            "pcm_mulaw", "-f", "wav", "$OUT"},
                                 .lossless = false},
                      WriterCase{.name = "SoxWave64",
                                 .encode = {"sox", "-D", "$IN", "-t", "w64", "$OUT"},
                                 .lossless = true},
                      WriterCase{.name = "SoxWave64ALaw",
                                 .encode = {"sox", "-D", "$IN", "-t", "w64", "-e", "a-law", "$OUT"},
                                 .lossless = false},
                      WriterCase{.name = "FfmpegRf64Always",
                                 .encode = {"ffmpeg", "-v", "error", "-i", "$IN", "-rf64", "always",
                                            "-f", "wav", "$OUT"},
                                 .lossless = true},
                      WriterCase{.name = "FfmpegRf64Auto",
                                 .encode = {"ffmpeg", "-v", "error", "-i", "$IN", "-rf64", "auto",
                                            "-f", "wav", "$OUT"},
                                 .lossless = true},
                      WriterCase{.name = "FfmpegRf64MuLaw",
                                 .encode = {"ffmpeg", "-v", "error", "-i", "$IN", "-c:a",
                                            "pcm_mulaw", "-rf64", "always", "-f", "wav", "$OUT"},
                                 .lossless = false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
