#include "audio/mp3/Mp3Repacker.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "audio/mp3/Mp3Frames.h"
#include "audio/mp3/ParallelMp3Encoder.h"
#include "helpers/AudioCompare.h"
#include "helpers/TestSupport.h"
#include "runtime/Exception.h"

namespace {

// The encoder library at a variable rate, joint stereo, with the reservoir.
TBEConfig VbrConfig(std::uint32_t rate, std::uint32_t channels, bool crc, bool reservoir) {
    TBEConfig config{};
    config.Config = BE_CONFIG_LAME;
    config.StructVersion = BE_STRUCT_VERSION;
    config.StructSize = BE_STRUCT_SIZE;
    config.SampleRate = rate;
    config.Mode = channels == 1 ? BE_MODE_MONO : 1;
    config.Original = -1;
    config.CRC = crc ? -1 : 0;
    config.EnableVBR = -1;
    config.VBRQuality = 2;
    config.VbrMethod = BE_VBR_METHOD_DEFAULT;
    config.NoRes = reservoir ? 0 : -1;
    return config;
}

// The samples on one stream of the encoder.
Bytes EncodeOnOneStream(const TBEConfig& config, const Samples16& pcm) {
    LoadLameLibrary();
    const auto stream = LameStretchStreams(config)();
    const std::size_t chunk = stream->ChunkSamples();
    Bytes mp3;
    for (std::size_t offset = 0; offset < pcm.size(); offset += chunk)
        stream->Encode(std::span(pcm).subspan(offset, std::min(chunk, pcm.size() - offset)), mp3);
    stream->Flush(mp3);
    return mp3;
}

Bytes EncodeVbr(std::uint32_t rate, std::uint32_t channels, bool crc, std::uint32_t seconds,
                bool reservoir = true) {
    return EncodeOnOneStream(
        VbrConfig(rate, channels, crc, reservoir),
        MusicLikeSamples16(static_cast<std::uint16_t>(channels), rate, rate * seconds));
}

Bytes Repack(std::vector<TMp3UnpackedFrame> frames, std::size_t lookAhead = 16,
             bool reservoir = true) {
    Bytes out;
    TMp3Repacker repacker(
        [&out](std::span<const std::uint8_t> bytes) {
            out.insert(out.end(), bytes.begin(), bytes.end());
        },
        lookAhead, reservoir);
    for (TMp3UnpackedFrame& frame : frames) repacker.Add(std::move(frame));
    repacker.Finish();
    return out;
}

std::size_t MainDataBegin(const TMp3UnpackedFrame& frame, bool mpeg1) {
    return mpeg1 ? (std::size_t{frame.SideInfo[0]} << 1) | (frame.SideInfo[1] >> 7)
                 : frame.SideInfo[0];
}

// The same frames apart from where their main data begins and their rates.
void ExpectSameContent(const std::vector<TMp3UnpackedFrame>& a,
                       const std::vector<TMp3UnpackedFrame>& b, bool mpeg1) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].MainData, b[i].MainData) << i;
        // Everything of the side information after main_data_begin.
        const std::size_t from = mpeg1 ? 2 : 1;
        ASSERT_EQ(a[i].SideInfo.size(), b[i].SideInfo.size());
        EXPECT_TRUE(std::equal(a[i].SideInfo.begin() + from, a[i].SideInfo.end(),
                               b[i].SideInfo.begin() + from))
            << i;
        if (mpeg1) {
            EXPECT_EQ(a[i].SideInfo[1] & 0x7F, b[i].SideInfo[1] & 0x7F) << i;
        }
        // Mode, mode extension and the flags stay; the protection bit too.
        EXPECT_EQ(a[i].Header[1], b[i].Header[1]) << i;
        EXPECT_EQ(a[i].Header[3], b[i].Header[3]) << i;
        EXPECT_EQ(a[i].Header[2] & 0x0D, b[i].Header[2] & 0x0D) << i;
    }
}

struct EncodedCase {
    const char* name;
    std::uint32_t rate, channels;
    bool crc;
};

class RepackEncoded : public ::testing::TestWithParam<EncodedCase> {};

