/*
 * Checks the ACM conversion calls by turning MP3 data into 16-bit PCM and comparing the bytes with
 * what the mpg123 program decodes from the same data. A test typically makes a sine, has lame
 * encode it, and passes the result with a matching source format to Convert (one call) or
 * ConvertInPieces (a run of calls). Both helpers get the target format from Suggested, then open a
 * stream, prepare a header, convert, unprepare and close, in that order. They hand the conversion
 * result back unchecked, so the same path serves tests of success and of refusal. Other tests call
 * the functions directly to pin down their error codes.
 */
#include "os/Acm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "helpers/WavWriter.h"

namespace {

// The average byte rate stays at 16000 (128 kbit/s) whatever bit rate the test data really has, so
// tests that pass with other rates also show that the conversion does not hang on this field.
// bitsPerSample keeps the zero of the initializer.
TWaveFormatEx MpegFormat(std::uint16_t channels, std::uint32_t rate) {
    TWaveFormatEx format{};
    format.formatTag = kWaveFormatMpegLayer3;
    format.channels = channels;
    format.samplesPerSec = rate;
    format.avgBytesPerSec = 16000;
    format.blockAlign = 1;
    format.extraSize = 12;
    return format;
}

// Only the format tag is filled in beforehand; the flag asks for a suggestion with that tag, and
// the call supplies the rest. The check is EXPECT and not ASSERT because GoogleTest's ASSERT
// macros work only in functions that return void.
TWaveFormatEx Suggested(const TWaveFormatEx& source) {
    TWaveFormatEx pcm{};
    pcm.formatTag = kWaveFormatPcm;
    EXPECT_EQ(acmFormatSuggest(nullptr, &source, &pcm, sizeof(pcm), kAcmFormatSuggestFormatTag),
              kAcmNoError);
    return pcm;
}

// estimate is what acmStreamSize promised before the conversion, and pcm is cut to the bytes
// really written, so a test can compare the two.
struct Conversion {
    TAcmResult result = kAcmNoError;
    std::uint32_t estimate = 0;
    Bytes pcm;
};

// The whole call sequence of a conversion; destSize replaces the estimate.
Conversion Convert(const TWaveFormatEx& source, Bytes data,
                   std::optional<std::uint32_t> destSize = std::nullopt) {
    Conversion conversion;
    const TWaveFormatEx pcm = Suggested(source);
    TAcmStreamHandle stream = nullptr;
    EXPECT_EQ(
        acmStreamOpen(&stream, nullptr, &source, &pcm, nullptr, 0, 0, kAcmStreamOpenNonRealTime),
        kAcmNoError);
    EXPECT_EQ(acmStreamSize(stream, static_cast<std::uint32_t>(data.size()), &conversion.estimate,
                            kAcmStreamSizeSource),
              kAcmNoError);
    // With an empty input the estimate is 0, and the call then runs with two zero-length buffers.
    Bytes dest(destSize.value_or(conversion.estimate));
    TAcmStreamHeader header{};
    header.size = sizeof(header);
    header.source = data.data();
    header.sourceLength = static_cast<std::uint32_t>(data.size());
    header.dest = dest.data();
    header.destLength = static_cast<std::uint32_t>(dest.size());
    // The header must be prepared before the convert call, which otherwise answers kAcmUnprepared.
    EXPECT_EQ(acmStreamPrepareHeader(stream, &header, 0), kAcmNoError);
    // Neither the start nor the end flag is given: this one call has to treat the data as a
    // complete stream. The result is stored and not checked here because some callers expect a
    // refusal.
    conversion.result = acmStreamConvert(stream, &header, kAcmStreamConvertBlockAlign);
    EXPECT_LE(header.destLengthUsed, dest.size());
    dest.resize(header.destLengthUsed);
    conversion.pcm = dest;
    // Cleanup runs after a failed conversion too, so this also checks that a refusal leaves the
    // header prepared and the stream closable.
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), kAcmNoError);
    EXPECT_EQ(acmStreamClose(stream, 0), kAcmNoError);
    return conversion;
}

