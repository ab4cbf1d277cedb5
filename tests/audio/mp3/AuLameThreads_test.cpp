// The MP3 output encoding on several workers: the same file for any worker
// count, the single stream's first stretch, the fallbacks to one stream, and
// failures that leave no worker behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "audio/mp3/AuLame.h"
#include "audio/mp3/Mp3Frames.h"
#include "audio/mp3/ParallelMp3Encoder.h"
#include "helpers/AuTestComponents.h"
#include "helpers/AudioCompare.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"
#include "os/CpuCount.h"

namespace {

// The inputs deliver their bytes in blocks of at most this many.
constexpr std::uint32_t kInputBlockBytes = 3000;

// Records whether the run encoded on several workers.
class TWatchedMP3Out : public TMP3Out {
  public:
    TWatchedMP3Out() : TMP3Out(nullptr) {}
    bool sawParallel = false;

  protected:
    bool DoOutput(bool abort) override {
        sawParallel = sawParallel || EncodingInParallel();
        return TMP3Out::DoOutput(abort);
    }
};

using Configure = void (*)(TMP3Out&);
void Defaults(TMP3Out&) {}

struct RunResult {
    Bytes mp3;
    bool parallel = false;
};

RunResult Convert(const TempDir& dir, TPcmBytesIn& input, std::int32_t threads,
                  Configure configure = Defaults) {
    TWatchedMP3Out out;
    configure(out);
    out.SetThreads(threads);
    out.SetInput(&input);
    out.SetFileName(dir.File("out.mp3"));
    out.BlockingRun();
    EXPECT_FALSE(out.EncodingInParallel());  // the workers end with the run
    return {ReadFileBytes(dir.File("out.mp3")), out.sawParallel};
}

// The frames of a file without its ID3v1 block.
Bytes AudioPart(const Bytes& mp3) {
    EXPECT_GE(mp3.size(), 128u);
    EXPECT_EQ(std::string(mp3.end() - 128, mp3.end() - 125), "TAG");
    return Bytes(mp3.begin(), mp3.end() - 128);
}

struct SourceCase {
    const char* name;
    std::uint32_t bits, channels, rate;
    Configure configure;
};

// About 2.5 stretches of audio in the input's own sample width.
Bytes SourcePcm(const SourceCase& c, Samples16& samples16) {
    const std::uint32_t frames = c.rate * 25;
    samples16 = MusicLikeSamples16(static_cast<std::uint16_t>(c.channels), c.rate, frames);
    Bytes pcm;
    for (const std::int16_t sample : samples16) {
        if (c.bits == 24)
            pcm.push_back(0x5A);
        AppendLE16(pcm, static_cast<std::uint16_t>(sample));
    }
    return pcm;
}

class MP3OutThreads : public ::testing::TestWithParam<SourceCase> {};

TEST_P(MP3OutThreads, SameFileForAnyWorkerCountAndCloseToTheSingleStream) {
    const SourceCase& c = GetParam();
    TempDir dir;
    Samples16 source;
    TPcmBytesIn input(c.bits, c.channels, c.rate, SourcePcm(c, source), kInputBlockBytes);

    const RunResult single = Convert(dir, input, 1, c.configure);
    EXPECT_FALSE(single.parallel);
    const RunResult two = Convert(dir, input, 2, c.configure);
    ASSERT_TRUE(two.parallel);
    for (const std::int32_t workers : {3, 8, 2}) {
        const RunResult again = Convert(dir, input, workers, c.configure);
        EXPECT_TRUE(again.parallel);
        EXPECT_EQ(again.mp3, two.mp3) << workers;
    }

    const Bytes singleAudio = AudioPart(single.mp3);
    const Bytes parallelAudio = AudioPart(two.mp3);
    EXPECT_TRUE(std::equal(two.mp3.end() - 128, two.mp3.end(), single.mp3.end() - 128));
    const auto singleFrames = SplitMp3Frames(singleAudio);
    const auto parallelFrames = SplitMp3Frames(parallelAudio);
    ASSERT_TRUE(singleFrames && parallelFrames);
    ASSERT_EQ(parallelFrames->size(), singleFrames->size());
    // The first stretch is the single stream's, byte for byte. The input
    // tells its length, so the stretches are cut by the share of the frames.
    const std::uint32_t frameSamples = singleFrames->front().Header.SamplesPerFrame;
    TMp3StretchLayout layout = DefaultStretchLayout(c.rate, frameSamples, c.channels);
    layout.TotalFrames = (source.size() / c.channels + frameSamples - 1) / frameSamples;
    const std::uint32_t firstStretch = layout.StretchFramesAt(0, layout.TotalFrames);
    ASSERT_LT(firstStretch, layout.StretchFrames);
    const std::size_t stretchEnd = (*singleFrames)[firstStretch].Offset;
    EXPECT_TRUE(std::equal(singleAudio.begin(),
                           singleAudio.begin() + static_cast<std::ptrdiff_t>(stretchEnd),
                           parallelAudio.begin()));

    const DecodedMp3 singleDecoded = DecodeWithMpg123(dir, single.mp3);
    const DecodedMp3 parallelDecoded = DecodeWithMpg123(dir, two.mp3);
    ASSERT_TRUE(parallelDecoded.clean) << parallelDecoded.diagnostics.substr(0, 2000);
    ASSERT_EQ(parallelDecoded.samples.size(), singleDecoded.samples.size());
    // The encoder takes the input's 16-bit part (24-bit samples are rounded to it).
    const std::uint16_t channels = singleFrames->front().Header.Channels;
    if (channels == c.channels) {
        const std::size_t delay =
            FindDecoderDelay(source, singleDecoded.samples, channels, 2 * frameSamples);
        const std::size_t frames = singleDecoded.samples.size() / channels;
        EXPECT_NEAR(SnrDb(source, parallelDecoded.samples, channels, delay, 0, frames),
                    SnrDb(source, singleDecoded.samples, channels, delay, 0, frames), 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, MP3OutThreads,
                         ::testing::Values(SourceCase{.name = "Stereo16Bit44100",
                                                      .bits = 16,
                                                      .channels = 2,
                                                      .rate = 44100,
                                                      .configure = Defaults},
                                           SourceCase{.name = "Stereo24Bit48000",
                                                      .bits = 24,
                                                      .channels = 2,
                                                      .rate = 48000,
                                                      .configure = Defaults},
                                           SourceCase{.name = "Mono16Bit22050",
                                                      .bits = 16,
                                                      .channels = 1,
                                                      .rate = 22050,
                                                      .configure = Defaults},
                                           SourceCase{
                                               .name = "StereoAsMono44100",
                                               .bits = 16,
                                               .channels = 2,
                                               .rate = 44100,
                                               .configure = [](TMP3Out& o) { o.SetMode(mmMono); }},
                                           SourceCase{.name = "JointStereo320",
                                                      .bits = 16,
                                                      .channels = 2,
                                                      .rate = 44100,
                                                      .configure =
                                                          [](TMP3Out& o) {
                                                              o.SetMode(mmJointStereo);
                                                              o.SetBitRate(mbr320);
                                                              o.SetCRC(true);
                                                          }}),
                         [](const auto& info) { return std::string(info.param.name); });

// The variable-rate header in front of the frames (after the ID3v2 tag, when
// there is one): its frame header, and its tag from "Xing" to the frame's end.
struct VbrHeader {
    TMp3FrameHeader frame;
    Bytes tag;
};

VbrHeader FindVbrHeader(const Bytes& mp3) {
    std::size_t at = 0;
    if (mp3.size() > 10 && std::string(mp3.begin(), mp3.begin() + 3) == "ID3")
        at = 10 + ((std::size_t{mp3[6]} << 21) | (std::size_t{mp3[7]} << 14) |
                   (std::size_t{mp3[8]} << 7) | mp3[9]);
    const auto header = ParseMp3FrameHeader(std::span(mp3).subspan(at));
    EXPECT_TRUE(header);
    if (!header)
        return {};
    const auto frame = std::span(mp3).subspan(at, header->FrameBytes);
    const std::string_view text(reinterpret_cast<const char*>(frame.data()), frame.size());
    const std::size_t xing = text.find("Xing");
    EXPECT_NE(xing, std::string_view::npos);
    if (xing == std::string_view::npos)
        return {*header, {}};
    return {*header, Bytes(frame.begin() + static_cast<std::ptrdiff_t>(xing), frame.end())};
}

// A variable rate as the command line sets it: joint stereo and the reservoir.
void Vbr2(TMP3Out& o) {
    o.SetEnableVBR(true);
    o.SetVBRQuality(mp3ql2);
    o.SetBitRate(mbrAuto);
    o.SetMode(mmJointStereo);
    o.SetEnableBitReservoir(true);
}

class MP3OutThreadsVbr : public ::testing::TestWithParam<SourceCase> {};

// The frames of every stretch are repacked at the joins and the header is
// completed over the joined frames: the same file for any worker count from
// two on, gapless to the sample, as good as the single stream and about as
// large, and the header's fields the single stream's where they mean the same.
TEST_P(MP3OutThreadsVbr, SameFileForAnyWorkerCountGaplessAndAsGoodAsTheSingleStream) {
    const SourceCase& c = GetParam();
    TempDir dir;
    Samples16 source;
    TPcmBytesIn input(c.bits, c.channels, c.rate, SourcePcm(c, source), kInputBlockBytes);

    const RunResult single = Convert(dir, input, 1, c.configure);
    EXPECT_FALSE(single.parallel);
    const RunResult two = Convert(dir, input, 2, c.configure);
    ASSERT_TRUE(two.parallel);
    for (const std::int32_t workers : {3, 8}) {
        const RunResult again = Convert(dir, input, workers, c.configure);
        EXPECT_TRUE(again.parallel);
        EXPECT_EQ(again.mp3, two.mp3) << workers;
    }
    EXPECT_TRUE(std::equal(two.mp3.end() - 128, two.mp3.end(), single.mp3.end() - 128));
    EXPECT_NEAR(static_cast<double>(two.mp3.size()), static_cast<double>(single.mp3.size()),
                0.01 * static_cast<double>(single.mp3.size()));

    const DecodedMp3 singleDecoded = DecodeWithMpg123(dir, single.mp3);
    const DecodedMp3 parallelDecoded = DecodeWithMpg123(dir, two.mp3);
    ASSERT_TRUE(parallelDecoded.clean) << parallelDecoded.diagnostics.substr(0, 2000);
    ASSERT_EQ(parallelDecoded.samples.size(), singleDecoded.samples.size());
    const VbrHeader singleHeader = FindVbrHeader(single.mp3);
    const VbrHeader parallelHeader = FindVbrHeader(two.mp3);
    const Bytes& singleTag = singleHeader.tag;
    const Bytes& parallelTag = parallelHeader.tag;
    EXPECT_EQ(parallelHeader.frame.FrameBytes, singleHeader.frame.FrameBytes);
    ASSERT_EQ(parallelTag.size(), singleTag.size());
    ASSERT_GE(singleTag.size(), 156u);
    // Frame count, quality, version, method, lowpass, peak and gains, flags,
    // bit rate, delay and padding, source rate and modes: all the same; the
    // byte counts, seek table, music CRC and the tag's CRC follow the bytes.
    const auto same = [&](std::size_t from, std::size_t to) {
        EXPECT_TRUE(std::equal(singleTag.begin() + static_cast<std::ptrdiff_t>(from),
                               singleTag.begin() + static_cast<std::ptrdiff_t>(to),
                               parallelTag.begin() + static_cast<std::ptrdiff_t>(from)))
            << from << " to " << to;
    };
    same(0, 12);
    same(116, 148);
    const auto channels = static_cast<std::uint16_t>(singleHeader.frame.Channels);
    EXPECT_EQ(parallelDecoded.samples.size() / channels, source.size() / c.channels);
    if (channels == c.channels) {
        const std::size_t delay =
            FindDecoderDelay(source, singleDecoded.samples, channels, 2 * 1152);
        const std::size_t frames = singleDecoded.samples.size() / channels;
        EXPECT_NEAR(SnrDb(source, parallelDecoded.samples, channels, delay, 0, frames),
                    SnrDb(source, singleDecoded.samples, channels, delay, 0, frames), 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, MP3OutThreadsVbr,
    ::testing::Values(
        SourceCase{
            .name = "Vbr2Stereo44100", .bits = 16, .channels = 2, .rate = 44100, .configure = Vbr2},
        SourceCase{
            .name = "Vbr2Mono22050", .bits = 16, .channels = 1, .rate = 22050, .configure = Vbr2},
        SourceCase{.name = "Vbr0WithCrc48000",
                   .bits = 24,
                   .channels = 2,
                   .rate = 48000,
                   .configure =
                       [](TMP3Out& o) {
                           Vbr2(o);
                           o.SetVBRQuality(mp3ql0);
                           o.SetCRC(true);
                       }},
        SourceCase{.name = "Vbr5QualityLowpassReplayGain",
                   .bits = 16,
                   .channels = 2,
                   .rate = 44100,
                   .configure =
                       [](TMP3Out& o) {
                           Vbr2(o);
                           o.SetVBRQuality(static_cast<TMP3Quality>(5));
                           o.SetQuality(2);
                           o.SetLowpassHz(15000);
                           o.SetWriteReplayGain(true);
                       }},
        SourceCase{.name = "VbrStereoAsMonoWithoutReservoir",
                   .bits = 16,
                   .channels = 2,
                   .rate = 44100,
                   .configure =
                       [](TMP3Out& o) {
                           o.SetEnableVBR(true);
                           o.SetMode(mmMono);
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

struct FallbackCase {
    const char* name;
    std::uint32_t rate;
    Configure configure;
};

class MP3OutThreadsFallback : public ::testing::TestWithParam<FallbackCase> {};

// Where stretches could not be joined exactly, one stream encodes: the file
// is the single stream's whatever Threads says.
TEST_P(MP3OutThreadsFallback, GivesTheSingleStreamBytes) {
    const FallbackCase& c = GetParam();
    TempDir dir;
    TPcmBytesIn input(16, 2, c.rate, SampleBytes(MusicLikeSamples16(2, c.rate, c.rate * 12)),
                      kInputBlockBytes);
    const RunResult single = Convert(dir, input, 1, c.configure);
    const RunResult threaded = Convert(dir, input, 4, c.configure);
    EXPECT_FALSE(threaded.parallel);
    EXPECT_EQ(threaded.mp3, single.mp3);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, MP3OutThreadsFallback,
    ::testing::Values(FallbackCase{.name = "Abr",
                                   .rate = 44100,
                                   .configure = [](TMP3Out& o) { o.SetAverageBitrate(mbr128); }},
                      FallbackCase{.name = "BitReservoir",
                                   .rate = 44100,
                                   .configure = [](TMP3Out& o) { o.SetEnableBitReservoir(true); }},
                      FallbackCase{.name = "ResampledLowRate",
                                   .rate = 44100,
                                   .configure = [](TMP3Out& o) { o.SetBitRate(mbr32); }},
                      FallbackCase{
                          .name = "ResampledHighInputRate", .rate = 96000, .configure = Defaults}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MP3OutThreadsValues, PublishedAsAnInteger) {
    TMP3Out out(nullptr);
    const TPropInfo* threads = FindPropInfo(out, "Threads");
    ASSERT_NE(threads, nullptr);
    EXPECT_EQ(threads->Kind, TTypeKind::tkInteger);
    EXPECT_EQ(threads->GetOrd(out), 1);
    threads->SetOrd(out, 0);
    EXPECT_EQ(out.Threads(), 0);
    threads->SetOrd(out, -3);
    EXPECT_EQ(out.Threads(), -3);
}

TEST(MP3OutThreadsValues, OneStreamUnlessAskedAndAtLeastTwoWorkers) {
    EXPECT_EQ(TMP3Out(nullptr).Threads(), 1);
    TempDir dir;
    TPcmBytesIn input(16, 2, 44100, SampleBytes(MusicLikeSamples16(2, 44100, 44100 * 12)),
                      kInputBlockBytes);
    const RunResult single = Convert(dir, input, 1);
    for (const std::int32_t threads : {-1, -100}) {
        const RunResult negative = Convert(dir, input, threads);
        EXPECT_FALSE(negative.parallel);
        EXPECT_EQ(negative.mp3, single.mp3);
    }
    const RunResult everyCore = Convert(dir, input, 0);
    EXPECT_EQ(everyCore.parallel, AvailableProcessorCount() > 1);
}

// Inputs shorter than one stretch are one stretch: the single stream's file.
// One that tells its length is encoded on the run's own stream, without a
// trial encode and stretch streams; an empty one tells none.
TEST(MP3OutThreadsShortInputs, GiveTheSingleStreamBytes) {
    TempDir dir;
    const Bytes pcm = SampleBytes(MusicLikeSamples16(2, 44100, 44100 * 9));
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{2}, std::size_t{1000},
                                    std::size_t{4608 * 7 + 5}, pcm.size()}) {
        TPcmBytesIn input(16, 2, 44100,
                          Bytes(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(bytes)),
                          kInputBlockBytes);
        const RunResult single = Convert(dir, input, 1);
        const RunResult threaded = Convert(dir, input, 4);
        EXPECT_EQ(threaded.parallel, bytes == 0) << bytes;
        EXPECT_EQ(threaded.mp3, single.mp3) << bytes;
    }
}

// A failure of the input part-way raises through the run; the workers are
// gone with it and the next run works.
TEST(MP3OutThreadsFailures, InputFailureEndsTheWorkers) {
    TempDir dir;
    TPcmBytesIn input(16, 2, 44100, SampleBytes(MusicLikeSamples16(2, 44100, 44100 * 40)),
                      kInputBlockBytes);
    input.FailAfter = 4 * 44100 * 25;
    TWatchedMP3Out out;
    out.SetThreads(8);
    out.SetInput(&input);
    out.SetFileName(dir.File("out.mp3"));
    EXPECT_THROW(out.BlockingRun(), EAuException);
    EXPECT_TRUE(out.sawParallel);
    EXPECT_FALSE(out.EncodingInParallel());
    input.Flush();
    input.FailAfter = SIZE_MAX;
    out.BlockingRun();
    EXPECT_FALSE(out.EncodingInParallel());
    const Bytes mp3 = ReadFileBytes(dir.File("out.mp3"));
    EXPECT_TRUE(SplitMp3Frames(AudioPart(mp3)));
}

// Two outputs at once, one on a single stream and one on several workers, so
// that streams are opened while the other output encodes: each file is the
// one its output writes alone. The outputs are made on the main thread, as
// components are; only their runs overlap.
TEST(MP3OutThreadsTwoOutputs, EncodingAtOnceGiveTheFilesOfEachAlone) {
    TempDir dir;
    TPcmBytesIn first(16, 2, 44100, SampleBytes(MusicLikeSamples16(2, 44100, 44100 * 25)),
                      kInputBlockBytes);
    TPcmBytesIn second(16, 1, 22050, SampleBytes(MusicLikeSamples16(1, 22050, 22050 * 25)),
                       kInputBlockBytes);
    const RunResult firstAlone = Convert(dir, first, 1);
    const RunResult secondAlone = Convert(dir, second, 2);
    ASSERT_TRUE(secondAlone.parallel);

    TWatchedMP3Out firstOut, secondOut;
    const auto setUp = [&dir](TMP3Out& out, TPcmBytesIn& input, std::int32_t threads,
                              const std::string& name) {
        out.SetThreads(threads);
        out.SetInput(&input);
        out.SetFileName(dir.File(name));
    };
    setUp(firstOut, first, 1, "first.mp3");
    setUp(secondOut, second, 2, "second.mp3");
    std::thread other([&secondOut] { secondOut.BlockingRun(); });
    firstOut.BlockingRun();
    other.join();
    EXPECT_TRUE(secondOut.sawParallel);
    EXPECT_EQ(ReadFileBytes(dir.File("first.mp3")), firstAlone.mp3);
    EXPECT_EQ(ReadFileBytes(dir.File("second.mp3")), secondAlone.mp3);
}

}  // namespace

namespace {

// The ReplayGain measured on the meter's own thread is the same, bit for
// bit, for one stream and for every worker count, and the same as a meter
// that took the whole input at once; the files of two and more workers stay
// one file.
TEST(MP3OutThreadsReplayGain, SameValueForAnyWorkerCount) {
    TempDir dir;
    const std::uint32_t rate = 44100;
    const Samples16 source = MusicLikeSamples16(2, rate, rate * 25);
    Bytes pcm;
    for (const std::int16_t sample : source) AppendLE16(pcm, static_cast<std::uint16_t>(sample));
    TLoudnessMeter whole(2, rate);
    whole.Add(source);
    const std::optional<TReplayGain> expected = ReplayGainOf(whole);
    ASSERT_TRUE(expected.has_value());

    std::optional<Bytes> parallelFile;
    for (const std::int32_t workers : {1, 2, 8, 0}) {
        TPcmBytesIn input(16, 2, rate, pcm, kInputBlockBytes);
        TMP3Out out(nullptr);
        out.SetWriteReplayGain(true);
        out.SetThreads(workers);
        out.SetInput(&input);
        out.SetFileName(dir.File("out.mp3"));
        out.BlockingRun();
        const std::optional<TReplayGain> gain = out.MeasuredReplayGain();
        ASSERT_TRUE(gain.has_value()) << workers;
        EXPECT_EQ(gain->GainDb, expected->GainDb) << workers;
        EXPECT_EQ(gain->Peak, expected->Peak) << workers;
        const Bytes mp3 = ReadFileBytes(dir.File("out.mp3"));
        const std::string text(mp3.begin(), mp3.end());
        EXPECT_NE(text.find("REPLAYGAIN_TRACK_GAIN" + std::string(1, '\0') +
                            ReplayGainText(expected->GainDb)),
                  std::string::npos)
            << workers;
        // All workers of a one-processor machine are one stream.
        if (workers == 1 || (workers == 0 && AvailableProcessorCount() < 2))
            continue;
        if (!parallelFile)
            parallelFile = mp3;
        EXPECT_EQ(mp3, *parallelFile) << workers;
    }
}

}  // namespace