// The encoder's frames, taken apart and packed again, decode to exactly the
// same samples, and every frame keeps its side information and main data.
TEST_P(RepackEncoded, DecodesToTheSameSamples) {
    const EncodedCase& c = GetParam();
    const Bytes encoded = EncodeVbr(c.rate, c.channels, c.crc, 4);
    const auto frames = UnpackMp3Frames(encoded, 0, std::nullopt);
    ASSERT_TRUE(frames);
    ASSERT_GT(frames->size(), 20u);
    const bool mpeg1 = c.rate >= 32000;
    // The encoder uses its reservoir: some frame's main data starts earlier.
    EXPECT_TRUE(std::any_of(frames->begin(), frames->end(), [mpeg1](const auto& frame) {
        return MainDataBegin(frame, mpeg1) > 0;
    }));
    const Bytes repacked = Repack(*frames);
    const auto again = UnpackMp3Frames(repacked, 0, std::nullopt);
    ASSERT_TRUE(again);
    ExpectSameContent(*frames, *again, mpeg1);
    if (c.crc) {
        for (const TMp3UnpackedFrame& frame : *again) {
            const auto at = std::search(repacked.begin(), repacked.end(), frame.SideInfo.begin(),
                                        frame.SideInfo.end());
            ASSERT_NE(at, repacked.end());
            const std::uint16_t crc = Mp3FrameCrc(frame.Header, frame.SideInfo);
            EXPECT_EQ(*(at - 2), crc >> 8);
            EXPECT_EQ(*(at - 1), crc & 0xFF);
        }
    }
    EXPECT_LE(repacked.size(), encoded.size());

    TempDir dir;
    const DecodedMp3 original = DecodeWithMpg123(dir, encoded);
    const DecodedMp3 decoded = DecodeWithMpg123(dir, repacked);
    ASSERT_TRUE(decoded.clean) << decoded.diagnostics.substr(0, 2000);
    EXPECT_EQ(decoded.samples, original.samples);

    // Frames encoded without the reservoir, repacked without it, each hold
    // their own main data.
    const Bytes separate = EncodeVbr(c.rate, c.channels, c.crc, 4, false);
    const auto separateFrames = UnpackMp3Frames(separate, 0, std::nullopt);
    ASSERT_TRUE(separateFrames);
    const Bytes own = Repack(*separateFrames, 16, false);
    const auto ownFrames = UnpackMp3Frames(own, 0, std::nullopt);
    ASSERT_TRUE(ownFrames);
    ExpectSameContent(*separateFrames, *ownFrames, mpeg1);
    EXPECT_TRUE(std::all_of(ownFrames->begin(), ownFrames->end(), [mpeg1](const auto& frame) {
        return MainDataBegin(frame, mpeg1) == 0;
    }));
    EXPECT_EQ(DecodeWithMpg123(dir, own).samples, DecodeWithMpg123(dir, separate).samples);
}

