#include "audio/wave/WaveConverter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kShortFormatSize = sizeof(TWaveFormatEx);  // 18
constexpr std::int32_t kPcmFormatFieldsSize = 16;

using TChunkHeader = std::array<std::uint8_t, 8>;

bool ExactId(const std::uint8_t* bytes, std::string_view id) {
    return std::memcmp(bytes, id.data(), 4) == 0;
}

std::uint32_t LE32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

void PutLE32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutId(std::uint8_t* bytes, std::string_view id) {
    std::memcpy(bytes, id.data(), 4);
}

// The body bytes of a chunk that the stream really holds behind position.
std::int64_t BodyBytesPresent(std::uint32_t declared, std::int64_t position,
                              std::int64_t streamSize) {
    return std::clamp<std::int64_t>(streamSize - position, 0, declared);
}

// The compression manager's stream, closed when the conversion leaves early.
class AcmStreamGuard {
  public:
    AcmStreamGuard() = default;
    AcmStreamGuard(const AcmStreamGuard&) = delete;
    AcmStreamGuard& operator=(const AcmStreamGuard&) = delete;
    ~AcmStreamGuard() {
        if (handle_ != nullptr)
            acmStreamClose(handle_, 0);
    }
    TAcmStreamHandle* Out() { return &handle_; }
    TAcmStreamHandle Get() const { return handle_; }
    TAcmResult Close() { return acmStreamClose(std::exchange(handle_, nullptr), 0); }

  private:
    TAcmStreamHandle handle_ = nullptr;
};

// A stream header prepared on a stream, unprepared when the conversion leaves early.
class PreparedHeaderGuard {
  public:
    PreparedHeaderGuard(TAcmStreamHandle stream, TAcmStreamHeader& header)
        : stream_(stream), header_(header) {}
    PreparedHeaderGuard(const PreparedHeaderGuard&) = delete;
    PreparedHeaderGuard& operator=(const PreparedHeaderGuard&) = delete;
    ~PreparedHeaderGuard() {
        if (prepared_)
            acmStreamUnprepareHeader(stream_, &header_, 0);
    }
    TAcmResult Prepare() {
        const TAcmResult result = acmStreamPrepareHeader(stream_, &header_, 0);
        prepared_ = result == kAcmNoError;
        return result;
    }
    TAcmResult Unprepare() {
        prepared_ = false;
        return acmStreamUnprepareHeader(stream_, &header_, 0);
    }

  private:
    TAcmStreamHandle stream_;
    TAcmStreamHeader& header_;
    bool prepared_ = false;
};

}  // namespace

TWaveConverter::TWaveConverter() {
    acmMetrics(nullptr, kAcmMetricMaxSizeFormat, &MaxFormatSize);
    // The buffers are value-initialised whole, which covers the first
    // MaxFormatSize bytes of each.
}

void TWaveConverter::LoadWave(TStream& stream) {
    WalkWave(stream, true);
}

void TWaveConverter::LocateWave(TStream& stream) {
    DataStart = 0;
    DataBytes = 0;
    WalkWave(stream, false);
}

void TWaveConverter::WalkWave(TStream& stream, bool loadData) {
    std::array<std::uint8_t, 12> riff{};
    std::int64_t scanned = stream.Read(riff.data(), 8);
    scanned += stream.Read(riff.data() + 8, 4);
    if (scanned != 12 || !ExactId(riff.data(), "RIFF") || !ExactId(riff.data() + 8, "WAVE"))
        return;

    // An 8-byte window slides over the stream one byte per pass; after a
    // chunk that was read, the next window starts 7 bytes before the body's
    // end, so other chunks are passed byte by byte and the scan runs on to
    // the end of the stream.
    const std::int64_t streamSize = stream.Size();
    while (scanned < streamSize - 1) {
        scanned -= 7;
        if (stream.Seek(scanned, TSeekOrigin::soBeginning) != scanned)
            break;
        TChunkHeader header{};
        const std::int32_t got =
            stream.Read(header.data(), static_cast<std::int32_t>(header.size()));
        scanned += got;
        // A short read would move the window backwards for ever.
        if (got != static_cast<std::int32_t>(header.size()))
            break;
        const std::uint32_t bodySize = LE32(header.data() + 4);
        if (ExactId(header.data(), "fmt ")) {
            LoadFormat(stream, bodySize, streamSize, scanned);
        } else if (ExactId(header.data(), "fact")) {
            scanned += BodyBytesPresent(bodySize, scanned, streamSize);
        } else if (ExactId(header.data(), "data") && bodySize > 0) {
            if (loadData) {
                LoadData(stream, bodySize, streamSize, scanned);
            } else {
                DataStart = scanned;
                DataBytes = BodyBytesPresent(bodySize, scanned, streamSize);
                scanned += DataBytes;
            }
        }
    }
    SetPosition(0);
}

