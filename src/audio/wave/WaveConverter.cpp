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
            LoadData(stream, bodySize, streamSize, scanned);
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