// 30 bytes are the 18 of the basic wave format plus the 12 extra bytes of the Layer III
// descriptor. A null result pointer and an unknown metric (7) get different error codes.
TEST(Acm, LargestFormatIsTheLayer3Descriptor) {
    std::uint32_t size = 0;
    EXPECT_EQ(acmMetrics(nullptr, kAcmMetricMaxSizeFormat, &size), kAcmNoError);
    EXPECT_EQ(size, 30u);
    EXPECT_EQ(acmMetrics(nullptr, kAcmMetricMaxSizeFormat, nullptr), kAcmInvalidParam);
    EXPECT_EQ(acmMetrics(nullptr, 7, &size), kAcmNotPossible);
}

// The derived fields follow from two bytes per sample: stereo gives a block of 2 * 2 = 4 bytes and
// 44100 * 4 = 176400 bytes per second, mono at 22050 Hz gives 2 and 44100.
TEST(Acm, SuggestsSixteenBitPcmAtTheSourceRateAndChannels) {
    const TWaveFormatEx stereo = Suggested(MpegFormat(2, 44100));
    EXPECT_EQ(stereo.formatTag, 1);
    EXPECT_EQ(stereo.channels, 2);
    EXPECT_EQ(stereo.samplesPerSec, 44100u);
    EXPECT_EQ(stereo.avgBytesPerSec, 176400u);
    EXPECT_EQ(stereo.blockAlign, 4);
    EXPECT_EQ(stereo.bitsPerSample, 16);
    EXPECT_EQ(stereo.extraSize, 0);
    const TWaveFormatEx mono = Suggested(MpegFormat(1, 22050));
    EXPECT_EQ(mono.channels, 1);
    EXPECT_EQ(mono.avgBytesPerSec, 44100u);
    EXPECT_EQ(mono.blockAlign, 2);
}

// Each table row departs in one respect from a request that succeeds: Layer III, two channels,
// 44100 Hz, a PCM target of 18 bytes and the format tag flag. The expected code therefore belongs
// to that one departure.
TEST(Acm, RefusesWhatItCannotConvert) {
    struct Case {
        const char* what;
        TWaveFormatEx source;
        std::uint16_t destTag;
        std::uint32_t destSize;
        std::uint32_t flags;
        TAcmResult expected;
    };
    TWaveFormatEx pcmSource = MpegFormat(2, 44100);
    pcmSource.formatTag = 1;
    TWaveFormatEx layer2 = MpegFormat(2, 44100);
    layer2.formatTag = 0x50;
    const Case cases[] = {
        {.what = "PCM source",
         .source = pcmSource,
         .destTag = 1,
         .destSize = 18,
         .flags = kAcmFormatSuggestFormatTag,
         .expected = kAcmNotPossible},
        {.what = "Layer I/II source",
         .source = layer2,
         .destTag = 1,
         .destSize = 18,
         .flags = kAcmFormatSuggestFormatTag,
         .expected = kAcmNotPossible},
        {.what = "no channels",
         .source = MpegFormat(0, 44100),
         .destTag = 1,
         .destSize = 18,
         .flags = kAcmFormatSuggestFormatTag,
         .expected = kAcmNotPossible},
        {.what = "three channels",
         .source = MpegFormat(3, 44100),
         .destTag = 1,
         .destSize = 18,
         .flags = kAcmFormatSuggestFormatTag,
         .expected = kAcmNotPossible},
        {.what = "rate not of MPEG",
         .source = MpegFormat(2, 44000),
         .destTag = 1,
         .destSize = 18,
         .flags = kAcmFormatSuggestFormatTag,
         .expected = kAcmNotPossible},
        {.what = "target not PCM",
         .source = MpegFormat(2, 44100),
         .destTag = 0x55,
         .destSize = 18,
         .flags = kAcmFormatSuggestFormatTag,
         .expected = kAcmNotPossible},
        {.what = "target too small",
         .source = MpegFormat(2, 44100),
         .destTag = 1,
         .destSize = 16,
         .flags = kAcmFormatSuggestFormatTag,
         .expected = kAcmInvalidParam},
        {.what = "unknown flag",
         .source = MpegFormat(2, 44100),
         .destTag = 1,
         .destSize = 18,
         .flags = 0x20000,
         .expected = kAcmInvalidFlag},
    };
    for (const Case& c : cases) {
        TWaveFormatEx dest{};
        dest.formatTag = c.destTag;
        EXPECT_EQ(acmFormatSuggest(nullptr, &c.source, &dest, c.destSize, c.flags), c.expected)
            << c.what;
    }
    // Opening does not resample: a 22050 Hz target for a 44100 Hz source is refused, and the
    // handle must still be null afterwards.
    TAcmStreamHandle stream = nullptr;
    TWaveFormatEx wrongTarget = Suggested(MpegFormat(2, 44100));
    wrongTarget.samplesPerSec = 22050;
    const TWaveFormatEx source = MpegFormat(2, 44100);
    EXPECT_EQ(acmStreamOpen(&stream, nullptr, &source, &wrongTarget, nullptr, 0, 0, 0),
              kAcmNotPossible);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(acmStreamClose(nullptr, 0), kAcmInvalidHandle);
}

