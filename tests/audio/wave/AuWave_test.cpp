/*
 * Checks what TWaveIn reports and delivers for WAV files that are built in memory, byte for byte
 * where the content can be predicted and by length elsewhere. A test builds a file, gives it to
 * the input as a stream or by name, asks a getter such as GetChannels, which opens it, and then
 * runs read cycles. A cycle goes from Init through GetData or GatherData to Flush; after an Init
 * that threw, Reset takes the place of Flush. The first tests cover the sample formats, block
 * sizes and failed opens, the later ones ADPCM blocks and seeking.
 */
#include "audio/wave/AuWave.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/AuProcs.h"
#include "helpers/InputReading.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"
#include "runtime/PublishedProperties.h"
#include "runtime/Streams.h"

namespace {

using Kind = TWaveKind;

// The seed is fixed, so the bytes are the same on every run and a failure can be repeated.
Bytes RandomBytes(std::size_t count, unsigned seed = 7) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// One read cycle in a single request for everything.
Bytes GatherAll(TWaveIn& input) {
    // Init comes before Size, so that the buffer is measured by the opened file and not by an
    // input that has not looked at it yet.
    input.Init();
    // The 65536 spare bytes let an input that delivers more than its Size show the surplus, which
    // a buffer of the exact size would hide. A negative Size counts as 0.
    Bytes delivered(static_cast<std::size_t>(std::max<std::int64_t>(input.Size(), 0)) + 65536);
    bool end = false;
    const std::uint32_t got =
        input.GatherData(delivered.data(), static_cast<std::uint32_t>(delivered.size()), end);
    input.Flush();
    delivered.resize(got);
    return delivered;
}

// The rate is always 8000, and WaveInFormats expects exactly that from every file made here.
WavFormat Format(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits) {
    WavFormat format;
    format.formatTag = tag;
    format.channels = channels;
    format.bitsPerSample = bits;
    format.sampleRate = 8000;
    return format;
}

// Builds the expected delivery of float data: one 32-bit integer per value, whatever the source
// width. It uses FloatSampleToInt32 itself, so a comparison with it proves which samples arrive
// and in what order, not the conversion formula. A value cut off at the end is left out: 20 bytes
// of doubles give two results, 8 bytes.
Bytes FloatsAsInt32(const Bytes& data, bool doubles) {
    Bytes out;
    const std::size_t width = doubles ? 8 : 4;
    for (std::size_t i = 0; i + width <= data.size(); i += width) {
        long double x = 0;
        if (doubles) {
            double d = 0;
            // Copied instead of read through a cast pointer, since the byte vector promises no
            // double at this place.
            std::memcpy(&d, &data[i], 8);
            x = d;
        } else {
            float f = 0;
            std::memcpy(&f, &data[i], 4);
            x = f;
        }
        AppendLE32(out, static_cast<std::uint32_t>(FloatSampleToInt32(x)));
    }
    return out;
}

Bytes FloatData(std::size_t count, bool doubles) {
    Bytes data;
    std::mt19937 random(3);
    // The range goes beyond full scale on both sides, so that samples outside -1 to 1 are
    // converted as well.
    std::uniform_real_distribution<double> value(-1.2, 1.2);
    for (std::size_t i = 0; i < count; ++i) {
        if (doubles) {
            const double d = value(random);
            const auto* p = reinterpret_cast<const std::uint8_t*>(&d);
            data.insert(data.end(), p, p + 8);
        } else {
            const float f = static_cast<float>(value(random));
            const auto* p = reinterpret_cast<const std::uint8_t*>(&f);
            data.insert(data.end(), p, p + 4);
        }
    }
    return data;
}

// One file with the answers expected for it. The bits, the size and the bytes describe the
// delivery, not the file: 64-bit floats are listed with 32 bits and half their stored size. The
// name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct FormatCase {
    std::string name;
    Bytes file;
    Kind kind;
    std::uint32_t bits, channels;
    std::int64_t size;
    Bytes delivered;
};

