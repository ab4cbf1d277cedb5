#include "audio/wave/AuWave.h"

#include <algorithm>
#include <limits>

#include "audio/AuProcs.h"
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

void TWaveIn::ParseWaveHeader() {
    TWaveHeader header;
    WalkWaveHeader(*FStream, FSeekable, header);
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
    if (!FStreamAssigned) {
        OwnStream(std::make_unique<TAuFileStream>(FWideFileName, fmOpenRead | fmShareDenyWrite));
    }
    ParseWaveHeader();
    if (IsAdpcm(FWaveKind) && !AdpcmGeometryFits())
        FWaveKind = Kind::wkUnsupported;
    switch (FWaveKind) {
        case Kind::wkUnsupported:
            FValid = false;
            break;
        case Kind::wkPCM:
        case Kind::wkExtensiblePCM:
            TrimSizeToFrames(ReportedFrameSize());
            break;
        case Kind::wkImaAdpcm:
            if (FBitsPerSample != 4)
                FValid = false;
            FBitsPerSample = 16;
            // 64-bit arithmetic: a long file's byte count does not fit 32 bits.
            FSize = std::int64_t{FImaTotalSamples} * 2 * FChannels;
            FAdpcmBlock.assign(FImaBlockAlign, 0);
            break;
        case Kind::wkMsAdpcm:
            FBitsPerSample = 16;
            FSize = std::int64_t{FMsTotalSamples} * 2 * FChannels;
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
        case Kind::wkAcm:
            if (!OpenMpegData()) {
                // Nothing of the file can be delivered: the compressed bytes are no PCM.
                FValid = false;
                FWaveKind = Kind::wkUnsupported;
                // The file stream is freed now: the open is not counted, so no
                // CloseFile would free it, and the next open makes a new one.
                if (!FStreamAssigned)
                    ReleaseStream();
                return;
            }
            break;
    }
    ++FOpenCount;
}

bool TWaveIn::OpenMpegData() {
    // The whole file is converted now, through the compression manager, into
    // a canonical PCM image that is then read like any PCM file.
    TWaveConverter converter;
    FStream->SetPosition(0);
    converter.LoadWave(*FStream);
    converter.TargetFormat.format.formatTag = kWaveFormatPcm;
    if (acmFormatSuggest(nullptr, &converter.SourceFormat.format, &converter.TargetFormat.format,
                         sizeof(converter.TargetFormat), kAcmFormatSuggestFormatTag) != kAcmNoError)
        return false;
    if (converter.ConvertData() != 0)
        return false;
    // An image cut short by a failed write would deliver part of the audio
    // as if it were all of it.
    auto image = std::make_unique<TMemoryStream>();
    if (converter.SaveWave(*image) != 0)
        return false;

    FConvertedStream = std::move(image);
    FSavedStream = FStream;
    FStream = FConvertedStream.get();
    FStream->SetPosition(0);
    ParseWaveHeader();  // finds the image's PCM format; DataOffset 44
    FWaveKind = Kind::wkAcm;
    return true;
}

void TWaveIn::CloseFile() {
    TCriticalSectionGuard guard(FOpenLock);
    if (FOpenCount == 0)
        return;
    if (FWaveKind == Kind::wkAcm && FConvertedStream) {
        // The file stream, or the caller's, comes back in place of the image,
        // so the caller's stream is the one rewound below.
        FStream = FSavedStream;
        FConvertedStream.reset();
        FSavedStream = nullptr;
    }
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
    if (FStream->Position() >= FStream->Size())
        return false;
    std::fill(FAdpcmBlock.begin(), FAdpcmBlock.end(), std::uint8_t{0});
    ReadUpTo(*FStream, FAdpcmBlock.data(), static_cast<std::uint32_t>(FAdpcmBlock.size()));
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
            FBufEnd = ReadUpTo(*FStream, FBlockBuffer.data(), kWaveBlockBufferSize);
            return true;
        case Kind::wkFloat:
        case Kind::wkExtensibleFloat:
            FBufStart = 1;
            FBufEnd = RefillFloat();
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