// lameOptions needs at least two entries, since the trace message below reads the first two.
struct Encoding {
    std::uint32_t rate;
    std::uint16_t channels;
    std::vector<std::string> lameOptions;
    bool tagged;  // frames large enough for lame's info frame with delay and padding
};

// Every MPEG version, the lowest bit rates (the shortest frames), mono and
// stereo, CBR and VBR: the PCM is mpg123's own decode and the estimate is
// never short of it. Where lame's info frame gives the encoder delay and
// padding, the decode has exactly the tone's length.
TEST(Acm, DecodesLikeMpg123WithinTheEstimate) {
    const Encoding encodings[] = {
        {44100, 2, {"-b", "128"}, true}, {44100, 1, {"-b", "32"}, false},
        {48000, 2, {"-b", "320"}, true}, {32000, 1, {"-b", "32"}, false},
        {24000, 1, {"-b", "8"}, false},  {22050, 2, {"-V", "9"}, true},
        {16000, 2, {"-b", "8"}, false},  {11025, 1, {"-b", "8"}, false},
        {8000, 1, {"-b", "8"}, false},   {44100, 1, {"-V", "2"}, true},
    };
    for (const Encoding& e : encodings) {
        // Three quarters of a second, for example 33075 frames at 44100 Hz or 6000 at 8000 Hz.
        const std::uint32_t frames = e.rate * 3 / 4;
        const Bytes tone = SineSamples16(e.channels, e.rate, frames);
        const Bytes mp3 = EncodeMp3WithLame(tone, e.channels, e.rate, e.lameOptions);
        const Conversion conversion = Convert(MpegFormat(e.channels, e.rate), mp3);
        SCOPED_TRACE(std::to_string(e.rate) + " Hz, " + std::to_string(e.channels) + " ch, " +
                     e.lameOptions[0] + e.lameOptions[1]);
        EXPECT_EQ(conversion.result, kAcmNoError);
        // The comparison is byte for byte, so a difference in delay, length or rounding fails as
        // well.
        EXPECT_EQ(conversion.pcm, DecodeMp3WithMpg123(mp3));
        // Only a stream with the info frame lets the decoder trim the encoder's delay and padding;
        // without it the PCM may be longer than the tone, so the length is not checked.
        if (e.tagged) {
            EXPECT_EQ(conversion.pcm.size(), tone.size());
        }
        EXPECT_LE(conversion.pcm.size(), conversion.estimate);
    }
}