std::vector<FormatCase> FormatCases() {
    std::vector<FormatCase> cases;
    for (const std::uint16_t bits : {8, 16, 24, 32}) {
        for (const std::uint16_t channels : {1, 2}) {
            // The length is 6000 whole frames in every format, for example 6000 * 2 * 24 / 8 =
            // 36000 bytes for 24-bit stereo, so no partial frame disturbs the comparison. The seed
            // differs from case to case.
            const Bytes data = RandomBytes(6000 * channels * bits / 8, bits + channels);
            cases.push_back({"pcm" + std::to_string(bits) + "_" + std::to_string(channels),
                             WavBuilder().Format(Format(1, channels, bits)).Data(data).Build(),
                             Kind::wkPCM, bits, channels, static_cast<std::int64_t>(data.size()),
                             data});
        }
    }
    const Bytes f32 = FloatData(9000, false);
    // 9000 doubles take 72000 bytes in the file but go out as 9000 32-bit integers, hence the size
    // of 36000 in the cases below, the same as for the 32-bit floats.
    const Bytes f64 = FloatData(9000, true);
    cases.push_back({"float32", WavBuilder().Format(Format(3, 2, 32)).Data(f32).Build(),
                     Kind::wkFloat, 32, 2, 36000, FloatsAsInt32(f32, false)});
    cases.push_back({"float64", WavBuilder().Format(Format(3, 2, 64)).Data(f64).Build(),
                     Kind::wkFloat, 32, 2, 36000, FloatsAsInt32(f64, true)});
    // 2000 frames of 6 bytes: two channels of 24 bits.
    const Bytes pcm = RandomBytes(12000, 5);
    cases.push_back({"extensible_pcm",
                     WavBuilder().Format(ExtensibleFormat(false, 2, 8000, 24)).Data(pcm).Build(),
                     Kind::wkExtensiblePCM, 24, 2, 12000, pcm});
    cases.push_back({"extensible_float",
                     WavBuilder().Format(ExtensibleFormat(true, 1, 8000, 32)).Data(f32).Build(),
                     Kind::wkExtensibleFloat, 32, 1, 36000, FloatsAsInt32(f32, false)});
    cases.push_back({"extensible_double",
                     WavBuilder().Format(ExtensibleFormat(true, 1, 8000, 64)).Data(f64).Build(),
                     Kind::wkExtensibleFloat, 32, 1, 36000, FloatsAsInt32(f64, true)});
    return cases;
}

class WaveInFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(WaveInFormats, ReportAndDeliverAsTheKindSays) {
    const FormatCase& c = GetParam();
    Source source(c.file);
    // The getters come first because they open the file; the kind, the validity and the size are
    // then those of the opened file.
    EXPECT_EQ(source.input.GetBitsPerSample(), c.bits);
    EXPECT_EQ(source.input.GetChannels(), c.channels);
    EXPECT_EQ(source.input.GetSampleRate(), 8000u);
    EXPECT_EQ(source.input.WaveKind(), c.kind);
    EXPECT_TRUE(source.input.Valid());
    EXPECT_EQ(source.input.Size(), c.size);
    const Bytes large = GatherAll(source.input);
    EXPECT_EQ(large, c.delivered);
    // Block-size independence: a request smaller than a frame yields nothing
    // (the end of the data), so the smallest request is one frame.
    const std::uint32_t frame = c.bits / 8 * c.channels;
    // Each request size is a further read cycle on the same input, so this also shows that a
    // finished cycle leaves it ready for the next one. For 16-bit stereo a request of 1 is raised
    // to 4, and one of 7 is cut to 4 by the input.
    for (const std::uint32_t request : {1u, 7u, 4096u}) {
        EXPECT_EQ(ReadAll(source.input, std::max(request, frame)), c.delivered) << request;
    }
}

// FormatCases runs when the tests are registered, before any of them starts, so it must not depend
// on a fixture.
INSTANTIATE_TEST_SUITE_P(Kinds, WaveInFormats, ::testing::ValuesIn(FormatCases()),
                         [](const auto& info) { return info.param.name; });

// The two properties must stay the last in the list and in this order; those before them are not
// checked by name. The value set through the property must show in the plain getter too. An
// EndSample of -1 is the untouched state, in which the other tests read to the end of the data.
TEST(WaveIn, PublishesTheSampleRange) {
    TWaveIn input(nullptr);
    std::vector<std::string> names;
    for (const TPropInfo* info : GetPropList(input)) names.push_back(info->Name);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "StartSample");
    EXPECT_EQ(names.back(), "EndSample");
    const TPropInfo* start = FindPropInfo(input, "StartSample");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->Kind, TTypeKind::tkInt64);
    start->SetInt64(input, 5000);
    EXPECT_EQ(input.StartSample(), 5000);
    EXPECT_EQ(FindPropInfo(input, "EndSample")->GetInt64(input), -1);
}

