#include "audio/wave/AuWave.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "audio/wave/WaveKinds.h"
#include "runtime/SyncObjs.h"

namespace {

using Kind = TWaveKind;

// The fixed texts of a walk that found nothing to read.
std::string FailureText(const TWaveHeader& header) {
    using F = TWaveFailure;
    switch (header.Failure) {
        case F::wfNone:
            return {};
        case F::wfNotWave:
            return "The file is not a WAV file";
        case F::wfFormatTag: {
            char tag[8];
            std::snprintf(tag, sizeof tag, "%04X", static_cast<unsigned>(header.FormatTag));
            return std::string("Unsupported WAV format (format tag 0x") + tag + ")";
        }
        case F::wfSubFormat:
            return "Unsupported WAV format (extensible sub-format " + GuidText(header.SubFormat) +
                   ")";
        case F::wfNoFormat:
            return "The WAV file has no format chunk";
        case F::wfNoFact:
            return "The WAV file has no fact chunk before its data";
        case F::wfNoData:
            return "The WAV file has no data chunk";
        case F::wfNoDs64:
            return "The RF64 file has no ds64 chunk";
        case F::wfBadDs64:
            return "The ds64 chunk of the RF64 file cannot be read";
        case F::wfBadChunkSize:
            return "The Wave64 file has a chunk smaller than its own header";
        case F::wfFormatTooLong:
            return "The format chunk of the WAV file is too long";
    }
    return "The file is not a WAV file";
}

std::string Seconds(std::int64_t bytes, std::uint32_t frameBytes, std::uint32_t sampleRate) {
    char text[32];
    const double seconds = static_cast<double>(bytes) / frameBytes / sampleRate;
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

}  // namespace

TWaveIn::TWaveIn(TComponent* owner) : TAuFileIn(owner) {
    FWaveKind = Kind::wkUnsupported;
}

TWaveIn::~TWaveIn() {
    CloseFile();
}

const TPropertyTable& TWaveIn::ClassProperties() const {
    using T = TWaveIn;
    static const TPropertyTable table(
        "TWaveIn", &ComponentProperties(),
        {PublishedInt64("StartSample", &T::StartSample, &T::SetStartSample),
         PublishedInt64("EndSample", &T::EndSample, &T::SetEndSample)});
    return table;
}

std::uint32_t TWaveIn::ReportedFrameSize() const {
    return DeliveredFrameBytes(FBitsPerSample, FChannels);
}

void TWaveIn::ParseWaveHeader(TWaveHeader& header) {
    WalkWaveHeader(*FStream, FSeekable, header);
    FContainer = header.Container;
    FUnreadable = FailureText(header);
    FSize = header.Size;
    FBitsPerSample = header.BitsPerSample;
    FChannels = header.Channels;
    FSampleRate = header.SampleRate;
    FWaveKind = header.WaveKind;
    FDataOffset = header.DataOffset;
}

void TWaveIn::OpenFile() {
    TCriticalSectionGuard guard(FOpenLock);
    // Valid is decided by the open that reads the header; a later call on
    // the open input leaves it alone, so an unsupported file stays invalid.
    if (FOpenCount != 0)
        return;
    FValid = true;
    FWaveKind = Kind::wkUnsupported;
    FUnreadable.clear();
    FDelivered = 0;
    if (!FStreamAssigned) {
        OwnStream(OpenNamedAuFileStream(FWideFileName, fmOpenRead | fmShareDenyWrite));
    }
    // A pipe or a terminal cannot be positioned: its header is walked
    // forward only and its data read until it ends.
    FSeekable = FStream->Seek(0, TSeekOrigin::soCurrent) >= 0;
    try {
        OpenStream();
    } catch (const std::bad_alloc&) {
        FDecoder.reset();
        // The open is not counted: no CloseFile frees the file stream.
        if (!FStreamAssigned)
            ReleaseStream();
        const std::string name =
            FStreamAssigned ? std::string("the input") : "\"" + FFileName + "\"";
        throw EAuException("Not enough memory to read the audio data of " + name);
    }
}

// The walk, then the decoder of the kind from the kind table, which settles
// what is delivered.
void TWaveIn::OpenStream() {
    TWaveHeader header;
    ParseWaveHeader(header);
    TWaveDelivery delivery{FBitsPerSample, FChannels, FSampleRate, FSize};
    delivery.SizeToEnd = header.SizeToEnd;
    const TWaveKindRow* row = WaveKindRow(FWaveKind);
    if (row == nullptr) {
        FValid = false;
    } else {
        FDecoder = row->CreateDecoder(header);
        const std::string reason = FDecoder->Settle(*FStream, FSeekable, header, delivery);
        FBitsPerSample = delivery.BitsPerSample;
        FChannels = delivery.Channels;
        FSampleRate = delivery.SampleRate;
        FSize = delivery.Size;
        FValid = delivery.Valid;
        if (!reason.empty()) {
            FUnreadable = reason;
            FValid = false;
            FWaveKind = Kind::wkUnsupported;
            FDecoder.reset();
        }
        if (delivery.OpenAgain) {
            // The file stream is freed now: the open is not counted, so no
            // CloseFile would free it, and the next open makes a new one.
            if (!FStreamAssigned)
                ReleaseStream();
            return;
        }
    }
    // The data runs to the end of a stream of unknown length: nothing is announced.
    FSizeToEndless = delivery.SizeToEnd;
    FAnnouncedSize = delivery.SizeToEnd && !FSeekable ? 0 : FSize.load();
    if (FWaveKind != Kind::wkUnsupported && (ReportedFrameSize() == 0 || FSampleRate == 0)) {
        FUnreadable = "Unsupported WAV format (" + std::to_string(FChannels) + " channels of " +
                      std::to_string(FBitsPerSample) + " bits at " + std::to_string(FSampleRate) +
                      " Hz)";
    }
    ++FOpenCount;
}

std::string TWaveIn::UnreadableReason() const {
    return FUnreadable;
}

std::string TWaveIn::DeliveryNote() const {
    const std::uint32_t frame = ReportedFrameSize();
    const bool cutShort = FAnnouncedSize > 0 && FDelivered < FAnnouncedSize;
    if (!cutShort || frame == 0 || FSampleRate == 0)
        return FDelivered == 0 ? "the input holds no samples" : std::string();
    return "the input ended after " + Seconds(FDelivered, frame, FSampleRate) + " s of the " +
           Seconds(FAnnouncedSize, frame, FSampleRate) + " s its header announces";
}

void TWaveIn::CloseFile() {
    TCriticalSectionGuard guard(FOpenLock);
    if (FOpenCount == 0)
        return;
    // A decoder may read the stream: it goes first.
    FDecoder.reset();
    ReleaseStream();
    FOpenCount = 0;
}

void TWaveIn::GetDataInternal(std::uint8_t*& buffer, std::uint32_t& bytes) {
    if (!FBusy)
        throw EAuException("The Stream is not opened");
    // A read cycle whose start failed on a frame size of 0 can still be asked
    // for data; there is none.
    const std::uint32_t frame = ReportedFrameSize();
    if (frame == 0 || !FStream) {
        buffer = nullptr;
        bytes = 0;
        return;
    }
    // An input of no kind has no decoder and its block stays empty.
    if (FBufStart > FBufEnd && FDecoder) {
        const std::optional<std::uint32_t> refilled = FDecoder->Refill(*FStream, FBlockBuffer);
        FBufStart = 1;
        FBufEnd = refilled.value_or(0);
        if (!refilled) {
            buffer = nullptr;
            bytes = 0;
            return;
        }
    }
    bytes -= bytes % frame;
    const std::uint32_t left = FBufStart <= FBufEnd ? FBufEnd - FBufStart + 1 : 0;
    bytes = std::min(bytes, left);
    buffer = FBlockBuffer.data() + (FBufStart - 1);
    FBufStart += bytes;
    FDelivered += bytes;
}

bool TWaveIn::SeekInternal(std::int64_t& sampleNum) {
    FBufStart = 1;
    FBufEnd = 0;
    // A negative frame number lies before the data.
    if (sampleNum < 0 || !FStream || !FDecoder)
        return false;
    const std::optional<std::int64_t> offset = FDecoder->SeekOffset(sampleNum);
    if (!offset)
        return false;
    FStream->Seek(FDataOffset + *offset, TSeekOrigin::soBeginning);
    return true;
}
