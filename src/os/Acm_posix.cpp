// The compression manager on systems without one: MPEG Layer III is decoded
// by libmpg123, fed each source buffer whole, with the library's default
// decoding (gapless when the stream carries an encoder tag), so the PCM is
// what mpg123 itself gives for the same frames however the data is cut into
// buffers. A conversion is one call over the whole data, or a run of calls
// from one flagged as the start to one flagged as the end; in a run, PCM that
// does not fit the destination is kept for the next call.
#include "os/Acm.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Every sample rate of MPEG Layer III, with what a frame at that rate holds:
// MPEG-1 (32, 44.1, 48 kHz) frames carry 1152 samples per channel, MPEG-2 and
// MPEG-2.5 frames 576. The shortest frame has the lowest bit rate of its
// version (32 kbit/s for MPEG-1, 8 kbit/s otherwise) and no padding byte:
// samplesPerFrame / 8 * bitRate / rate bytes, rounded down.
struct TMpegRate {
    std::uint32_t rate;
    std::uint32_t samplesPerFrame;
    std::uint32_t minBitRate;

    constexpr std::uint32_t MinFrameBytes() const {
        return samplesPerFrame / 8 * minBitRate / rate;
    }
};

constexpr std::array<TMpegRate, 9> kMpegRates{{
    {48000, 1152, 32000},
    {44100, 1152, 32000},
    {32000, 1152, 32000},
    {24000, 576, 8000},
    {22050, 576, 8000},
    {16000, 576, 8000},
    {12000, 576, 8000},
    {11025, 576, 8000},
    {8000, 576, 8000},
}};

static_assert(kMpegRates[1].MinFrameBytes() == 104);
static_assert(kMpegRates[3].MinFrameBytes() == 24);

const TMpegRate* FindMpegRate(std::uint32_t rate) {
    const auto found = std::find_if(kMpegRates.begin(), kMpegRates.end(),
                                    [rate](const TMpegRate& r) { return r.rate == rate; });
    return found == kMpegRates.end() ? nullptr : &*found;
}

bool IsMpegLayer3Source(const TWaveFormatEx& format) {
    return format.formatTag == kWaveFormatMpegLayer3 &&
           (format.channels == 1 || format.channels == 2) &&
           FindMpegRate(format.samplesPerSec) != nullptr;
}

TWaveFormatEx PcmFormatFor(const TWaveFormatEx& source) {
    TWaveFormatEx pcm{};
    pcm.formatTag = kWaveFormatPcm;
    pcm.channels = source.channels;
    pcm.samplesPerSec = source.samplesPerSec;
    pcm.bitsPerSample = 16;
    pcm.blockAlign = static_cast<std::uint16_t>(source.channels * 2);
    pcm.avgBytesPerSec = source.samplesPerSec * pcm.blockAlign;
    pcm.extraSize = 0;
    return pcm;
}

bool SamePcmFormat(const TWaveFormatEx& a, const TWaveFormatEx& b) {
    return a.formatTag == b.formatTag && a.channels == b.channels &&
           a.samplesPerSec == b.samplesPerSec && a.avgBytesPerSec == b.avgBytesPerSec &&
           a.blockAlign == b.blockAlign && a.bitsPerSample == b.bitsPerSample;
}

struct Mpg123Deleter {
    void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, Mpg123Deleter>;

// Libraries before 1.27 need a global initialisation; later ones ignore it.
void InitMpg123Once() {
    static const int initialised = mpg123_init();
    (void)initialised;
}

// A feed decoder that gives signed 16-bit samples at the stream's own rate
// and channel count: every rate is allowed so that the library never
// resamples or mixes channels; the stream is checked against the declared
// format instead. Quiet, so that nothing is printed.
Mpg123Handle NewDecoder() {
    InitMpg123Once();
    int error = MPG123_OK;
    Mpg123Handle decoder(mpg123_new(nullptr, &error));
    if (!decoder)
        return nullptr;
    if (mpg123_param(decoder.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0) != MPG123_OK ||
        mpg123_format_none(decoder.get()) != MPG123_OK)
        return nullptr;
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) {
        if (mpg123_format(decoder.get(), rates[i], MPG123_MONO | MPG123_STEREO,
                          MPG123_ENC_SIGNED_16) != MPG123_OK)
            return nullptr;
    }
    if (mpg123_open_feed(decoder.get()) != MPG123_OK)
        return nullptr;
    return decoder;
}

}  // namespace

