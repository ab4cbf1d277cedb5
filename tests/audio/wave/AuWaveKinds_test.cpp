// The WAV input's containers for long files (RF64, Wave64, a data size that
// runs to the end), the G.711 kinds, and sources that cannot seek.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "audio/wave/AuWave.h"
#include "audio/wave/G711.h"
#include "helpers/InputReading.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"
#include "runtime/Streams.h"

namespace {

using Kind = TWaveKind;

constexpr std::uint32_t kFrames = 20000;

struct ContainerCase {
    const char* name;
    Bytes (*make)(const WavBuilder&);
};

void PrintTo(const ContainerCase& c, std::ostream* os) {
    *os << c.name;
}

// RF64 written by a writer that could not seek back: a ds64 chunk of zeros.
Bytes UnsizedRf64(const WavBuilder& chunks) {
    Bytes file = chunks.BuildRf64(0);
    std::fill(file.begin() + 20, file.begin() + 44, std::uint8_t{0});
    return file;
}

class WaveInContainer : public ::testing::TestWithParam<ContainerCase> {};

// The same samples arrive from every container, from a file or a pipe, in
// requests of any size (a request smaller than a frame is the end of the data).
TEST_P(WaveInContainer, DeliversTheSamplesFromFileOrPipeInAnyRequests) {
    const Bytes samples = SweepSamples16(2, 44100, kFrames);
    WavFormat format;
    const WavBuilder chunks =
        WavBuilder().Chunk("LIST", Bytes(5, 'x')).Format(format).Data(samples);
    const Bytes file = GetParam().make(chunks);
    for (const bool pipe : {false, true}) {
        for (const std::uint32_t request : {4u, 7u, 4096u, 1u << 20}) {
            EXPECT_TRUE(Delivered(file, pipe, request) == samples)
                << (pipe ? "pipe" : "file") << ", requests of " << request;
        }
        Source source(file, pipe);
        EXPECT_EQ(source.input.GetChannels(), 2u);
        EXPECT_EQ(source.input.GetSampleRate(), 44100u);
        // A sample range: by seeking in the file, by reading up to it in the pipe.
        source.input.SetStartSample(5000);
        source.input.SetEndSample(5999);
        EXPECT_TRUE(ReadAll(source.input, 4096) ==
                    Bytes(samples.begin() + 5000 * 4, samples.begin() + 6000 * 4))
            << (pipe ? "pipe" : "file");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WaveInContainer,
    ::testing::Values(
        ContainerCase{"Riff", [](const WavBuilder& b) { return b.Build(); }},
        ContainerCase{"Rf64", [](const WavBuilder& b) { return b.BuildRf64(kFrames); }},
        ContainerCase{"Bw64", [](const WavBuilder& b) { return b.BuildRf64(kFrames, "BW64"); }},
        ContainerCase{"UnsizedRf64", UnsizedRf64},
        ContainerCase{"Wave64", [](const WavBuilder& b) { return b.BuildWave64(); }},
        ContainerCase{"RiffToTheEnd", [](const WavBuilder& b) { return b.Build(0xFFFFFFFFu); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Every code of both kinds, mono and stereo: each becomes its table value.
TEST(WaveInG711, ExpandsEveryCodeByItsTable) {
    Bytes codes;
    for (int round = 0; round < 40; ++round)
        for (int code = 0; code < 256; ++code) codes.push_back(static_cast<std::uint8_t>(code));
    for (const std::uint16_t tag : {6, 7}) {
        const auto& table = tag == 6 ? kALawToLinear : kMuLawToLinear;
        Bytes expected;
        for (const std::uint8_t code : codes)
            AppendLE16(expected, static_cast<std::uint16_t>(table[code]));
        for (const std::uint16_t channels : {1, 2}) {
            WavFormat format;
            format.formatTag = tag;
            format.channels = channels;
            format.bitsPerSample = 8;
            const Bytes file = WavBuilder().Format(format).Data(codes).Build();
            Source source(file, false);
            EXPECT_EQ(source.input.GetBitsPerSample(), 16u);
            EXPECT_EQ(source.input.WaveKind(), tag == 6 ? Kind::wkALaw : Kind::wkMuLaw);
            EXPECT_EQ(source.input.Size(), 2 * static_cast<std::int64_t>(codes.size()));
            for (const std::uint32_t request : {4u, 6u, 4096u, 1u << 20})
                EXPECT_TRUE(Delivered(file, false, request) == expected) << tag << " " << request;
            EXPECT_TRUE(Delivered(file, true) == expected);

            // A range starts at its frame, from a file by seeking and from a
            // pipe by reading up to it.
            for (const bool pipe : {false, true}) {
                Source ranged(file, pipe);
                ranged.input.SetStartSample(1000);
                ranged.input.SetEndSample(2999);
                const Bytes part = ReadAll(ranged.input, 4096);
                const auto from = expected.begin() + 1000 * 2 * channels;
                EXPECT_TRUE(part == Bytes(from, from + 2000 * 2 * channels)) << pipe;
            }
        }
    }
    EXPECT_EQ(kALawToLinear[0xD5], 8);
    EXPECT_EQ(kMuLawToLinear[0xFF], 0);
    EXPECT_EQ(kMuLawToLinear[0x80], 32124);
    EXPECT_EQ(kALawToLinear[0xAA], 32256);
}

TEST(WaveInG711, OtherWidthsAreUnsupported) {
    WavFormat format;
    format.formatTag = 6;
    format.bitsPerSample = 16;
    Source source(WavBuilder().Format(format).Data(Bytes(400)).Build(), false);
    try {
        source.input.Init();
        FAIL() << "no exception";
    } catch (const EAuException& e) {
        EXPECT_STREQ(e.what(), "Unsupported WAV format (A-law with 16 bits per sample)");
    }
    source.input.Reset();
}

// Every kind gives the same bytes from a pipe as from a file.
TEST(WaveInPipe, EveryKindDeliversAsFromAFile) {
    const Bytes sweep = SweepSamples16(2, 8000, 6000);
    std::vector<Bytes> files{
        MakePcmWav(2, 8000, 24, 5000),
        MakePcmWav(1, 8000, 8, 5000),
        WavBuilder().Format(ExtensibleFormat(true, 2, 8000, 32)).Data(Bytes(8000, 0x3C)).Build(),
        WavBuilder()
            .Format(AdpcmFormat(0x11, 2, 8000, 512, 505))
            .Fact(2000)
            .Data(Bytes(512 * 4, 0x37))
            .Build(),
        WavBuilder()
            .Format(AdpcmFormat(2, 1, 8000, 256, 500))
            .Fact(1900)
            .Data(Bytes(256 * 4, 0x21))
            .Build(),
    };
    if (ToolAvailable("lame")) {
        const Bytes mp3 = EncodeMp3WithLame(sweep, 2, 8000, {"-b", "32"});
        files.push_back(MakeMpegLayer3Wav(mp3, 2, 8000, 32, 6000));
    }
    for (const Bytes& file : files) {
        const Bytes fromFile = Delivered(file, false);
        EXPECT_FALSE(fromFile.empty());
        EXPECT_TRUE(Delivered(file, true) == fromFile) << "file of " << file.size() << " bytes";
        EXPECT_TRUE(Delivered(file, true, 9) == fromFile) << "file of " << file.size() << " bytes";
    }
}

TEST(WaveInPipe, RangesOfAStreamOfUnknownLengthKeepTheirEnd) {
    const Bytes samples = SweepSamples16(2, 8000, 8000);
    const Bytes file = WavBuilder().Format(WavFormat{}).Data(samples).Build(0xFFFFFFFFu);
    Source source(file, true);
    source.input.SetStartSample(3000);
    source.input.SetEndSample(3999);
    const Bytes part = ReadAll(source.input, 4096);
    EXPECT_TRUE(part == Bytes(samples.begin() + 3000 * 4, samples.begin() + 4000 * 4));
}

TEST(WaveInNote, TellsAShortOrEmptyInput) {
    WavFormat format;
    format.channels = 1;
    format.sampleRate = 8000;
    const Bytes second = SineSamples16(1, 8000, 8000);
    struct Case {
        Bytes file;
        bool pipe;
        std::string note;
    };
    Bytes cut = WavBuilder().Format(format).Data(second).Build();
    cut.resize(cut.size() - 6000);
    const std::vector<Case> cases{
        {WavBuilder().Format(format).Data(second).Build(), false, ""},
        {cut, false, "the input ended after 0.6 s of the 1.0 s its header announces"},
        {cut, true, "the input ended after 0.6 s of the 1.0 s its header announces"},
        {WavBuilder().Format(format).Data({}).Build(), false, "the input holds no samples"},
        {WavBuilder().Format(format).Data({}).Build(16000), true,
         "the input ended after 0.0 s of the 1.0 s its header announces"},
        // A stream whose header announces no size cannot be short.
        {WavBuilder().Format(format).Data(Bytes(800)).Build(0xFFFFFFFFu), true, ""},
    };
    for (const Case& c : cases) {
        Source source(c.file, c.pipe);
        ReadAll(source.input, 4096);
        EXPECT_EQ(source.input.DeliveryNote(), c.note);
    }
}

// A memory stream that counts how often it is positioned or asked where it
// stands.
class SeekCountingStream : public TMemoryStream {
  public:
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
        ++seeks;
        return TMemoryStream::Seek(offset, origin);
    }
    int seeks = 0;
};

int SeeksOfAReadCycle(const Bytes& file) {
    SeekCountingStream stream;
    stream.WriteBuffer(file.data(), static_cast<std::int32_t>(file.size()));
    stream.SetPosition(0);
    TWaveIn input(nullptr);
    input.SetStream(&stream);
    stream.seeks = 0;
    EXPECT_FALSE(ReadAll(input, 4096).empty());
    input.SetStream(nullptr);
    return stream.seeks;
}

// The data is read block after block without asking the stream where it
// stands or how long it is: the seeks of a read cycle do not grow with the
// length of the data.
TEST(WaveIn, SeeksDoNotGrowWithTheData) {
    const auto pcm = [](std::uint32_t frames) { return MakePcmWav(2, 8000, 16, frames); };
    const auto ima = [](std::uint32_t blocks) {
        return WavBuilder()
            .Format(AdpcmFormat(0x11, 2, 8000, 512, 505))
            .Fact(505 * blocks)
            .Data(Bytes(512 * blocks, 0x37))
            .Build();
    };
    const auto ms = [](std::uint32_t blocks) {
        return WavBuilder()
            .Format(AdpcmFormat(2, 1, 8000, 256, 500))
            .Fact(500 * blocks)
            .Data(Bytes(256 * blocks, 0x21))
            .Build();
    };
    EXPECT_EQ(SeeksOfAReadCycle(pcm(4000)), SeeksOfAReadCycle(pcm(400000)));
    EXPECT_EQ(SeeksOfAReadCycle(ima(4)), SeeksOfAReadCycle(ima(400)));
    EXPECT_EQ(SeeksOfAReadCycle(ms(4)), SeeksOfAReadCycle(ms(400)));
    if (ToolAvailable("lame")) {
        const auto mpeg = [](std::uint32_t frames) {
            const Bytes mp3 =
                EncodeMp3WithLame(SweepSamples16(2, 8000, frames), 2, 8000, {"-b", "32"});
            return MakeMpegLayer3Wav(mp3, 2, 8000, 32, frames);
        };
        EXPECT_EQ(SeeksOfAReadCycle(mpeg(8000)), SeeksOfAReadCycle(mpeg(8000 * 40)));
    }
}

// A stream whose Read runs out of memory.
class ExhaustedStream : public TStream {
  public:
    std::int32_t Read(void*, std::int32_t) override { throw std::bad_alloc(); }
    std::int32_t Write(const void*, std::int32_t) override { return 0; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
};

TEST(WaveIn, RunningOutOfMemorySaysSo) {
    ExhaustedStream stream;
    TWaveIn input(nullptr);
    input.SetStream(&stream);
    try {
        input.Init();
        FAIL() << "no exception";
    } catch (const EAuException& e) {
        EXPECT_STREQ(e.what(), "Not enough memory to read the audio data of the input");
    }
    input.Reset();
    input.SetStream(nullptr);
}

#ifndef _WIN32
// Past 4 GiB, without reading gigabytes: a sparse file whose last frames
// hold a known ramp, read through a sample range that starts near the end.
// (A whole conversion of such a file runs in `make bench`.)
TEST(WaveInLarge, RF64AndAnUnsizedRiffReachPast4GiB) {
    constexpr std::uint64_t kDataBytes = 4'600'000'000ull;  // 4.28 GiB of 16-bit stereo
    constexpr std::uint64_t kTotal = kDataBytes / 4;
    constexpr std::uint32_t kTail = 3000;
    Bytes ramp;
    for (std::uint32_t i = 0; i < kTail * 2; ++i) AppendLE16(ramp, static_cast<std::uint16_t>(i));
    const WavBuilder chunks = WavBuilder().Format(WavFormat{}).Data({});
    Bytes rf64 = chunks.BuildRf64(kTotal);
    const Bytes ds64 = Ds64Body(rf64.size() - 8 + kDataBytes, kDataBytes, kTotal);
    std::copy(ds64.begin(), ds64.end(), rf64.begin() + 20);
    for (const Bytes& header : {rf64, chunks.Build(0xFFFFFFFFu)}) {
        TempDir dir;
        const std::string path = dir.File("long.wav");
        WriteFileBytes(path, header);
        std::filesystem::resize_file(path, header.size() + kDataBytes);
        {
            std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(static_cast<std::streamoff>(header.size() + kDataBytes - ramp.size()));
            out.write(reinterpret_cast<const char*>(ramp.data()),
                      static_cast<std::streamsize>(ramp.size()));
        }
        TWaveIn input(nullptr);
        input.SetFileName(path);
        EXPECT_EQ(input.GetTotalSamples(), static_cast<std::int64_t>(kTotal));
        EXPECT_EQ(input.GetTotalTime(), static_cast<std::uint32_t>(kTotal / 44100));
        input.SetStartSample(static_cast<std::int64_t>(kTotal - kTail));
        const Bytes tail = ReadAll(input, 65536);
        EXPECT_TRUE(tail == ramp);
    }
}
#endif

}  // namespace