void TWaveConverter::LoadFormat(TStream& stream, std::uint32_t bodySize, std::int64_t streamSize,
                                std::int64_t& scanned) {
    if (bodySize > sizeof(SourceFormat)) {
        scanned += BodyBytesPresent(bodySize, scanned, streamSize);
        SourceFormat = TAcmFormatBuffer{};
        return;
    }
    std::array<std::uint8_t, sizeof(TAcmFormatBuffer)> body{};
    const std::int32_t got = stream.Read(body.data(), static_cast<std::int32_t>(bodySize));
    scanned += got;
    // A short body fills only its own length of the basic 18 bytes; the rest
    // of them become 0 (body is zero there).
    const auto copied = static_cast<std::size_t>(std::max(got, std::int32_t{0}));
    std::memcpy(&SourceFormat, body.data(), std::max<std::size_t>(copied, kShortFormatSize));
}

void TWaveConverter::LoadData(TStream& stream, std::uint32_t bodySize, std::int64_t streamSize,
                              std::int64_t& scanned) {
    // Only what the stream really holds is allocated and loaded: a size field
    // claiming gigabytes in a small file costs nothing.
    const std::int64_t present = BodyBytesPresent(bodySize, scanned, streamSize);
    SetSize(present);
    std::int64_t loaded = 0;
    while (loaded < present) {
        const auto part = static_cast<std::int32_t>(std::min(present - loaded, kInt32Max));
        const std::int32_t got = stream.Read(Memory() + loaded, part);
        if (got <= 0)
            break;
        loaded += got;
    }
    SetSize(loaded);
    SetPosition(loaded);
    scanned += loaded;
}

std::uint32_t TWaveConverter::ConvertData() {
    AcmStreamGuard stream;
    if (const TAcmResult result =
            acmStreamOpen(stream.Out(), nullptr, &SourceFormat.format, &TargetFormat.format,
                          nullptr, 0, 0, kAcmStreamOpenNonRealTime);
        result != kAcmNoError)
        return result;

    const auto sourceBytes = static_cast<std::uint32_t>(Size());
    std::uint32_t destBytes = 0;
    if (const TAcmResult result =
            acmStreamSize(stream.Get(), sourceBytes, &destBytes, kAcmStreamSizeSource);
        result != kAcmNoError)
        return result;

    // The estimate is an upper bound that is mostly never written, so it is
    // not filled: only the bytes the conversion produced are ever read.
    std::unique_ptr<std::uint8_t[]> dest;
    try {
        dest = std::make_unique_for_overwrite<std::uint8_t[]>(destBytes);
    } catch (const std::bad_alloc&) {
        return kAcmNoMemory;
    }
    SetPosition(0);

    TAcmStreamHeader header{};
    header.size = sizeof(header);
    header.source = Memory();
    header.sourceLength = sourceBytes;
    header.dest = dest.get();
    header.destLength = destBytes;
    PreparedHeaderGuard prepared(stream.Get(), header);
    if (const TAcmResult result = prepared.Prepare(); result != kAcmNoError)
        return result;
    if (const TAcmResult result =
            acmStreamConvert(stream.Get(), &header, kAcmStreamConvertBlockAlign);
        result != kAcmNoError)
        return result;

    std::memcpy(&SourceFormat, &TargetFormat,
                std::min<std::size_t>(MaxFormatSize, sizeof(SourceFormat)));
    // The content is the PCM the conversion produced, not the estimate: the
    // rest of the destination holds nothing that was in the source.
    SetSize(0);
    SetPosition(0);
    for (std::int64_t written = 0; written < header.destLengthUsed;) {
        const auto part = static_cast<std::int32_t>(
            std::min<std::int64_t>(header.destLengthUsed - written, kInt32Max));
        WriteBuffer(dest.get() + written, part);
        written += part;
    }
    SetPosition(0);

    if (const TAcmResult result = prepared.Unprepare(); result != kAcmNoError)
        return result;
    return stream.Close();
}