TEST(WaveIn, MillionByteFileComesInWholeBlocks) {
    const Bytes data = RandomBytes(1000000);
    Source source(WavBuilder().Format(Format(1, 2, 16)).Data(data).Build());
    EXPECT_EQ(source.input.GetChannels(), 2u);  // opens the file
    EXPECT_EQ(source.input.Size(), 1000000);
    std::vector<std::uint32_t> sizes;
    // The request is larger than what one refill holds, so the sizes show the refills themselves:
    // 61 * 16384 = 999424, then the remaining 576, then the 0 that ends the data. ReadAll records
    // that last 0 as well.
    EXPECT_EQ(ReadAll(source.input, 100000, &sizes), data);
    ASSERT_EQ(sizes.size(), 63u);
    for (std::size_t i = 0; i < 61; ++i) EXPECT_EQ(sizes[i], 16384u) << i;
    EXPECT_EQ(sizes[61], 576u);
    EXPECT_EQ(sizes[62], 0u);
}

TEST(WaveIn, TwentyFourBitStereoRefillsHold16380Bytes) {
    Source source(WavBuilder().Format(Format(1, 2, 24)).Data(RandomBytes(60000)).Build());
    std::vector<std::uint32_t> sizes;
    ReadAll(source.input, 100000, &sizes);
    // A refill is cut to whole frames: 16384 bytes hold 2730 frames of 6 bytes, which makes 16380.
    EXPECT_EQ(sizes.front(), 16380u);
}

TEST(WaveIn, RequestsAreCutToWholeFrames) {
    Source source(WavBuilder().Format(Format(1, 2, 16)).Data(RandomBytes(400)).Build());
    source.input.Init();
    std::uint8_t* buffer = nullptr;
    std::uint32_t bytes = 7;
    // The second argument carries the request in and the delivered count out, so it has to be set
    // again before each call. The buffer is a pointer the input hands out, not memory of the
    // caller.
    source.input.GetData(buffer, bytes);
    EXPECT_EQ(bytes, 4u);
    bytes = 3;  // less than a frame: nothing, which ends the data
    source.input.GetData(buffer, bytes);
    EXPECT_EQ(bytes, 0u);
    source.input.Flush();
}

TEST(WaveIn, MetadataBehindTheDataIsNotDelivered) {
    const Bytes data = RandomBytes(4000);
    // The chunk after the data would be heard as noise if the input read on to the end of the
    // stream; the data size has to stop it.
    Source source(
        WavBuilder().Format(Format(1, 2, 16)).Data(data).Chunk("LIST", RandomBytes(99)).Build());
    EXPECT_EQ(ReadAll(source.input, 4096), data);
}

TEST(WaveIn, ZeroDataSizeDeliversToTheEndOfTheStream) {
    const Bytes list = RandomBytes(40);
    // One channel of 8 bits makes every byte a whole frame, so nothing of the 48 bytes is lost to
    // rounding.
    Source source(WavBuilder().Format(Format(1, 1, 8)).Data({}).Chunk("LIST", list).Build());
    // A Size of 0 does not mean that nothing comes: a data size of 0 puts no limit on the
    // delivery, and what follows the data header is read as samples.
    EXPECT_EQ(source.input.Size(), 0);
    const Bytes delivered = ReadAll(source.input, 4096);
    ASSERT_EQ(delivered.size(), 48u);  // the LIST chunk, header included
    EXPECT_EQ(Bytes(delivered.begin() + 8, delivered.end()), list);
}

TEST(WaveIn, DataLargerThanTheFileEndsWithTheFile) {
    Bytes lying{'d', 'a', 't', 'a'};
    // The header claims 1000000 bytes and 1001 follow. Size repeats the claim, so a caller must go
    // by the delivered counts; the delivery stops after 250 frames of 4 bytes, and the odd byte is
    // dropped.
    AppendLE32(lying, 1000000);
    const Bytes data = RandomBytes(1001);
    lying.insert(lying.end(), data.begin(), data.end());
    Source source(WavBuilder().Format(Format(1, 2, 16)).Raw(lying).Build());
    source.input.GetChannels();
    EXPECT_EQ(source.input.Size(), 1000000);
    // The cut-off frame at the end is not delivered.
    EXPECT_EQ(ReadAll(source.input, 4096), Bytes(data.begin(), data.begin() + 1000));
}

