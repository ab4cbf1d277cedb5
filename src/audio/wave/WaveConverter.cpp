#include "audio/wave/WaveConverter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "audio/wave/RiffChunkReader.h"

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kShortFormatSize = sizeof(TWaveFormatEx);  // 18
constexpr std::int32_t kPcmFormatFieldsSize = 16;

bool ExactId(const std::uint8_t* bytes, std::string_view id) {
    return std::memcmp(bytes, id.data(), 4) == 0;
}

void PutLE32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutId(std::uint8_t* bytes, std::string_view id) {
    std::memcpy(bytes, id.data(), 4);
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

// The identifiers are compared exactly here, and every chunk of the stream
// is read: a later format or data chunk replaces an earlier one.
void TWaveConverter::LoadWave(TStream& stream) {
    const std::int64_t start = stream.Position();
    std::array<std::uint8_t, 12> riff{};
    const std::int32_t got = stream.Read(riff.data(), static_cast<std::int32_t>(riff.size()));
    if (got != static_cast<std::int32_t>(riff.size()) || !ExactId(riff.data(), "RIFF") ||
        !ExactId(riff.data() + 8, "WAVE") || stream.Seek(start, TSeekOrigin::soBeginning) != start)
        return;
    TRiffChunkReader reader(stream, true);
    if (!reader.Start())
        return;
    TChunkHeader chunk;
    while (reader.Next(chunk)) {
        if (ExactId(chunk.Id.data(), "fmt ")) {
            LoadFormat(reader, chunk);
        } else if (ExactId(chunk.Id.data(), "data") && chunk.Size > 0) {
            LoadData(reader, chunk);
        }
    }
    SetPosition(0);
}

void TWaveConverter::LoadFormat(TRiffChunkReader& reader, const TChunkHeader& chunk) {
    SourceFormat = TAcmFormatBuffer{};
    if (chunk.Size > sizeof(SourceFormat))
        return;
    // A short body fills only its own length of the basic 18 bytes; the rest
    // of them stay 0.
    std::array<std::uint8_t, sizeof(TAcmFormatBuffer)> body{};
    const std::size_t present = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(chunk.Size), reader.BytesLeft()));
    reader.ReadBody(std::span(body).first(present));
    std::memcpy(&SourceFormat, body.data(), sizeof(SourceFormat));
}

void TWaveConverter::LoadData(TRiffChunkReader& reader, const TChunkHeader& chunk) {
    // Only what the stream really holds is allocated and loaded: a size field
    // claiming gigabytes in a small file costs nothing.
    const std::int64_t present = std::min<std::int64_t>(
        reader.BytesLeft(), static_cast<std::int64_t>(std::min<std::uint64_t>(
                                chunk.Size, std::numeric_limits<std::int64_t>::max())));
    SetSize(present);
    reader.ReadBody(std::span(Memory(), static_cast<std::size_t>(present)));
    SetPosition(present);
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
        // The RIFF size is written once the content is there, from what dest holds.
        std::array<std::uint8_t, kImageHeaderSize> image =
            PcmImageHeader(SourceFormat, static_cast<std::uint32_t>(contentSize));
        PutLE32(&image[4], 0);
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

std::array<std::uint8_t, TWaveConverter::kImageHeaderSize> PcmImageHeader(
    const TAcmFormatBuffer& format, std::uint32_t contentSize) {
    std::array<std::uint8_t, TWaveConverter::kImageHeaderSize> image{};
    PutId(&image[0], "RIFF");
    PutLE32(&image[4], contentSize + 36);
    PutId(&image[8], "WAVE");
    PutId(&image[12], "fmt ");
    PutLE32(&image[16], kPcmFormatFieldsSize);
    std::memcpy(&image[20], &format, kPcmFormatFieldsSize);
    PutId(&image[36], "data");
    PutLE32(&image[40], contentSize);
    return image;
}

// ---------------------------------------------------------------------------

TWaveDecodingStream::TWaveDecodingStream(TStream& source, bool seekable, std::int64_t dataStart,
                                         std::int64_t dataBytes,
                                         const TAcmFormatBuffer& sourceFormat,
                                         const TAcmFormatBuffer& targetFormat)
    : source_(source),
      seekable_(seekable),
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
    position_ = 0;
    // A stream that cannot be read twice is decoded once, as it is read: how
    // much PCM it gives is known only at its end.
    if (!seekable_)
        return 0;
    // Data of no bytes converts to no PCM, as one call over it does.
    std::int64_t total = 0;
    if (dataBytes_ > 0) {
        while (ConvertNext()) total += pcmFill_;
        if (result_ != 0)
            return result_;
    }
    pcmBytes_ = total;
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

// The next data bytes into the piece: from their place in a stream that can
// be positioned (a restart reads them again), else as the stream gives them.
std::int32_t TWaveDecodingStream::ReadSource(std::int32_t want) {
    if (seekable_ && source_.Seek(dataStart_ + sourceRead_, TSeekOrigin::soBeginning) < 0)
        return 0;
    return source_.Read(piece_.data() + pieceFill_, want);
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
            const std::int32_t got = ReadSource(want);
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
        if (pcmBytes_ >= 0 && position_ >= pcmBytes_)
            break;
        if (position_ < pcmStart_ && (!seekable_ || Restart() != 0))
            break;
        bool more = true;
        while (more && position_ >= pcmStart_ + pcmFill_) more = ConvertNext();
        if (!more)
            break;
        std::int64_t part = std::min<std::int64_t>(count, pcmStart_ + pcmFill_ - position_);
        if (pcmBytes_ >= 0)
            part = std::min(part, pcmBytes_ - position_);
        std::memcpy(out + total, pcm_.data() + (position_ - pcmStart_),
                    static_cast<std::size_t>(part));
        position_ += part;
        total += static_cast<std::int32_t>(part);
        count -= static_cast<std::int32_t>(part);
    }
    return total;
}

std::int32_t TWaveDecodingStream::Write(const void*, std::int32_t) {
    return 0;
}

std::int64_t TWaveDecodingStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    // Data read once from a pipe cannot be read again, and its end is not known.
    if (!seekable_)
        return origin == TSeekOrigin::soCurrent && offset == 0 ? position_ : -1;
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent)
        base = position_;
    else if (origin == TSeekOrigin::soEnd)
        base = pcmBytes_;
    if (offset < -base)
        return -1;
    // Only a read moves the conversion; seeking just sets where it reads next.
    position_ = base + offset;
    return position_;
}