// A run of calls over the data in pieces, into a destination of destSize
// bytes, calling on with the end flag until no PCM comes.
Conversion ConvertInPieces(const TWaveFormatEx& source, const Bytes& data, std::size_t pieceSize,
                           std::uint32_t destSize) {
    Conversion conversion;
    const TWaveFormatEx pcm = Suggested(source);
    TAcmStreamHandle stream = nullptr;
    EXPECT_EQ(
        acmStreamOpen(&stream, nullptr, &source, &pcm, nullptr, 0, 0, kAcmStreamOpenNonRealTime),
        kAcmNoError);
    // The header is prepared once for the full piece size. Later calls reuse the same two buffers
    // and change only sourceLength.
    Bytes piece(pieceSize);
    Bytes dest(destSize);
    TAcmStreamHeader header{};
    header.size = sizeof(header);
    header.source = piece.data();
    header.sourceLength = static_cast<std::uint32_t>(piece.size());
    header.dest = dest.data();
    header.destLength = destSize;
    EXPECT_EQ(acmStreamPrepareHeader(stream, &header, 0), kAcmNoError);
    // given counts the bytes of data already copied into piece, held those in piece not yet
    // consumed. With 1000 bytes and pieces of 417, a first call that uses 400 leaves held at 17,
    // and the next fill takes min(417 - 17, 1000 - 417) = 400.
    std::size_t given = 0, held = 0;
    std::uint32_t flags = kAcmStreamConvertBlockAlign | kAcmStreamConvertStart;
    // The limit keeps a converter that makes no progress from hanging the test; one-byte pieces
    // need a call for about every byte of data.
    for (int calls = 0; calls < 1000000; ++calls) {
        // take is 0 when the piece is still full or the data has run out; the call then only gives
        // the converter a chance to go on or to deliver waiting PCM.
        const std::size_t take = std::min(pieceSize - held, data.size() - given);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(given), take, piece.begin() + held);
        given += take;
        held += take;
        // given never shrinks, so once the end flag is set it stays set for all following calls.
        const bool last = given == data.size();
        if (last)
            flags |= kAcmStreamConvertEnd;
        header.sourceLength = static_cast<std::uint32_t>(held);
        conversion.result = acmStreamConvert(stream, &header, flags);
        // The start flag belongs to the first call alone, as the later ones continue the same run.
        flags &= ~kAcmStreamConvertStart;
        if (conversion.result != kAcmNoError)
            break;
        EXPECT_LE(header.sourceLengthUsed, held);
        EXPECT_LE(header.destLengthUsed, destSize);
        // Unused bytes move to the front so that the next fill appends directly behind them and
        // the stream stays contiguous.
        std::copy_n(piece.begin() + header.sourceLengthUsed, held - header.sourceLengthUsed,
                    piece.begin());
        held -= header.sourceLengthUsed;
        conversion.pcm.insert(conversion.pcm.end(), dest.begin(),
                              dest.begin() + header.destLengthUsed);
        // A call without PCM is not yet the end, because it may still have consumed input. The run
        // is over only when the data is exhausted and neither side moved.
        if (last && header.destLengthUsed == 0 && header.sourceLengthUsed == 0)
            break;
    }
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), kAcmNoError);
    EXPECT_EQ(acmStreamClose(stream, 0), kAcmNoError);
    return conversion;
}

