// The system's audio compression manager (msacm32) behind the operations of
// Acm.h. Formats are passed through as they are (the format descriptor is
// the system's own record). The stream header of Acm.h is not the system's
// (whose driver words differ in number on 64-bit systems), so a conversion
// fills system headers of its own.
#include <windows.h>
// The compression manager's declarations need the multimedia ones first.
#include <mmreg.h>
#include <mmsystem.h>
#include <msacm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "os/Acm.h"

static_assert(sizeof(WAVEFORMATEX) == sizeof(TWaveFormatEx));

struct TAcmStream {
    HACMSTREAM handle = nullptr;
    std::vector<std::uint8_t> source;  // the source format the stream was opened with
    bool running = false;              // a run of calls has started
    ~TAcmStream() {
        if (handle)
            ::acmStreamClose(handle, 0);
    }
};

namespace {

WAVEFORMATEX* SystemFormat(const TWaveFormatEx* format) {
    // The system declares its inputs without const; it does not change them.
    return reinterpret_cast<WAVEFORMATEX*>(const_cast<TWaveFormatEx*>(format));
}

// The source format as the stream is opened with it. An MPEG Layer III
// format that declares no average byte rate (some writers leave it 0) would
// make a codec divide by zero when it estimates the PCM size; it is given
// the lowest byte rate of the MPEG version, so the estimate is an upper bound.
std::vector<std::uint8_t> StreamSourceFormat(const TWaveFormatEx& format) {
    const size_t size =
        std::min<size_t>(sizeof(TWaveFormatEx) + format.extraSize, kAcmFormatBufferSize);
    std::vector<std::uint8_t> bytes(size);
    std::memcpy(bytes.data(), &format, size);
    if (format.formatTag == kWaveFormatMpegLayer3 && format.avgBytesPerSec == 0) {
        const std::uint32_t lowestBitRate = format.samplesPerSec >= 32000 ? 32000 : 8000;
        const std::uint32_t bytesPerSecond = lowestBitRate / 8;
        std::memcpy(bytes.data() + offsetof(TWaveFormatEx, avgBytesPerSec), &bytesPerSecond,
                    sizeof bytesPerSecond);
    }
    return bytes;
}

// One call of the system's conversion over the given part of the buffers.
// used and produced report what it took and gave.
TAcmResult ConvertPart(HACMSTREAM stream, std::uint8_t* source, std::uint32_t sourceLength,
                       std::uint8_t* dest, std::uint32_t destLength, DWORD flags,
                       std::uint32_t& used, std::uint32_t& produced) {
    used = 0;
    produced = 0;
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    header.pbSrc = source;
    header.cbSrcLength = sourceLength;
    header.pbDst = dest;
    header.cbDstLength = destLength;
    if (const MMRESULT prepared = ::acmStreamPrepareHeader(stream, &header, 0); prepared != 0)
        return prepared;
    const MMRESULT converted = ::acmStreamConvert(stream, &header, flags);
    const MMRESULT unprepared = ::acmStreamUnprepareHeader(stream, &header, 0);
    if (converted != 0)
        return converted;
    if (unprepared != 0)
        return unprepared;
    if (header.cbSrcLengthUsed > sourceLength || header.cbDstLengthUsed > destLength)
        return kAcmError;
    used = header.cbSrcLengthUsed;
    produced = header.cbDstLengthUsed;
    return kAcmNoError;
}

}  // namespace

TAcmResult AcmMetric(std::uint32_t metric, std::uint32_t& value) {
    DWORD answer = 0;
    const MMRESULT result = ::acmMetrics(nullptr, metric, &answer);
    if (result == 0)
        value = answer;
    return result;
}

TAcmResult AcmSuggestFormat(const TWaveFormatEx& source, TWaveFormatEx& dest,
                            std::uint32_t destSize, std::uint32_t flags) {
    return ::acmFormatSuggest(nullptr, SystemFormat(&source), SystemFormat(&dest), destSize, flags);
}

TAcmResult AcmOpenStream(TAcmStreamHandle& stream, const TWaveFormatEx& source,
                         const TWaveFormatEx& dest, bool wantsFilterOrCallback,
                         std::uint32_t flags) {
    if (wantsFilterOrCallback)
        return kAcmNotPossible;
    auto opened = std::make_unique<TAcmStream>();
    opened->source = StreamSourceFormat(source);
    auto* sourceFormat = reinterpret_cast<WAVEFORMATEX*>(opened->source.data());
    const MMRESULT result = ::acmStreamOpen(&opened->handle, nullptr, sourceFormat,
                                            SystemFormat(&dest), nullptr, 0, 0, flags);
    if (result != 0) {
        opened->handle = nullptr;
        return result;
    }
    stream = opened.release();  // owned by the caller until acmStreamClose
    return kAcmNoError;
}

TAcmResult AcmStreamSize(TAcmStream& stream, std::uint32_t sourceBytes, std::uint32_t& destBytes,
                         std::uint32_t flags) {
    DWORD answer = 0;
    const MMRESULT result = ::acmStreamSize(stream.handle, sourceBytes, &answer, flags);
    if (result == 0)
        destBytes = answer;
    return result;
}

// The whole source is converted. A codec may take less than all of it in one
// call, or hold some output back; the conversion is called again on what is
// left, into what is left of the destination, until the source is used up
// or the codec makes no more progress. Every call is told that no more data
// follows, so the codec gives out what it holds.
TAcmResult AcmConvert(TAcmStream& stream, TAcmStreamHeader& header, std::uint32_t flags) {
    // A run of calls passes its start and end flags on as they are: the codec
    // keeps what it holds between the calls. A single call over all of the
    // data is its own start and end.
    if ((flags & kAcmStreamConvertStart) != 0)
        stream.running = true;
    DWORD callFlags =
        stream.running ? flags : flags | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END;
    // The codec is given no empty source: in a run its output for each piece
    // fits a destination sized for two pieces, so nothing waits in it.
    if (stream.running && header.sourceLength == 0)
        return kAcmNoError;
    for (;;) {
        const std::uint32_t sourceLeft = header.sourceLength - header.sourceLengthUsed;
        const std::uint32_t destLeft = header.destLength - header.destLengthUsed;
        std::uint32_t used = 0;
        std::uint32_t produced = 0;
        const TAcmResult result =
            ConvertPart(stream.handle, header.source + header.sourceLengthUsed, sourceLeft,
                        header.dest + header.destLengthUsed, destLeft, callFlags, used, produced);
        if (result != kAcmNoError)
            return result;
        header.sourceLengthUsed += used;
        header.destLengthUsed += produced;
        callFlags &= ~static_cast<DWORD>(ACM_STREAMCONVERTF_START);
        if (header.sourceLengthUsed == header.sourceLength)
            break;
        if (used == 0 && produced == 0)
            break;  // the rest is no whole block
        if (header.destLengthUsed == header.destLength) {
            if (header.sourceLengthUsed < header.sourceLength && !stream.running)
                return kAcmDestinationFull;
            break;
        }
    }
    return kAcmNoError;
}

void AcmDeleteStream(TAcmStream* stream) {
    const std::unique_ptr<TAcmStream> closed(stream);
}