INSTANTIATE_TEST_SUITE_P(Streams, RepackEncoded,
                         ::testing::Values(EncodedCase{"Stereo44100", 44100, 2, false},
                                           EncodedCase{"Mono44100", 44100, 1, false},
                                           EncodedCase{"StereoMpeg2At22050", 22050, 2, false},
                                           EncodedCase{"MonoMpeg2At16000", 16000, 1, false},
                                           EncodedCase{"StereoMpeg25At11025", 11025, 2, false},
                                           EncodedCase{"Stereo48000WithCrc", 48000, 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames made by hand: joint stereo, MPEG-1 at 44.1 kHz or MPEG-2 at 22.05 kHz,
// main data of the given lengths (part2_3_length in the first granule and
// channel), filled with a byte that tells the frame.
constexpr std::array<std::uint8_t, 4> kMpeg1Stereo = {0xFF, 0xFB, 0x10, 0x44};  // 32 kbit/s
constexpr std::array<std::uint8_t, 4> kMpeg2Stereo = {0xFF, 0xF3, 0x10, 0x44};  // 8 kbit/s

TMp3UnpackedFrame HandFrame(const std::array<std::uint8_t, 4>& header, std::size_t mainBytes,
                            std::uint8_t fill) {
    const auto format = Mp3PackingFormat(header);
    TMp3UnpackedFrame frame;
    frame.Header = header;
    frame.SideInfo.assign(format->SideInfoBytes, 0);
    // part2_3_length (12 bits) follows main_data_begin and the private and
    // scfsi bits: bit 20 for MPEG-1 stereo, bit 10 for MPEG-2 stereo. Lengths
    // past 4095 bits go to the next granule or channel (59 or 63 bits on).
    const std::size_t firstBit = format->Mpeg1 ? 20 : 10;
    const std::size_t stride = format->Mpeg1 ? 59 : 63;
    std::size_t bits = mainBytes * 8;
    for (std::size_t unit = 0; bits > 0; ++unit) {
        const std::size_t value = std::min<std::size_t>(bits, 4095);
        bits -= value;
        for (std::size_t b = 0; b < 12; ++b) {
            const std::size_t at = firstBit + unit * stride + b;
            if ((value >> (11 - b)) & 1)
                frame.SideInfo.at(at / 8) |= static_cast<std::uint8_t>(0x80 >> (at % 8));
        }
    }
    frame.MainData.assign(mainBytes, fill);
    return frame;
}

std::vector<TMp3UnpackedFrame> HandFrames(const std::array<std::uint8_t, 4>& header,
                                          const std::vector<std::size_t>& lengths) {
    std::vector<TMp3UnpackedFrame> frames;
    for (std::size_t i = 0; i < lengths.size(); ++i)
        frames.push_back(HandFrame(header, lengths[i], static_cast<std::uint8_t>(i + 1)));
    return frames;
}

std::vector<std::uint32_t> BitRates(const Bytes& mp3) {
    std::vector<std::uint32_t> rates;
    const auto frames = SplitMp3Frames(mp3);
    EXPECT_TRUE(frames.has_value());
    for (const TMp3FrameSpan& frame : frames.value_or(std::vector<TMp3FrameSpan>{}))
        rates.push_back(frame.Header.BitRateKbps);
    return rates;
}

// The largest MPEG-1 frame at 44.1 kHz (320 kbit/s, padded) holds 1009 bytes
// of main data after its header and side information.
constexpr std::size_t kLargestMpeg1Payload = 1045 - 4 - 32;

TEST(Mp3Repacker, MakesAFrameLargerSoThatALaterOneFindsItsReservoir) {
    // Alone the first frame would take the smallest rate; the second needs
    // 400 bytes of the reservoir even at the largest rate.
    const auto frames = HandFrames(kMpeg1Stereo, {50, kLargestMpeg1Payload + 400, 10});
    const Bytes repacked = Repack(frames);
    const auto again = UnpackMp3Frames(repacked, 0, std::nullopt);
    ASSERT_TRUE(again);
    ExpectSameContent(frames, *again, true);
    const std::vector<std::uint32_t> rates = BitRates(repacked);
    ASSERT_EQ(rates.size(), 3u);
    EXPECT_GE((*SplitMp3Frames(repacked))[0].Header.FrameBytes, 4u + 32 + 50 + 400);
    EXPECT_EQ(rates[1], 320u);
    EXPECT_EQ(MainDataBegin((*again)[1], true),
              (*SplitMp3Frames(repacked))[0].Header.FrameBytes - 36 - 50);
    // Without that need the small frames stay small.
    EXPECT_EQ(BitRates(Repack(HandFrames(kMpeg1Stereo, {50, 10}))),
              (std::vector<std::uint32_t>{32, 32}));
}

TEST(Mp3Repacker, LooksFarEnoughAheadForARunOfLargeFrames) {
    // Each large frame needs more than the largest frame holds, so the
    // frames in front of the run, two of them, must leave the reservoir the
    // run needs: more than the look-ahead sees at first.
    const std::size_t large = kLargestMpeg1Payload + 100;
    const auto frames =
        HandFrames(kMpeg1Stereo, {800, 800, 800, 800, large, large, large, large, 30});
    const auto again = UnpackMp3Frames(Repack(frames, 8), 0, std::nullopt);
    ASSERT_TRUE(again);
    ExpectSameContent(frames, *again, true);
}

struct ReachCase {
    const char* name;
    std::array<std::uint8_t, 4> header;
    std::size_t largestPayload;
    std::size_t reach;
};

class RepackReach : public ::testing::TestWithParam<ReachCase> {};

// A frame's main data may begin at most the reach before its payload: one
// byte more than the largest frame and the reach hold is refused, never
// written wrong.
TEST_P(RepackReach, HoldsTheReachAndRefusesOneByteMore) {
    const ReachCase& c = GetParam();
    const std::size_t most = c.largestPayload + c.reach;
    const auto fits = HandFrames(c.header, {10, 10, most});
    const Bytes repacked = Repack(fits);
    const auto again = UnpackMp3Frames(repacked, 0, std::nullopt);
    ASSERT_TRUE(again);
    ExpectSameContent(fits, *again, c.reach == 511);
    EXPECT_EQ(BitRates(repacked).back(), c.reach == 511 ? 320u : 160u);
    EXPECT_EQ(MainDataBegin(again->back(), c.reach == 511), c.reach);

    Bytes written;
    TMp3Repacker repacker([&written](std::span<const std::uint8_t> bytes) {
        written.insert(written.end(), bytes.begin(), bytes.end());
    });
    // The frame that cannot fit is refused as it comes, and the repacker
    // stays as it was: the frames before it are laid out whole.
    auto tooLarge = HandFrames(c.header, {10, 10, most + 1});
    repacker.Add(std::move(tooLarge[0]));
    repacker.Add(std::move(tooLarge[1]));
    EXPECT_THROW(repacker.Add(std::move(tooLarge[2])), Exception);
    repacker.Finish();
    const auto kept = UnpackMp3Frames(written, 0, std::nullopt);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Versions, RepackReach,
                         ::testing::Values(ReachCase{"Mpeg1", kMpeg1Stereo, kLargestMpeg1Payload,
                                                     511},
                                           // 160 kbit/s at 22.05 kHz, padded: 523 bytes.
                                           ReachCase{"Mpeg2", kMpeg2Stereo, 523 - 4 - 17, 255}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Mp3Repacker, RefusesAFrameOfAnotherKind) {
    TMp3Repacker repacker([](std::span<const std::uint8_t>) {});
    repacker.Add(HandFrame(kMpeg1Stereo, 10, 1));
    EXPECT_THROW(repacker.Add(HandFrame(kMpeg2Stereo, 10, 2)), Exception);
}

// Taking apart refuses what is not a run of whole frames whose main data lies
// inside it, whatever the bytes: under the sanitizers nothing is read out of
// bounds.
TEST(UnpackMp3Frames, RefusesCutAndBrokenRuns) {
    const Bytes encoded = EncodeVbr(44100, 2, false, 2);
    const auto frames = SplitMp3Frames(encoded);
    ASSERT_TRUE(frames && frames->size() > 10);
    const std::size_t third = (*frames)[3].Offset;

    // Cut inside the fourth frame: three frames can be had, not four, and
    // the run is not whole.
    const auto cut = std::span(encoded).first(third + 100);
    EXPECT_TRUE(UnpackMp3Frames(cut, 1, 2).has_value());
    EXPECT_FALSE(UnpackMp3Frames(cut, 1, 3).has_value());
    EXPECT_FALSE(UnpackMp3Frames(cut, 0, std::nullopt).has_value());
    for (std::size_t length = 0; length < 48; ++length)
        EXPECT_FALSE(UnpackMp3Frames(std::span(encoded).first(length), 0, 1).has_value()) << length;

    // A frame whose main data would begin before the run.
    std::size_t borrowing = 0;
    const auto all = UnpackMp3Frames(encoded, 0, std::nullopt);
    ASSERT_TRUE(all);
    while (borrowing < all->size() && MainDataBegin((*all)[borrowing], true) == 0) ++borrowing;
    ASSERT_LT(borrowing, all->size());
    const auto fromBorrowing = std::span(encoded).subspan((*frames)[borrowing].Offset);
    EXPECT_FALSE(UnpackMp3Frames(fromBorrowing, 0, 1).has_value());

    // main_data_begin at its largest, and a length past the frame's end.
    Bytes broken(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(third));
    broken[4] = 0xFF;
    broken[5] |= 0x80;
    EXPECT_FALSE(UnpackMp3Frames(broken, 0, std::nullopt).has_value());
    broken = Bytes(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(third));
    broken[4] = 0;
    broken[5] &= 0x7F;
    // Every part2_3_length at 4095 bits: 2 KiB, more than any frame holds.
    std::fill(broken.begin() + 6, broken.begin() + 36, 0xFF);
    EXPECT_FALSE(UnpackMp3Frames(broken, 0, 1).has_value());

    // Garbage: bytes of a generator, and a valid header over garbage.
    Bytes garbage(5000);
    std::uint32_t state = 7;
    for (auto& byte : garbage) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    EXPECT_FALSE(UnpackMp3Frames(garbage, 0, std::nullopt).has_value());
    std::copy(encoded.begin(), encoded.begin() + 4, garbage.begin());
    const auto overGarbage = UnpackMp3Frames(garbage, 0, 1);
    if (overGarbage) {  // it may pass when its random side information fits
        EXPECT_EQ(overGarbage->size(), 1u);
    }
}

// The samples on `workers` workers, in the stretches of a told length, with
// the streams without the reservoir for a stretch that does not fit, or none.
Bytes EncodeVbrOnWorkers(const TBEConfig& config, const Samples16& pcm, std::uint32_t workers,
                         bool refit) {
    LoadLameLibrary();
    const std::uint32_t channels = config.Mode == BE_MODE_MONO ? 1 : 2;
    const TLameStretchStreams kinds = LameStretchStreamsWithRefit(config, workers);
    auto layout = ProbeStretchLayout(kinds.Streams, config.SampleRate, channels, true);
    EXPECT_TRUE(layout);
    if (!layout)
        return {};
    layout->TotalFrames = (pcm.size() / channels + layout->FrameSamples - 1) / layout->FrameSamples;
    Bytes mp3;
    TParallelMp3Encoder encoder(
        *layout, workers, kinds.Streams,
        [&mp3](std::span<const std::uint8_t> bytes) {
            mp3.insert(mp3.end(), bytes.begin(), bytes.end());
        },
        refit ? kinds.Refit : TMp3StreamFactory{});
    constexpr std::size_t kPiece = 4608;
    for (std::size_t at = 0; at < pcm.size(); at += kPiece)
        encoder.Write(std::span(pcm).subspan(at, std::min(kPiece, pcm.size() - at)));
    encoder.Finish();
    return mp3;
}

// At -V0 with CRC a fresh stream may borrow more of the reservoir at the
// start of its stretch than the frames before the join leave free: no packing
// holds that stretch. Encoded again without the reservoir, its frames each
// hold their own main data; the run then gives one valid stream, the same
// for every worker count, with every frame of the single stream.
TEST(Mp3RepackerRefit, AStretchThatDoesNotFitIsEncodedAgainWithoutTheReservoir) {
    TBEConfig config = VbrConfig(48000, 2, true, true);
    config.VBRQuality = 0;
    const Samples16 pcm = MusicLikeSamples16(2, 48000, 48000 * 25);
    EXPECT_THROW(EncodeVbrOnWorkers(config, pcm, 2, false), Exception);
    const Bytes two = EncodeVbrOnWorkers(config, pcm, 2, true);
    EXPECT_EQ(EncodeVbrOnWorkers(config, pcm, 5, true), two);
    const auto frames = UnpackMp3Frames(two, 0, std::nullopt);
    ASSERT_TRUE(frames);
    const Bytes single = EncodeOnOneStream(config, pcm);
    const auto singleFrames = SplitMp3Frames(single);
    ASSERT_TRUE(singleFrames);
    EXPECT_EQ(frames->size(), singleFrames->size());
}

}  // namespace