// The same PCM however the data is cut into pieces and however small the
// destination: nothing is lost at a cut, and PCM that does not fit a call
// comes with the next ones.
TEST(Acm, ARunOfPiecesGivesTheWholeDecode) {
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
        std::vector<std::string> lameOptions;
    };
    // The -t option makes lame leave out its info frame, so the last stream covers a run without
    // delay and padding data.
    const Case cases[] = {
        {44100, 2, {"-b", "128"}}, {22050, 1, {"-V", "9"}}, {48000, 2, {"-b", "320", "-t"}}};
    for (const Case& c : cases) {
        const Bytes mp3 = EncodeMp3WithLame(SineSamples16(c.channels, c.rate, c.rate * 2),
                                            c.channels, c.rate, c.lameOptions);
        const Bytes whole = DecodeMp3WithMpg123(mp3);
        // Without this check, two empty results would compare equal below and the test would prove
        // nothing.
        ASSERT_FALSE(whole.empty());
        // One byte is less than a frame header, 417 is the unpadded frame length at 128 kbit/s and
        // 44100 Hz (144 * 128000 / 44100), and 65536 holds the two seconds at 128 kbit/s (about
        // 32000 bytes) but not those at 320 (about 80000).
        for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{417}, std::size_t{65536}}) {
            // 1000 bytes are less than the PCM of one frame (1152 * 4 = 4608 in stereo, 576 * 2 =
            // 1152 for mono at 22050 Hz), so a frame must be spread over several calls. 1 << 20
            // holds the whole decode.
            for (const std::uint32_t destSize : {1000u, 1u << 20}) {
                SCOPED_TRACE(std::to_string(c.rate) + " Hz, piece " + std::to_string(pieceSize) +
                             ", destination " + std::to_string(destSize));
                const Conversion conversion =
                    ConvertInPieces(MpegFormat(c.channels, c.rate), mp3, pieceSize, destSize);
                EXPECT_EQ(conversion.result, kAcmNoError);
                EXPECT_EQ(conversion.pcm, whole);
            }
        }
    }
    // Pieces without a single frame are refused at the end of the run.
    const Bytes noise(5000, 0x11);
    // Bytes of 0x11 cannot form the eleven set bits of an MPEG frame sync, so no frame can start
    // anywhere in them.
    EXPECT_EQ(ConvertInPieces(MpegFormat(2, 44100), noise, 1024, 1u << 20).result, kAcmNotPossible);
}

TEST(Acm, ATruncatedLastFrameIsDroppedAsMpg123DropsIt) {
    const Bytes tone = SineSamples16(2, 44100, 44100);
    Bytes mp3 = EncodeMp3WithLame(tone, 2, 44100, {"-b", "128"});
    // Roughly the first two thirds of the stream remain. The expected length is thus not the
    // tone's, and mpg123's decode of the same cut data is the measure.
    mp3.resize(mp3.size() * 2 / 3 + 101);
    const Conversion conversion = Convert(MpegFormat(2, 44100), mp3);
    EXPECT_EQ(conversion.result, kAcmNoError);
    EXPECT_FALSE(conversion.pcm.empty());
    EXPECT_EQ(conversion.pcm, DecodeMp3WithMpg123(mp3));
}

// 20000 stereo frames make 80000 bytes and the destination gets 79999, one too few. In a single
// call this is an error, whereas ConvertInPieces expects success with a small destination because
// later calls fetch the rest.
TEST(Acm, ReportsAFullDestinationInsteadOfCuttingTheAudio) {
    const Bytes tone = SineSamples16(2, 44100, 20000);
    const Bytes mp3 = EncodeMp3WithLame(tone, 2, 44100, {"-b", "128"});
    const Conversion conversion =
        Convert(MpegFormat(2, 44100), mp3, static_cast<std::uint32_t>(tone.size() - 1));
    EXPECT_EQ(conversion.result, kAcmDestinationFull);
    EXPECT_LT(conversion.pcm.size(), tone.size());
}