std::int32_t TWaveConverter::SaveWave(TStream& dest) {
    const std::int64_t contentPosition = Position();
    try {
        const std::int64_t contentSize = Size();
        // The RIFF size must hold the content and the 36 header bytes behind it.
        if (contentSize > std::int64_t{std::numeric_limits<std::uint32_t>::max()} - 36) {
            return kSaveFailed;
        }
        std::array<std::uint8_t, kImageHeaderSize> image{};
        PutId(&image[0], "RIFF");
        PutLE32(&image[4], 0);
        PutId(&image[8], "WAVE");
        PutId(&image[12], "fmt ");
        PutLE32(&image[16], kPcmFormatFieldsSize);
        std::memcpy(&image[20], &SourceFormat, kPcmFormatFieldsSize);
        PutId(&image[36], "data");
        PutLE32(&image[40], static_cast<std::uint32_t>(contentSize));
        dest.WriteBuffer(image.data(), static_cast<std::int32_t>(image.size()));

        SaveToStream(dest);

        dest.SetPosition(0);
        std::array<std::uint8_t, 8> riff{};
        PutId(&riff[0], "RIFF");
        PutLE32(&riff[4], static_cast<std::uint32_t>(dest.Size() - 8));
        dest.WriteBuffer(riff.data(), static_cast<std::int32_t>(riff.size()));
    } catch (const std::exception&) {
        SetPosition(contentPosition);
        return kSaveFailed;
    }
    SetPosition(contentPosition);
    return 0;
}

// ---------------------------------------------------------------------------

TWaveDecodingStream::TWaveDecodingStream(TStream& source, std::int64_t dataStart,
                                         std::int64_t dataBytes,
                                         const TAcmFormatBuffer& sourceFormat,
                                         const TAcmFormatBuffer& targetFormat)
    : source_(source),
      dataStart_(dataStart),
      dataBytes_(std::max<std::int64_t>(dataBytes, 0)),
      sourceFormat_(sourceFormat),
      targetFormat_(targetFormat) {}

TWaveDecodingStream::~TWaveDecodingStream() {
    CloseConversion();
}

std::uint32_t TWaveDecodingStream::Open() {
    if (const std::uint32_t result = Restart(); result != 0)
        return result;
    // Data of no bytes converts to no PCM, as one call over it does.
    std::int64_t total = 0;
    if (dataBytes_ > 0) {
        while (ConvertNext()) total += pcmFill_;
        if (result_ != 0)
            return result_;
    }
    // The RIFF size must hold the content and the 36 header bytes behind it.
    if (total > std::int64_t{std::numeric_limits<std::uint32_t>::max()} - 36)
        return static_cast<std::uint32_t>(TWaveConverter::kSaveFailed);
    pcmBytes_ = total;
    PutId(&imageHeader_[0], "RIFF");
    PutLE32(&imageHeader_[4], static_cast<std::uint32_t>(total + 36));
    PutId(&imageHeader_[8], "WAVE");
    PutId(&imageHeader_[12], "fmt ");
    PutLE32(&imageHeader_[16], kPcmFormatFieldsSize);
    std::memcpy(&imageHeader_[20], &targetFormat_, kPcmFormatFieldsSize);
    PutId(&imageHeader_[36], "data");
    PutLE32(&imageHeader_[40], static_cast<std::uint32_t>(total));
    position_ = 0;
    return Restart();
}

void TWaveDecodingStream::CloseConversion() {
    if (prepared_)
        acmStreamUnprepareHeader(conversion_, &header_, 0);
    prepared_ = false;
    if (conversion_ != nullptr)
        acmStreamClose(std::exchange(conversion_, nullptr), 0);
}

std::uint32_t TWaveDecodingStream::Restart() {
    CloseConversion();
    pieceFill_ = 0;
    pcmFill_ = 0;
    pcmStart_ = 0;
    sourceRead_ = 0;
    started_ = false;
    ended_ = true;  // until the stream is open
    if (const TAcmResult result =
            acmStreamOpen(&conversion_, nullptr, &sourceFormat_.format, &targetFormat_.format,
                          nullptr, 0, 0, kAcmStreamOpenNonRealTime);
        result != kAcmNoError) {
        conversion_ = nullptr;
        return result;
    }
    if (pcm_.empty()) {
        // Room for the PCM of two pieces: what a codec still held from the
        // piece before comes out with the next one.
        std::uint32_t destBytes = 0;
        if (const TAcmResult result =
                acmStreamSize(conversion_, 2 * kSourcePiece, &destBytes, kAcmStreamSizeSource);
            result != kAcmNoError)
            return result;
        try {
            piece_.resize(kSourcePiece);
            pcm_.resize(std::max<std::uint32_t>(destBytes, 1));
        } catch (const std::bad_alloc&) {
            return kAcmNoMemory;
        }
    }
    header_ = TAcmStreamHeader{};
    header_.size = sizeof(header_);
    header_.source = piece_.data();
    header_.sourceLength = static_cast<std::uint32_t>(piece_.size());
    header_.dest = pcm_.data();
    header_.destLength = static_cast<std::uint32_t>(pcm_.size());
    if (const TAcmResult result = acmStreamPrepareHeader(conversion_, &header_, 0);
        result != kAcmNoError)
        return result;
    prepared_ = true;
    ended_ = false;
    result_ = 0;
    return 0;
}