struct TAcmStream {
    TWaveFormatEx source{};
    TWaveFormatEx dest{};
    Mpg123Handle decoder;
    std::uint64_t framesDecoded = 0;
    bool running = false;  // a run of calls has started
    // PCM of a decoded frame that did not fit the destination of a call in a
    // run, given out first by the next call.
    std::vector<std::uint8_t> held;
};

namespace {

// The frame just decoded is Layer III with a bit rate from the table (free
// format has none) at the declared rate and channel count.
bool FrameMatches(const TAcmStream& stream) {
    mpg123_frameinfo info{};
    if (mpg123_info(stream.decoder.get(), &info) != MPG123_OK)
        return false;
    const unsigned channels = info.mode == MPG123_M_MONO ? 1 : 2;
    return info.layer == 3 && info.bitrate > 0 &&
           info.rate == static_cast<long>(stream.source.samplesPerSec) &&
           channels == stream.source.channels;
}

bool OutputFormatMatches(const TAcmStream& stream) {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    return mpg123_getformat(stream.decoder.get(), &rate, &channels, &encoding) == MPG123_OK &&
           rate == static_cast<long>(stream.dest.samplesPerSec) &&
           channels == static_cast<int>(stream.dest.channels) && encoding == MPG123_ENC_SIGNED_16;
}

// Appends as much of bytes as fits to the header's destination and keeps the
// rest in the stream.
void PutOrHold(TAcmStream& stream, TAcmStreamHeader& header, const std::uint8_t* bytes,
               std::size_t count) {
    const std::size_t room = header.destLength - header.destLengthUsed;
    const std::size_t put = std::min(room, count);
    std::memcpy(header.dest + header.destLengthUsed, bytes, put);
    header.destLengthUsed += static_cast<std::uint32_t>(put);
    stream.held.assign(bytes + put, bytes + count);
}

// Gives out the PCM held from the call before; false when some of it is
// still held because the destination is full.
bool GiveHeld(TAcmStream& stream, TAcmStreamHeader& header) {
    if (stream.held.empty())
        return true;
    const std::vector<std::uint8_t> held = std::move(stream.held);
    PutOrHold(stream, header, held.data(), held.size());
    return stream.held.empty();
}

// Decodes every complete frame the decoder holds into the header's
// destination, after what is already there. In a run, decoding stops when
// the destination is full; the rest waits in the decoder.
TAcmResult DecodeAvailableFrames(TAcmStream& stream, TAcmStreamHeader& header) {
    for (;;) {
        if (stream.running && header.destLengthUsed == header.destLength)
            return kAcmNoError;
        off_t frameNumber = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int status = mpg123_decode_frame(stream.decoder.get(), &frameNumber, &audio, &bytes);
        if (status == MPG123_NEED_MORE || status == MPG123_DONE)
            return kAcmNoError;
        if (status == MPG123_NEW_FORMAT) {
            if (!OutputFormatMatches(stream))
                return kAcmNotPossible;
        } else if (status != MPG123_OK) {
            return kAcmError;
        }
        if (status == MPG123_OK || bytes > 0) {
            if (!FrameMatches(stream))
                return kAcmNotPossible;
            ++stream.framesDecoded;
        }
        if (bytes == 0)
            continue;
        if (audio == nullptr)
            return kAcmError;
        const std::uint32_t room = header.destLength - header.destLengthUsed;
        if (bytes > room && !stream.running)
            return kAcmDestinationFull;
        PutOrHold(stream, header, audio, bytes);
    }
}

}  // namespace

