// The part of the compression manager that both platforms share: the checks
// of every argument, in the order the results depend on, and the stream
// header's bookkeeping. What a platform does with checked arguments is its
// own unit's (the Acm* hooks at the end of Acm.h).
#include "os/Acm.h"

namespace {

// A header of this layout, with a buffer wherever it claims bytes.
bool HeaderUsable(const TAcmStreamHeader* header) {
    // The null test comes first because the others read through the pointer. A null buffer passes
    // when its length is 0, which lets a run of conversions end with a call that brings no source.
    return header != nullptr && header->size == sizeof(TAcmStreamHeader) &&
           (header->source != nullptr || header->sourceLength == 0) &&
           (header->dest != nullptr || header->destLength == 0);
}

}  // namespace

TAcmResult acmMetrics(TAcmObject* object, std::uint32_t metric, std::uint32_t* value) {
    // The handle is judged before the parameters, so a call with both wrong reports
    // kAcmInvalidHandle.
    if (object != nullptr)
        return kAcmInvalidHandle;
    if (value == nullptr)
        return kAcmInvalidParam;
    return AcmMetric(metric, *value);
}

TAcmResult acmFormatSuggest(TAcmDriver* driver, const TWaveFormatEx* source, TWaveFormatEx* dest,
                            std::uint32_t destSize, std::uint32_t flags) {
    if (driver != nullptr)
        return kAcmInvalidHandle;
    // The size is checked before dest is handed on as a reference; the flags go to the platform's
    // part unchecked.
    if (source == nullptr || dest == nullptr || destSize < sizeof(TWaveFormatEx))
        return kAcmInvalidParam;
    return AcmSuggestFormat(*source, *dest, destSize, flags);
}

TAcmResult acmStreamOpen(TAcmStreamHandle* stream, TAcmDriver* driver, const TWaveFormatEx* source,
                         const TWaveFormatEx* dest, const TWaveFilter* filter,
                         std::uintptr_t callback, std::uintptr_t instance, std::uint32_t flags) {
    // When one of these pointers is missing, the caller's handle keeps its old value. Past this
    // point it is null until the platform's part sets it, so a refused driver leaves no stale
    // handle behind.
    if (stream == nullptr || source == nullptr || dest == nullptr)
        return kAcmInvalidParam;
    *stream = nullptr;
    if (driver != nullptr)
        return kAcmInvalidHandle;
    const bool wantsFilterOrCallback = filter != nullptr || callback != 0 || instance != 0;
    return AcmOpenStream(*stream, *source, *dest, wantsFilterOrCallback, flags);
}

TAcmResult acmStreamSize(TAcmStreamHandle stream, std::uint32_t sourceBytes,
                         std::uint32_t* destBytes, std::uint32_t flags) {
    if (stream == nullptr)
        return kAcmInvalidHandle;
    if (destBytes == nullptr)
        return kAcmInvalidParam;
    return AcmStreamSize(*stream, sourceBytes, *destBytes, flags);
}

// Preparing only marks the header: a conversion needs nothing set up before.
TAcmResult acmStreamPrepareHeader(TAcmStreamHandle stream, TAcmStreamHeader* header,
                                  std::uint32_t flags) {
    if (stream == nullptr)
        return kAcmInvalidHandle;
    if (!HeaderUsable(header))
        return kAcmInvalidParam;
    if (flags != 0)
        return kAcmInvalidFlag;
    // A header already prepared is refused until it is unprepared; its status stays as it was.
    if ((header->status & kAcmHeaderPrepared) != 0)
        return kAcmInvalidParam;
    // The done bit of an earlier conversion is dropped, and the other status bits survive.
    header->status = (header->status | kAcmHeaderPrepared) & ~kAcmHeaderDone;
    return kAcmNoError;
}

TAcmResult acmStreamConvert(TAcmStreamHandle stream, TAcmStreamHeader* header,
                            std::uint32_t flags) {
    if (stream == nullptr)
        return kAcmInvalidHandle;
    if (!HeaderUsable(header))
        return kAcmInvalidParam;
    constexpr std::uint32_t kKnownFlags =
        kAcmStreamConvertBlockAlign | kAcmStreamConvertStart | kAcmStreamConvertEnd;
    // The known bits are 4, 0x10 and 0x20, together 0x34. Start with end (0x30) passes, while a
    // flag of 1 leaves a bit outside the mask and fails, even on a header that is not prepared.
    if ((flags & ~kKnownFlags) != 0)
        return kAcmInvalidFlag;
    if ((header->status & kAcmHeaderPrepared) == 0)
        return kAcmUnprepared;
    // One header can serve many calls, so the results of the previous one are cleared before the
    // platform's part runs. If that part fails, the early return skips setting the done bit.
    header->status &= ~kAcmHeaderDone;
    header->sourceLengthUsed = 0;
    header->destLengthUsed = 0;
    if (const TAcmResult result = AcmConvert(*stream, *header, flags); result != kAcmNoError)
        return result;
    header->status |= kAcmHeaderDone;
    return kAcmNoError;
}

TAcmResult acmStreamUnprepareHeader(TAcmStreamHandle stream, TAcmStreamHeader* header,
                                    std::uint32_t flags) {
    if (stream == nullptr)
        return kAcmInvalidHandle;
    if (!HeaderUsable(header))
        return kAcmInvalidParam;
    if (flags != 0)
        return kAcmInvalidFlag;
    if ((header->status & kAcmHeaderPrepared) == 0)
        return kAcmUnprepared;
    // The done bit and the used counts stay, so the caller can still read how much PCM came out.
    // The header can then be prepared again.
    header->status &= ~kAcmHeaderPrepared;
    return kAcmNoError;
}

TAcmResult acmStreamClose(TAcmStreamHandle stream, std::uint32_t flags) {
    if (stream == nullptr)
        return kAcmInvalidHandle;
    // A close refused for its flags deletes nothing: the stream is still open and has to be closed
    // again with 0.
    if (flags != 0)
        return kAcmInvalidFlag;
    // The handle came by value, so the caller's copy is not cleared and must not be used after
    // this.
    AcmDeleteStream(stream);
    return kAcmNoError;
}