// Every declared format is valid in itself, since Convert expects the suggestion and the opening
// to succeed; the refusal must come from the convert call when it looks at the data. Which error
// code it gives is left open.
TEST(Acm, RefusesDataThatIsNotTheDeclaredLayer3) {
    const Bytes tone = SineSamples16(2, 44100, 30000);
    const Bytes stereo = EncodeMp3WithLame(tone, 2, 44100, {"-b", "128"});
    Bytes garbage(5000);
    // The fixed seed yields the same garbage in every run. The arithmetic wraps at 32 bits, and
    // the top byte of each state is used.
    std::uint32_t state = 12345;
    for (auto& b : garbage)
        b = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 24);
    struct Case {
        const char* what;
        TWaveFormatEx declared;
        Bytes data;
    };
    const Case cases[] = {
        {"garbage", MpegFormat(2, 44100), garbage},
        {"text", MpegFormat(2, 44100), Bytes(2000, 'x')},
        {"Layer II", MpegFormat(2, 44100), EncodeMp2WithFfmpeg(tone, 2, 44100, 192)},
        {"free format", MpegFormat(2, 44100),
         EncodeMp3WithLame(tone, 2, 44100, {"--freeformat", "-b", "300"})},
        {"other rate", MpegFormat(2, 48000), stereo},
        {"other channel count", MpegFormat(1, 44100), stereo},
    };
    for (const Case& c : cases) {
        const Conversion conversion = Convert(c.declared, c.data);
        EXPECT_NE(conversion.result, kAcmNoError) << c.what;
    }
}

// Empty input counts as success with nothing to deliver, unlike input that has bytes but no frame.
TEST(Acm, NoDataConvertsToNoPcm) {
    const Conversion conversion = Convert(MpegFormat(1, 44100), {});
    EXPECT_EQ(conversion.result, kAcmNoError);
    EXPECT_EQ(conversion.estimate, 0u);
    EXPECT_TRUE(conversion.pcm.empty());
}

TEST(Acm, HeaderAndSizeMisuseIsReported) {
    const TWaveFormatEx source = MpegFormat(2, 24000);
    const TWaveFormatEx pcm = Suggested(source);
    TAcmStreamHandle stream = nullptr;
    // ASSERT ends the test here on failure, as everything below needs an open stream.
    ASSERT_EQ(acmStreamOpen(&stream, nullptr, &source, &pcm, nullptr, 0, 0, 0), kAcmNoError);
    std::uint32_t estimate = 0;
    EXPECT_EQ(acmStreamSize(stream, 0xFFFFFFFF, &estimate, kAcmStreamSizeSource), kAcmNoError);
    EXPECT_EQ(estimate, 0xFFFFFFFFu);  // 24-byte frames of 576 stereo frames: capped
    EXPECT_EQ(acmStreamSize(stream, 240, &estimate, kAcmStreamSizeSource), kAcmNoError);
    // 240 bytes hold ten of the 24-byte frames, each decoding to 576 stereo frames of 4 bytes:
    // 23040 bytes in all.
    EXPECT_EQ(estimate, 10u * 576 * 4);
    EXPECT_EQ(acmStreamSize(stream, 100, &estimate, 1), kAcmInvalidFlag);
    Bytes data(100), dest(1000);
    TAcmStreamHeader header{};
    header.size = sizeof(header);
    header.source = data.data();
    header.sourceLength = 100;
    header.dest = dest.data();
    header.destLength = 1000;
    EXPECT_EQ(acmStreamConvert(stream, &header, kAcmStreamConvertBlockAlign), kAcmUnprepared);
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), kAcmUnprepared);
    // The wrong size goes into a copy, so header itself is untouched and can be prepared normally
    // next.
    TAcmStreamHeader wrongSize = header;
    wrongSize.size = 84 + 4;
    EXPECT_EQ(acmStreamPrepareHeader(stream, &wrongSize, 0), kAcmInvalidParam);
    EXPECT_EQ(acmStreamPrepareHeader(stream, &header, 0), kAcmNoError);
    // The header is prepared by now, so the answer concerns the unknown flag. The refused call
    // leaves it prepared, which the successful unprepare after it confirms.
    EXPECT_EQ(acmStreamConvert(stream, &header, 0x100), kAcmInvalidFlag);
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), kAcmNoError);
    EXPECT_EQ(acmStreamClose(stream, 0), kAcmNoError);
}

}  // namespace
