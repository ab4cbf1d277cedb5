#include "audio/wave/AuWave.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "audio/AuProcs.h"
#include "audio/wave/G711.h"
#include "audio/wave/WaveConverter.h"
#include "os/Acm.h"
#include "runtime/SyncObjs.h"

namespace {

using Kind = TWaveKind;

bool IsAdpcm(TWaveKind kind) {
    return kind == Kind::wkImaAdpcm || kind == Kind::wkMsAdpcm;
}

// Reads up to count bytes; a failed read counts as nothing read.
std::uint32_t ReadUpTo(TStream& stream, std::uint8_t* target, std::uint32_t count) {
    if (count == 0)
        return 0;
    const std::int32_t got = stream.Read(target, static_cast<std::int32_t>(count));
    return got > 0 ? static_cast<std::uint32_t>(got) : 0;
}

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

const char* KindName(TWaveKind kind) {
    switch (kind) {
        case Kind::wkImaAdpcm:
            return "IMA ADPCM";
        case Kind::wkMsAdpcm:
            return "Microsoft ADPCM";
        case Kind::wkALaw:
            return "A-law";
        case Kind::wkMuLaw:
            return "mu-law";
        default:
            return "PCM";
    }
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

// A frame larger than BlockBuffer never fits one refill, so such a format
// delivers nothing, as a frame size of 0 does.
std::uint32_t TWaveIn::ReportedFrameSize() const {
    const std::uint64_t frame = std::uint64_t{FChannels} * FBitsPerSample / 8;
    return frame <= kWaveBlockBufferSize ? static_cast<std::uint32_t>(frame) : 0;
}

void TWaveIn::ParseWaveHeader(TWaveHeader& header) {
    WalkWaveHeader(*FStream, FSeekable, header);
    FContainer = header.Container;
    FUnreadable = FailureText(header);
    // The data runs to the end of a stream of unknown length: nothing is announced.
    FAnnouncedSize = header.SizeToEnd && !FSeekable ? 0 : -1;
    FSizeToEndless = header.SizeToEnd;
    FSize = header.Size;
    FBitsPerSample = header.BitsPerSample;
    FChannels = header.Channels;
    FSampleRate = header.SampleRate;
    FWaveKind = header.WaveKind;
    FImaBlockAlign = header.ImaBlockAlign;
    FImaSamplesPerBlock = header.ImaSamplesPerBlock;
    FImaTotalSamples = header.ImaTotalSamples;
    FMsBlockAlign = header.MsBlockAlign;
    FMsSamplesPerBlock = header.MsSamplesPerBlock;
    FMsTotalSamples = header.MsTotalSamples;
    FMsCoefCount = header.MsCoefCount;
    FMsCoefs = header.MsCoefs;
    FDataOffset = header.DataOffset;
}

// A hostile format chunk could ask the decoders for blocks larger than
// BlockBuffer, for more coded bytes than a block holds, for a block smaller
// than its own header, for a division by zero samples per block, or for a
// channel layout they do not have. Such a file is not decoded at all.
bool TWaveIn::AdpcmGeometryFits() const {
    if (FChannels != 1 && FChannels != 2)
        return false;
    const bool stereo = FChannels == 2;
    if (FWaveKind == Kind::wkImaAdpcm) {
        const std::uint32_t header = kImaHeaderBytesPerChannel * FChannels;
        if (FImaSamplesPerBlock == 0 || FImaBlockAlign < header)
            return false;
        const std::uint32_t coded = FImaBlockAlign - header;
        // Stereo codes come in groups of 4 left and 4 right bytes.
        if (stereo && coded % 8 != 0)
            return false;
        const std::uint32_t decodedBytes = stereo ? (coded + 1) * 4 : (2 * coded + 1) * 2;
        return decodedBytes <= kWaveBlockBufferSize;
    }
    const std::uint32_t header = stereo ? kMsStereoHeaderBytes : kMsMonoHeaderBytes;
    if (FMsCoefCount > kMsMaxCoefPairs)
        return false;
    if (FMsSamplesPerBlock < 2 || FMsBlockAlign < header)
        return false;
    const std::uint32_t coded = FMsBlockAlign - header;
    const std::uint32_t codedNeeded =
        stereo ? FMsSamplesPerBlock - 2u : (FMsSamplesPerBlock - 2u) / 2;
    const std::uint32_t decodedBytes =
        stereo ? 4u * FMsSamplesPerBlock : 2u * (2 + 2 * ((FMsSamplesPerBlock - 2u) / 2));
    return codedNeeded <= coded && decodedBytes <= kWaveBlockBufferSize;
}

void TWaveIn::TrimSizeToFrames(std::uint32_t frameBytes) {
    if (frameBytes > 0)
        FSize -= FSize % frameBytes;
}

void TWaveIn::OpenFile() {
    TCriticalSectionGuard guard(FOpenLock);
    // Valid is decided by the open that reads the header; a later call on
    // the open input leaves it alone, so an unsupported file stays invalid.
    if (FOpenCount != 0)
        return;
    FValid = true;
    FIsFloat32 = false;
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
        FMpegPcm.reset();
        // The open is not counted: no CloseFile frees the file stream.
        if (!FStreamAssigned)
            ReleaseStream();
        const std::string name =
            FStreamAssigned ? std::string("the input") : "\"" + FFileName + "\"";
        throw EAuException("Not enough memory to read the audio data of " + name);
    }
}

void TWaveIn::OpenStream() {
    TWaveHeader header;
    ParseWaveHeader(header);
    if (IsAdpcm(FWaveKind) && !AdpcmGeometryFits()) {
        FUnreadable =
            std::string("Unsupported WAV format (") + KindName(FWaveKind) + ", " +
            std::to_string(FChannels) + " channels, block align " +
            std::to_string(FWaveKind == Kind::wkImaAdpcm ? FImaBlockAlign : FMsBlockAlign) + ")";
        FWaveKind = Kind::wkUnsupported;
    }
    if (FWaveKind == Kind::wkAcm) {
        if (!OpenMpegData(header)) {
            // Nothing of the file can be delivered: the compressed bytes are no PCM.
            FValid = false;
            FWaveKind = Kind::wkUnsupported;
            FUnreadable = "The MPEG Layer III data of the WAV file could not be decoded";
            // The file stream is freed now: the open is not counted, so no
            // CloseFile would free it, and the next open makes a new one.
            if (!FStreamAssigned)
                ReleaseStream();
            return;
        }
    }
    SettleKind();
    ++FOpenCount;
}

void TWaveIn::SettleKind() {
    // What the header announces, in bytes as delivered (0 when it announces
    // nothing that can be checked: a data size to the end of a stream).
    const bool announces = FAnnouncedSize != 0;
    switch (FWaveKind) {
        case Kind::wkUnsupported:
            FValid = false;
            break;
        case Kind::wkPCM:
        case Kind::wkExtensiblePCM:
            TrimSizeToFrames(ReportedFrameSize());
            break;
        case Kind::wkAcm:
            break;
        case Kind::wkImaAdpcm:
            if (FBitsPerSample != 4)
                FValid = false;
            FBitsPerSample = 16;
            // 64-bit arithmetic: a long file's byte count does not fit 32 bits.
            FSize = static_cast<std::int64_t>(
                        std::min<std::uint64_t>(FImaTotalSamples, kWaveLargestDataSize)) *
                    2 * FChannels;
            FAdpcmBlock.assign(FImaBlockAlign, 0);
            break;
        case Kind::wkMsAdpcm:
            FBitsPerSample = 16;
            FSize = static_cast<std::int64_t>(
                        std::min<std::uint64_t>(FMsTotalSamples, kWaveLargestDataSize)) *
                    2 * FChannels;
            FAdpcmBlock.assign(FMsBlockAlign, 0);
            break;
        case Kind::wkFloat:
        case Kind::wkExtensibleFloat:
            if (FBitsPerSample == 32) {
                FIsFloat32 = true;
                TrimSizeToFrames(4 * FChannels);
            } else {
                // Every other width is read as 64-bit samples, each delivered as 32 bits.
                FSize = (FChannels > 0 ? FSize / (8 * std::int64_t{FChannels}) : 0) * 4 * FChannels;
            }
            FBitsPerSample = 32;
            break;
        case Kind::wkALaw:
        case Kind::wkMuLaw:
            if (FBitsPerSample != 8) {
                FUnreadable = std::string("Unsupported WAV format (") + KindName(FWaveKind) +
                              " with " + std::to_string(FBitsPerSample) + " bits per sample)";
                FValid = false;
                FWaveKind = Kind::wkUnsupported;
                break;
            }
            // Each code byte becomes a 16-bit sample.
            FBitsPerSample = 16;
            FSize = FSize * 2;
            TrimSizeToFrames(ReportedFrameSize());
            break;
    }
    FAnnouncedSize = announces ? FSize.load() : 0;
    if (FWaveKind != Kind::wkUnsupported && (ReportedFrameSize() == 0 || FSampleRate == 0)) {
        FUnreadable = "Unsupported WAV format (" + std::to_string(FChannels) + " channels of " +
                      std::to_string(FBitsPerSample) + " bits at " + std::to_string(FSampleRate) +
                      " Hz)";
    }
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

bool TWaveIn::OpenMpegData(const TWaveHeader& header) {
    // The compression manager suggests the PCM format and decodes the data
    // piece by piece as it is read, from the stream where the walk left it,
    // so a long file needs no more memory than a short one. From a stream
    // that can be positioned the open decodes all of it once, so that the
    // size is exact and a file that does not convert is refused before
    // anything is delivered; a pipe is decoded once, as it is read, and
    // announces no size.
    TAcmFormatBuffer source = header.CodecFormat;
    TAcmFormatBuffer target{};
    target.format.formatTag = kWaveFormatPcm;
    if (acmFormatSuggest(nullptr, &source.format, &target.format, sizeof(target),
                         kAcmFormatSuggestFormatTag) != kAcmNoError)
        return false;
    constexpr std::int64_t kToTheEnd = std::numeric_limits<std::int64_t>::max();
    const std::int64_t start = FSeekable ? FStream->Position() : 0;
    std::int64_t bytes =
        header.SizeToEnd
            ? kToTheEnd
            : static_cast<std::int64_t>(std::min<std::uint64_t>(header.DataBytes, kToTheEnd));
    if (FSeekable)
        bytes = std::min(bytes, std::max<std::int64_t>(FStream->Size() - start, 0));
    auto pcm =
        std::make_unique<TWaveDecodingStream>(*FStream, FSeekable, start, bytes, source, target);
    const std::uint32_t opened = pcm->Open();
    // Buffers that could not be had are said as such, not as undecodable data.
    if (opened == kAcmNoMemory)
        throw std::bad_alloc();
    if (opened != 0)
        return false;
    FChannels = target.format.channels;
    FSampleRate = target.format.samplesPerSec;
    FBitsPerSample = target.format.bitsPerSample;
    FSize = std::max<std::int64_t>(pcm->PcmBytes(), 0);
    if (!FSeekable) {
        FAnnouncedSize = 0;
        FSizeToEndless = true;
    }
    FMpegPcm = std::move(pcm);
    return true;
}

void TWaveIn::CloseFile() {
    TCriticalSectionGuard guard(FOpenLock);
    if (FOpenCount == 0)
        return;
    // The decoder reads the stream: it goes first.
    FMpegPcm.reset();
    ReleaseStream();
    FAdpcmBlock.clear();
    FOpenCount = 0;
}

bool TWaveIn::ReadImaBlock(std::span<const std::uint8_t>& data) {
    if (FSeekable && FStream->Position() >= FStream->Size())
        return false;
    std::fill(FAdpcmBlock.begin(), FAdpcmBlock.end(), std::uint8_t{0});
    const auto size = static_cast<std::uint32_t>(FAdpcmBlock.size());
    if (ReadUpTo(*FStream, FAdpcmBlock.data(), size) == 0)
        return false;
    if (!TakeImaBlockHeader(FAdpcmBlock, FChannels, FImaState))
        return false;
    data =
        std::span<const std::uint8_t>(FAdpcmBlock).subspan(kImaHeaderBytesPerChannel * FChannels);
    return true;
}

bool TWaveIn::ReadMsBlock(std::span<const std::uint8_t>& data) {
    // A stream without a position (a pipe) ends where a read finds nothing.
    if (FSeekable && FStream->Position() >= FStream->Size())
        return false;
    std::fill(FAdpcmBlock.begin(), FAdpcmBlock.end(), std::uint8_t{0});
    const std::uint32_t got =
        ReadUpTo(*FStream, FAdpcmBlock.data(), static_cast<std::uint32_t>(FAdpcmBlock.size()));
    if (got == 0 && !FSeekable)
        return false;
    if (!TakeMsBlockHeader(FAdpcmBlock, FChannels, FMsState))
        return false;
    const std::size_t header = FChannels == 1 ? kMsMonoHeaderBytes : kMsStereoHeaderBytes;
    data = std::span<const std::uint8_t>(FAdpcmBlock).subspan(header);
    return true;
}

std::uint32_t TWaveIn::RefillPcm() {
    const std::uint32_t frame = ReportedFrameSize();
    const std::uint32_t capacity = kWaveBlockBufferSize - kWaveBlockBufferSize % frame;
    const std::uint32_t got = ReadUpTo(*FStream, FBlockBuffer.data(), capacity);
    // A read ends short of a whole frame only at the end of the data, where
    // the cut-off frame is incomplete.
    return got - got % frame;
}

std::uint32_t TWaveIn::RefillFloat() {
    const std::uint32_t fileFrame = 8 * FChannels;  // the refill reads whole 64-bit frames
    const std::uint32_t capacity = kWaveBlockBufferSize - kWaveBlockBufferSize % fileFrame;
    const std::uint32_t got = ReadUpTo(*FStream, FBlockBuffer.data(), capacity);
    if (FIsFloat32) {
        const std::uint32_t whole = got - got % (4 * FChannels);
        SinglesToInt32(FBlockBuffer.data(), static_cast<std::int32_t>(whole));
        return whole;
    }
    // Only whole frames of doubles are converted and delivered: half a double
    // would otherwise go out as a sample.
    const std::uint32_t whole = got - got % fileFrame;
    DoublesToInt32(FBlockBuffer.data(), static_cast<std::int32_t>(whole));
    return whole / 2;
}

std::uint32_t TWaveIn::RefillG711() {
    // The codes are read into the upper half of the block and expanded to
    // the front: sample i is written to bytes 2i and 2i + 1, which lie before
    // code i + 1, so no code is overwritten before it is read.
    constexpr std::uint32_t kHalf = kWaveBlockBufferSize / 2;
    const std::uint32_t capacity = kHalf - kHalf % FChannels;
    const std::span<std::uint8_t> codes(FBlockBuffer.data() + kHalf, capacity);
    std::uint32_t got = ReadUpTo(*FStream, codes.data(), capacity);
    got -= got % FChannels;
    const auto& table = FWaveKind == Kind::wkALaw ? kALawToLinear : kMuLawToLinear;
    return static_cast<std::uint32_t>(ExpandG711(table, codes.first(got), FBlockBuffer));
}

std::uint32_t TWaveIn::RefillIma() {
    std::span<const std::uint8_t> data;
    if (!ReadImaBlock(data))
        return 0;
    auto n = static_cast<std::uint32_t>(data.size());
    if (FChannels == 1) {
        DecodeImaMono(FImaState, data, FBlockBuffer, n);
        return 2 * n;
    }
    DecodeImaStereo(FImaState, data, FBlockBuffer, n);
    return 4 * n;
}

std::uint32_t TWaveIn::RefillMs() {
    std::span<const std::uint8_t> data;
    if (!ReadMsBlock(data))
        return 0;
    std::uint32_t n = FMsSamplesPerBlock - 2u;
    if (FChannels == 1) {
        DecodeMsMono(FMsState, FMsCoefs, FMsCoefCount, data, FBlockBuffer, n);
    } else {
        DecodeMsStereo(FMsState, FMsCoefs, FMsCoefCount, data, FBlockBuffer, n);
    }
    return n;
}

bool TWaveIn::RefillBlock() {
    switch (FWaveKind) {
        case Kind::wkPCM:
        case Kind::wkExtensiblePCM:
            FBufStart = 1;
            FBufEnd = RefillPcm();
            return true;
        case Kind::wkImaAdpcm:
            FBufStart = 1;
            FBufEnd = RefillIma();
            // A stream that cannot tell its end ends the delivery at once.
            return FBufEnd != 0 || FSeekable;
        case Kind::wkMsAdpcm:
            FBufStart = 1;
            FBufEnd = RefillMs();
            return true;
        case Kind::wkAcm:
            FBufStart = 1;
            FBufEnd = ReadUpTo(*FMpegPcm, FBlockBuffer.data(), kWaveBlockBufferSize);
            return true;
        case Kind::wkFloat:
        case Kind::wkExtensibleFloat:
            FBufStart = 1;
            FBufEnd = RefillFloat();
            return true;
        case Kind::wkALaw:
        case Kind::wkMuLaw:
            FBufStart = 1;
            FBufEnd = RefillG711();
            return true;
        case Kind::wkUnsupported:
            return true;
    }
    return true;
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
    if (FBufStart > FBufEnd && !RefillBlock()) {
        buffer = nullptr;
        bytes = 0;
        return;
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
    if (sampleNum < 0 || !FStream)
        return false;
    std::int64_t units = 0;  // whole frames or whole blocks before the target
    std::int64_t unitBytes = 0;
    switch (FWaveKind) {
        case Kind::wkPCM:
            units = sampleNum;
            unitBytes = std::int64_t{FBitsPerSample / 8} * FChannels;
            break;
        case Kind::wkImaAdpcm:
            units = sampleNum / FImaSamplesPerBlock;
            unitBytes = FImaBlockAlign;
            break;
        case Kind::wkMsAdpcm:
            units = sampleNum / FMsSamplesPerBlock;
            unitBytes = FMsBlockAlign;
            break;
        case Kind::wkALaw:
        case Kind::wkMuLaw:
            units = sampleNum;
            unitBytes = FChannels;  // one code byte per sample
            break;
        default:
            return false;
    }
    // 64-bit offsets: a 32-bit one would wrap in files over 2 GB. A target so
    // far out that the offset would overflow lies beyond any WAV data.
    constexpr std::int64_t kFarthest = std::numeric_limits<std::int64_t>::max() / 2;
    if (unitBytes > 0 && units > kFarthest / unitBytes)
        return false;
    FStream->Seek(FDataOffset + units * unitBytes, TSeekOrigin::soBeginning);
    return true;
}