TEST(WaveIn, PartialFramesAtTheEndAreNotDelivered) {
    // A data size of 1003 bytes of 16-bit stereo: 250 whole frames.
    const Bytes data = RandomBytes(1003);
    Source pcm(
        WavBuilder().Format(Format(1, 2, 16)).Data(data).Chunk("LIST", Bytes(20, 1)).Build());
    pcm.input.GetChannels();
    EXPECT_EQ(pcm.input.Size(), 1000);
    EXPECT_EQ(ReadAll(pcm.input, 4096), Bytes(data.begin(), data.begin() + 1000));
    // 64-bit floats: 21 bytes hold one whole stereo frame of doubles (16
    // bytes), delivered as 8 bytes; the rest is no sample.
    const Bytes doubles = FloatData(3, true);
    const Bytes odd(doubles.begin(), doubles.begin() + 21);
    Source f64(WavBuilder().Format(Format(3, 2, 64)).Data(odd).Build());
    f64.input.GetChannels();
    // Size counts delivered bytes: 21 / 16 gives one whole frame, which goes out as two 32-bit
    // integers.
    EXPECT_EQ(f64.input.Size(), 8);
    EXPECT_EQ(ReadAll(f64.input, 4096), FloatsAsInt32(Bytes(odd.begin(), odd.begin() + 16), true));
    // The same 21 bytes behind a header that claims 100. Here the end of the file and not the data
    // size cuts the last frame, and the result must be the same 8 bytes.
    Source f64short(WavBuilder()
                        .Format(Format(3, 2, 64))
                        .Raw({'d', 'a', 't', 'a', 100, 0, 0, 0})
                        .Raw(odd)
                        .Build());
    EXPECT_EQ(ReadAll(f64short.input, 4096).size(), 8u);
}