TAcmResult AcmMetric(std::uint32_t metric, std::uint32_t& value) {
    if (metric != kAcmMetricMaxSizeFormat)
        return kAcmNotPossible;
    // The only codec's descriptor is the largest: PCM needs 18 bytes.
    value = sizeof(TMpegLayer3WaveFormat);
    return kAcmNoError;
}

TAcmResult AcmSuggestFormat(const TWaveFormatEx& source, TWaveFormatEx& dest, std::uint32_t,
                            std::uint32_t flags) {
    if ((flags & ~kAcmFormatSuggestFormatTag) != 0)
        return kAcmInvalidFlag;
    if ((flags & kAcmFormatSuggestFormatTag) != 0 && dest.formatTag != kWaveFormatPcm)
        return kAcmNotPossible;
    if (!IsMpegLayer3Source(source))
        return kAcmNotPossible;
    dest = PcmFormatFor(source);
    return kAcmNoError;
}

TAcmResult AcmOpenStream(TAcmStreamHandle& stream, const TWaveFormatEx& source,
                         const TWaveFormatEx& dest, bool wantsFilterOrCallback,
                         std::uint32_t flags) {
    if ((flags & ~kAcmStreamOpenNonRealTime) != 0)
        return kAcmInvalidFlag;
    // Conversions run synchronously: there is nothing to filter and nobody to call back.
    if (wantsFilterOrCallback)
        return kAcmNotPossible;
    if (!IsMpegLayer3Source(source) || !SamePcmFormat(dest, PcmFormatFor(source)))
        return kAcmNotPossible;
    auto opened = std::make_unique<TAcmStream>();
    opened->source = source;
    opened->dest = dest;
    opened->decoder = NewDecoder();
    if (!opened->decoder)
        return kAcmNoMemory;
    stream = opened.release();  // owned by the caller until acmStreamClose
    return kAcmNoError;
}

TAcmResult AcmStreamSize(TAcmStream& stream, std::uint32_t sourceBytes, std::uint32_t& destBytes,
                         std::uint32_t flags) {
    if (flags != kAcmStreamSizeSource)
        return kAcmInvalidFlag;
    // As many frames as the shortest frame fits into the source, each a full
    // frame of samples: no Layer III stream at this rate decodes to more.
    const TMpegRate* rate = FindMpegRate(stream.source.samplesPerSec);
    if (rate == nullptr)
        return kAcmNotPossible;
    const std::uint64_t frames = sourceBytes / rate->MinFrameBytes();
    const std::uint64_t bound =
        frames * rate->samplesPerFrame * std::uint64_t{stream.dest.blockAlign};
    // Past what a header can count, the largest count is the answer; a
    // conversion that really needs more fails rather than stopping short.
    destBytes = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(bound, std::numeric_limits<std::uint32_t>::max()));
    return kAcmNoError;
}

TAcmResult AcmConvert(TAcmStream& stream, TAcmStreamHeader& header, std::uint32_t flags) {
    if ((flags & kAcmStreamConvertStart) != 0)
        stream.running = true;
    const bool lastCall = !stream.running || (flags & kAcmStreamConvertEnd) != 0;
    // Held PCM goes first; while some of it is still held, no more is decoded.
    if (!GiveHeld(stream, header))
        return kAcmNoError;
    if (header.sourceLength == 0 && !stream.running)
        return kAcmNoError;
    if (header.sourceLength > 0) {
        if (mpg123_feed(stream.decoder.get(), header.source, header.sourceLength) != MPG123_OK)
            return kAcmError;
        header.sourceLengthUsed = header.sourceLength;
    }
    if (const TAcmResult result = DecodeAvailableFrames(stream, header); result != kAcmNoError)
        return result;
    // Bytes that hold no frame at all are not MPEG audio; in a run that is
    // known only once all of them were given.
    if (lastCall && stream.framesDecoded == 0)
        return kAcmNotPossible;
    return kAcmNoError;
}

void AcmDeleteStream(TAcmStream* stream) {
    const std::unique_ptr<TAcmStream> closed(stream);
}