bool TWaveDecodingStream::ConvertNext() {
    if (ended_)
        return false;
    pcmStart_ += pcmFill_;
    pcmFill_ = 0;
    for (;;) {
        bool sourceEnded = sourceRead_ >= dataBytes_;
        while (!sourceEnded && pieceFill_ < piece_.size()) {
            const auto want = static_cast<std::int32_t>(
                std::min<std::int64_t>(piece_.size() - pieceFill_, dataBytes_ - sourceRead_));
            const std::int32_t got =
                source_.Seek(dataStart_ + sourceRead_, TSeekOrigin::soBeginning) < 0
                    ? 0
                    : source_.Read(piece_.data() + pieceFill_, want);
            if (got <= 0) {
                sourceEnded = true;  // what the stream no longer holds is not converted
                break;
            }
            pieceFill_ += static_cast<std::uint32_t>(got);
            sourceRead_ += got;
            sourceEnded = sourceRead_ >= dataBytes_;
        }
        std::uint32_t flags = kAcmStreamConvertBlockAlign;
        if (!started_)
            flags |= kAcmStreamConvertStart;
        if (sourceEnded)
            flags |= kAcmStreamConvertEnd;
        header_.sourceLength = pieceFill_;
        header_.destLength = static_cast<std::uint32_t>(pcm_.size());
        const TAcmResult result = acmStreamConvert(conversion_, &header_, flags);
        started_ = true;
        if (result != kAcmNoError) {
            result_ = result;
            ended_ = true;
            return false;
        }
        const std::uint32_t used = std::min(header_.sourceLengthUsed, pieceFill_);
        std::memmove(piece_.data(), piece_.data() + used, pieceFill_ - used);
        pieceFill_ -= used;
        pcmFill_ = std::min(header_.destLengthUsed, static_cast<std::uint32_t>(pcm_.size()));
        if (pcmFill_ > 0)
            return true;
        if (used == 0 && (sourceEnded || pieceFill_ == piece_.size())) {
            // Nothing more is taken: the rest is no whole block. A full piece
            // that the manager does not take would end the PCM early.
            if (!sourceEnded)
                result_ = kAcmNotPossible;
            ended_ = true;
            return false;
        }
    }
}

std::int32_t TWaveDecodingStream::Read(void* buffer, std::int32_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int32_t total = 0;
    while (count > 0) {
        if (position_ < TWaveConverter::kImageHeaderSize) {
            const auto part = static_cast<std::int32_t>(
                std::min<std::int64_t>(TWaveConverter::kImageHeaderSize - position_, count));
            std::memcpy(out + total, imageHeader_.data() + position_, static_cast<size_t>(part));
            position_ += part;
            total += part;
            count -= part;
            continue;
        }
        const std::int64_t pcmPosition = position_ - TWaveConverter::kImageHeaderSize;
        if (pcmPosition >= pcmBytes_)
            break;
        if (pcmPosition < pcmStart_ && Restart() != 0)
            break;
        bool more = true;
        while (more && pcmPosition >= pcmStart_ + pcmFill_) more = ConvertNext();
        if (!more)
            break;
        const auto part = static_cast<std::int32_t>(std::min<std::int64_t>(
            {std::int64_t{count}, pcmStart_ + pcmFill_ - pcmPosition, pcmBytes_ - pcmPosition}));
        std::memcpy(out + total, pcm_.data() + (pcmPosition - pcmStart_),
                    static_cast<size_t>(part));
        position_ += part;
        total += part;
        count -= part;
    }
    return total;
}

std::int32_t TWaveDecodingStream::Write(const void*, std::int32_t) {
    return 0;
}

std::int64_t TWaveDecodingStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent)
        base = position_;
    else if (origin == TSeekOrigin::soEnd)
        base = TWaveConverter::kImageHeaderSize + pcmBytes_;
    if (offset < -base)
        return -1;
    // Only a read moves the conversion; seeking just sets where it reads next.
    position_ = base + offset;
    return position_;
}