// The read cycle does not start, with the message, and no byte is delivered.
void ExpectInitFails(TWaveIn& input, const std::string& message) {
    try {
        input.Init();
        // ADD_FAILURE lets the function go on, unlike FAIL, so the Reset at the end is reached
        // even when Init does not throw.
        ADD_FAILURE() << "no exception";
    } catch (const EAuException& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    // An input whose Init threw is still busy, so GetData answers with 0 bytes instead of throwing
    // as it does outside a read cycle. For the same reason Reset is needed before the input can be
    // used again.
    std::uint8_t* buffer = nullptr;
    std::uint32_t bytes = 4096;
    input.GetData(buffer, bytes);
    EXPECT_EQ(bytes, 0u);
    input.Reset();
}

TEST(WaveIn, UnsupportedFilesAreInvalid) {
    // Three ways to have no usable format: a well-formed file with an unknown format tag, bytes
    // that are no WAV file, and an empty stream.
    const std::vector<Bytes> files{
        WavBuilder().Format(Format(0x1234, 2, 16)).Data(RandomBytes(100)).Build(),
        RandomBytes(500),
        {},
    };
    for (const Bytes& file : files) {
        Source source(file);
        EXPECT_EQ(source.input.GetChannels(), 0u);
        EXPECT_FALSE(source.input.Valid());
        source.input.GetSampleRate();  // a second query of the open input
        EXPECT_FALSE(source.input.Valid());
        EXPECT_EQ(source.input.WaveKind(), Kind::wkUnsupported);
        EXPECT_EQ(source.input.Size(), 0);
        EXPECT_THROW(source.input.Init(), EAuException);  // a frame size of 0
        source.input.Reset();
    }
    // A format without data: the walk's format stays, and the read cycle
    // does not start: it says what is missing.
    Source noData(WavBuilder().Format(Format(1, 2, 16)).Build());
    EXPECT_EQ(noData.input.GetChannels(), 2u);
    EXPECT_FALSE(noData.input.Valid());
    ExpectInitFails(noData.input, "The WAV file has no data chunk");
}

TEST(WaveIn, AReadCycleThatFailedToStartDeliversNothing) {
    // Init fails on the frame size of 0 but leaves the input busy.
    Source source(WavBuilder().Format(Format(1, 0, 16)).Data(RandomBytes(400)).Build());
    EXPECT_THROW(source.input.Init(), EAuException);
    EXPECT_TRUE(source.input.Busy());
    std::uint8_t* buffer = nullptr;
    std::uint32_t bytes = 4096;
    // Requests are cut to whole frames, and with a frame size of 0 there is no such cut; the call
    // has to return nothing rather than divide by it.
    source.input.GetData(buffer, bytes);
    EXPECT_EQ(bytes, 0u);
    source.input.Reset();
}

TEST(WaveIn, GetDataOutsideAReadCycleFails) {
    Source source(MakePcmWav(2, 8000, 16, 100));
    std::uint8_t* buffer = nullptr;
    std::uint32_t bytes = 100;
    try {
        // Without any Init the input is not busy and the call throws. This differs from a cycle
        // whose Init failed, where the same call quietly delivers 0 bytes.
        source.input.GetData(buffer, bytes);
        FAIL() << "no exception";
    } catch (const EAuException& e) {
        EXPECT_STREQ(e.what(), "The Stream is not opened");
    }
}

TEST(WaveIn, MpegDataFailsTheOpenLikeAFailedConversion) {
    WavFormat mpeg = AdpcmFormat(0x55, 2, 44100, 1, 1152);
    mpeg.bitsPerSample = 0;
    // Random bytes stand where MPEG frames should be, so the header can be read but the data
    // cannot be decoded. With 0 bits per sample the frame size is 0 as well, and Init already
    // stops there.
    Source source(WavBuilder().Format(mpeg).Fact(1152).Data(RandomBytes(4000)).Build());
    EXPECT_EQ(source.input.GetChannels(), 2u);  // the walk's values stay
    EXPECT_FALSE(source.input.Valid());
    EXPECT_EQ(source.input.Size(), 0);
    EXPECT_THROW(source.input.Init(), EAuException);  // a frame size of 0
    source.input.Reset();

    // The open is not counted, so each use opens the file afresh. With a
    // frame size the read cycle starts, but no compressed byte goes out as PCM.
    mpeg.bitsPerSample = 16;
    // With 16 bits the frame size is 4, so Init gets past that check and must fail with the
    // message about the data instead.
    TempDir dir;
    WriteFileBytes(dir.File("mpeg.wav"),
                   WavBuilder().Format(mpeg).Fact(1152).Data(RandomBytes(4000)).Build());
    TWaveIn byName(nullptr);
    byName.SetFileName(dir.File("mpeg.wav"));
    EXPECT_EQ(byName.GetSampleRate(), 44100u);
    EXPECT_EQ(byName.GetChannels(), 2u);
    ExpectInitFails(byName, "The MPEG Layer III data of the WAV file could not be decoded");
    EXPECT_FALSE(byName.Valid());
}

TEST(WaveIn, FileNameOpensTheFile) {
    // Reading by name goes through the input's own file stream.
    const Bytes file = MakePcmWav(1, 8000, 16, 3000);
    TempDir dir;
    WriteFileBytes(dir.File("in.wav"), file);
    TWaveIn input(nullptr);
    input.SetFileName(dir.File("in.wav"));
    EXPECT_EQ(input.GetChannels(), 1u);
    // The samples start behind 44 bytes: 12 of the RIFF header, 24 of the format chunk and 8 of
    // the data chunk's header.
    EXPECT_EQ(ReadAll(input, 4096), Bytes(file.begin() + 44, file.end()));
    input.SetFileName(dir.File("missing.wav"));
    EXPECT_THROW(input.Init(), EAuException);
    input.Reset();
}

// ---------------------------------------------------------------------------
// ADPCM delivery

// Blocks of random codes behind valid headers.
Bytes AdpcmBlocks(bool ms, std::uint16_t channels, std::uint16_t blockAlign, int blocks) {
    // Only the header fields that must lie in a range are set; all other bytes stay random, from a
    // fixed seed. The first two header bytes of an IMA channel, its predictor, are among those,
    // which lets a test find them again in the output.
    std::mt19937 random(11);
    Bytes data;
    for (int b = 0; b < blocks; ++b) {
        Bytes block(blockAlign);
        for (auto& byte : block) byte = static_cast<std::uint8_t>(random());
        for (std::uint16_t c = 0; c < channels; ++c) {
            if (ms) {
                // The index of the coefficient pair, one byte per channel at the start of the
                // block. The remainder keeps it within the seven standard pairs, 0 to 6.
                block[c] = static_cast<std::uint8_t>((b + c) % 7);
            } else {
                // Each IMA channel has a header of 4 bytes whose third byte is the step index. The
                // step table has 89 entries, so the index stays within 0 to 88: block 7 of channel
                // 0 gets 91 % 89 = 2.
                block[4 * c + 2] = static_cast<std::uint8_t>((b * 13 + c) % 89);
            }
        }
        if (ms)
            block[channels] = 0x40, block[channels + 1] = 0;  // a modest left delta
        data.insert(data.end(), block.begin(), block.end());
    }
    return data;
}

TEST(WaveInAdpcm, MonoImaDelivers1017SamplesPerBlockUpToTheFrameCount) {
    const Bytes blocks = AdpcmBlocks(false, 1, 512, 5);
    // A block of 512 bytes has 4 header bytes, which give one sample, and 508 bytes of two codes
    // each: 1 + 1016 = 1017. Five blocks decode to 5085 samples, and the fact chunk cuts them to
    // 4500, which is 9000 bytes.
    Source source(
        WavBuilder().Format(AdpcmFormat(0x11, 1, 8000, 512, 1017)).Fact(4500).Data(blocks).Build());
    EXPECT_EQ(source.input.GetBitsPerSample(), 16u);
    EXPECT_TRUE(source.input.Valid());
    EXPECT_EQ(source.input.Size(), 9000);
    std::vector<std::uint32_t> sizes;
    const Bytes all = ReadAll(source.input, 100000, &sizes);
    EXPECT_EQ(all.size(), 9000u);  // the padding of the last block is not delivered
    // One refill delivers one decoded block, 1017 samples of 2 bytes, although the request would
    // hold all of them.
    EXPECT_EQ(sizes[0], 2034u);
    // Each block starts from its own header predictor.
    EXPECT_EQ(all[2034], blocks[512]);
    EXPECT_EQ(all[2035], blocks[513]);
}

TEST(WaveInAdpcm, StereoMsDelivers1012FramesPerBlock) {
    // The header takes 14 bytes and holds the first two frames; each of the other 1010 bytes holds
    // one code per channel, so a block has 1012 frames or 4048 bytes. Of the 3036 frames decoded,
    // the fact chunk lets 3000 through.
    Source source(WavBuilder()
                      .Format(AdpcmFormat(2, 2, 8000, 1024, 1012))
                      .Fact(3000)
                      .Data(AdpcmBlocks(true, 2, 1024, 3))
                      .Build());
    EXPECT_EQ(source.input.GetBitsPerSample(), 16u);
    EXPECT_EQ(source.input.Size(), 12000);
    std::vector<std::uint32_t> sizes;
    EXPECT_EQ(ReadAll(source.input, 100000, &sizes).size(), 12000u);
    EXPECT_EQ(sizes[0], 4048u);
}

TEST(WaveInAdpcm, ImaWithOtherBitsIsInvalidButDecoded) {
    WavFormat format = AdpcmFormat(0x11, 1, 8000, 256, 505);
    format.bitsPerSample = 3;
    Source source(
        WavBuilder().Format(format).Fact(505).Data(AdpcmBlocks(false, 1, 256, 1)).Build());
    EXPECT_EQ(source.input.GetBitsPerSample(), 16u);
    EXPECT_FALSE(source.input.Valid());
    EXPECT_EQ(ReadAll(source.input, 4096).size(), 1010u);
}

TEST(WaveInAdpcm, TruncatedLastBlockIsCompletedWithZeros) {
    Bytes blocks = AdpcmBlocks(true, 1, 256, 2);
    // The second block keeps 100 of its 256 bytes. The count must still be the 1000 frames of the
    // fact chunk, 2000 bytes, so the missing part of the block has to yield samples too.
    blocks.resize(256 + 100);
    Source source(
        WavBuilder().Format(AdpcmFormat(2, 1, 8000, 256, 500)).Fact(1000).Data(blocks).Build());
    EXPECT_EQ(ReadAll(source.input, 100000).size(), 2000u);
}

TEST(WaveInAdpcm, ReadsAlikeInAnyRequestSize) {
    // Every frame count lies a little below what four blocks decode to, such as 2000 of 4 * 505 =
    // 2020, so the end of the data always falls inside the last block.
    const std::vector<Bytes> files{
        WavBuilder()
            .Format(AdpcmFormat(0x11, 1, 8000, 256, 505))
            .Fact(2000)
            .Data(AdpcmBlocks(false, 1, 256, 4))
            .Build(),
        WavBuilder()
            .Format(AdpcmFormat(0x11, 2, 8000, 512, 505))
            .Fact(2000)
            .Data(AdpcmBlocks(false, 2, 512, 4))
            .Build(),
        WavBuilder()
            .Format(AdpcmFormat(2, 1, 8000, 256, 500))
            .Fact(1990)
            .Data(AdpcmBlocks(true, 1, 256, 4))
            .Build(),
        WavBuilder()
            .Format(AdpcmFormat(2, 2, 8000, 512, 500))
            .Fact(1999)
            .Data(AdpcmBlocks(true, 2, 512, 4))
            .Build(),
    };
    for (const Bytes& file : files) {
        Source source(file);
        const std::uint32_t frame = 2 * source.input.GetChannels();
        const Bytes large = GatherAll(source.input);
        EXPECT_EQ(static_cast<std::int64_t>(large.size()), source.input.Size());
        for (const std::uint32_t request : {1u, 7u, 4096u}) {
            EXPECT_EQ(ReadAll(source.input, std::max(request, frame)), large) << request;
        }
    }
}

// Geometry the decoders cannot serve makes the file unsupported.
TEST(WaveInAdpcm, UnfittingGeometryIsUnsupported) {
    auto ms = [](std::uint16_t channels, std::uint16_t align, std::uint16_t perBlock) {
        return AdpcmFormat(2, channels, 8000, align, perBlock);
    };
    auto ima = [](std::uint16_t channels, std::uint16_t align, std::uint16_t perBlock) {
        return AdpcmFormat(0x11, channels, 8000, align, perBlock);
    };
    WavFormat manyCoefs = ms(1, 256, 500);
    manyCoefs.extra[4] = 33;  // coefficient count
    // Most entries break one limit and keep the rest plausible. A block of 8193 mono samples would
    // decode to 16386 bytes, more than the 16384 of a refill; stereo IMA data comes in groups of 8
    // bytes, and 260 - 8 = 252 is no multiple of that; a mono Microsoft block of 256 bytes holds
    // 500 samples, not 503.
    const std::vector<std::pair<std::string, WavFormat>> formats{
        {"ima_block_too_big_mono", ima(1, 4100, 8193)},
        {"ima_block_too_big_stereo", ima(2, 4104, 4097)},
        {"ima_zero_per_block", ima(1, 256, 0)},
        {"ima_align_below_header", ima(2, 7, 1)},
        {"ima_stereo_partial_group", ima(2, 260, 505)},
        {"ima_three_channels", ima(3, 256, 505)},
        {"ms_per_block_beyond_block", ms(1, 256, 501 + 2)},
        {"ms_stereo_per_block_beyond_block", ms(2, 512, 501)},
        {"ms_decoded_too_big", ms(2, 8192, 4097)},
        {"ms_zero_per_block", ms(1, 256, 0)},
        {"ms_align_below_header", ms(2, 13, 2)},
        {"ms_no_channels", ms(0, 256, 500)},
        {"ms_too_many_coefficients", manyCoefs},
    };
    for (const auto& [name, format] : formats) {
        // The fact and data chunks are in order, so that only the geometry can be the reason for
        // the refusal.
        Source source(WavBuilder().Format(format).Fact(1000).Data(RandomBytes(3000)).Build());
        source.input.GetChannels();
        EXPECT_EQ(source.input.WaveKind(), Kind::wkUnsupported) << name;
        EXPECT_FALSE(source.input.Valid()) << name;
        try {
            EXPECT_TRUE(ReadAll(source.input, 4096).empty()) << name;
        } catch (const EAuException&) {
            source.input.Reset();  // a frame size of 0
        }
    }
    // The largest geometries that fit are decoded.
    Source largest(
        WavBuilder().Format(ima(1, 4099, 8191)).Fact(16382).Data(RandomBytes(2 * 4099)).Build());
    std::vector<std::uint32_t> sizes;
    EXPECT_EQ(ReadAll(largest.input, 100000, &sizes).size(), 2u * 16382);
    EXPECT_EQ(sizes[0], 16382u);
}

// ---------------------------------------------------------------------------
// Seeking and sample ranges

TEST(WaveInSeek, StartSampleOnPcmStartsAtItsFrame) {
    const Bytes data = RandomBytes(40000);
    Source source(WavBuilder().Format(Format(1, 2, 16)).Data(data).Build());
    // Samples are counted in frames, so frame 5000 of 16-bit stereo is byte 20000.
    source.input.SetStartSample(5000);
    EXPECT_EQ(ReadAll(source.input, 4096), Bytes(data.begin() + 20000, data.end()));
    // The range applies to one read cycle only.
    EXPECT_EQ(source.input.StartSample(), 0);
    source.input.SetStartSample(100);
    // The end sample is included: 100 to 199 are 100 frames, bytes 400 to 799.
    source.input.SetEndSample(199);
    EXPECT_EQ(ReadAll(source.input, 4096), Bytes(data.begin() + 400, data.begin() + 800));
}

TEST(WaveInSeek, StartSampleOnImaStartsAtItsBlock) {
    const Bytes blocks = AdpcmBlocks(false, 1, 512, 8);
    const Bytes file =
        WavBuilder().Format(AdpcmFormat(0x11, 1, 8000, 512, 1017)).Fact(8136).Data(blocks).Build();
    Source whole(file);
    const Bytes all = ReadAll(whole.input, 100000);
    Source source(file);
    // An IMA block can only be decoded from its header, so the start falls back to frame 4 * 1017
    // = 4068. The length still counts from 5000: 3136 frames, or 6272 bytes. The byte offset 4 *
    // 2034 is 8136 too, which only happens to equal the frame count of the file.
    source.input.SetStartSample(5000);  // 5000 div 1017 = 4 blocks passed
    const Bytes delivered = ReadAll(source.input, 100000);
    ASSERT_GE(all.size(), 4u * 2034);
    // Delivery restarts at the block's first frame; the range counts from the target.
    EXPECT_EQ(delivered.size(), (8136u - 5000u) * 2);
    EXPECT_EQ(Bytes(delivered.begin(), delivered.end()),
              Bytes(all.begin() + 4 * 2034, all.begin() + 4 * 2034 + delivered.size()));
}

TEST(WaveInSeek, BusySeekRepositionsPcmAndAdpcm) {
    const Bytes data = RandomBytes(40000);
    Source pcm(WavBuilder().Format(Format(1, 2, 16)).Data(data).Build());
    pcm.input.Init();
    // Seek takes a frame and Position answers in bytes: 1000 frames of 4 bytes are 4000.
    EXPECT_TRUE(pcm.input.Seek(1000));
    EXPECT_EQ(pcm.input.Position(), 4000);
    std::uint8_t* buffer = nullptr;
    std::uint32_t bytes = 8;
    pcm.input.GetData(buffer, bytes);
    ASSERT_EQ(bytes, 8u);
    EXPECT_EQ(Bytes(buffer, buffer + 8), Bytes(data.begin() + 4000, data.begin() + 4008));
    // The data has 10000 frames, so this target is refused through the return value and not by an
    // exception.
    EXPECT_FALSE(pcm.input.Seek(10001));  // past the end
    pcm.input.Flush();

    Source ms(WavBuilder()
                  .Format(AdpcmFormat(2, 2, 8000, 512, 500))
                  .Fact(1500)
                  .Data(AdpcmBlocks(true, 2, 512, 3))
                  .Build());
    // A full read first, as the reference for the bytes after the seek; the Init that follows
    // starts a new cycle, because this seek is made on a busy input.
    const Bytes all = ReadAll(ms.input, 100000);
    ms.input.Init();
    EXPECT_TRUE(ms.input.Seek(1234));  // block 2
    bytes = 100000;
    ms.input.GetData(buffer, bytes);
    // Delivery restarts at the block's first frame while the position counts
    // from frame 1234, so the block is cut where the data would end.
    EXPECT_EQ(bytes, 6000u - 1234u * 4);
    EXPECT_EQ(Bytes(buffer, buffer + bytes), Bytes(all.begin() + 4000, all.begin() + 4000 + bytes));
    ms.input.Flush();
}

TEST(WaveInSeek, OtherKindsCannotSeek) {
    // The extensible file holds ordinary 16-bit samples and is refused all the same: what decides
    // is the kind, not the layout of the data.
    const std::vector<Bytes> files{
        WavBuilder().Format(ExtensibleFormat(false, 2, 8000, 16)).Data(RandomBytes(4000)).Build(),
        WavBuilder().Format(Format(3, 1, 32)).Data(FloatData(1000, false)).Build(),
    };
    for (const Bytes& file : files) {
        Source source(file);
        source.input.Init();
        EXPECT_FALSE(source.input.Seek(10));
        source.input.Flush();
    }
}

TEST(WaveInSeek, CloseRewindsTheCallersStream) {
    Source source(MakePcmWav(1, 8000, 16, 100));
    ReadAll(source.input, 4096);
    // The stream belongs to the caller and outlives the read cycle, so it must be back at its
    // start for whoever reads it next.
    EXPECT_EQ(source.stream().Position(), 0);
}

}  // namespace
