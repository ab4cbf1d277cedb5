#include "audio/wave/WaveHeader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

using Kind = TWaveKind;
using Failure = TWaveFailure;

constexpr std::uint16_t kExtensibleTag = 0xFFFE;
constexpr std::size_t kGuidSize = 16;
// A RIFF or RF64 size field holding this value is "not given here".
constexpr std::uint32_t kSizeNotGiven = 0xFFFFFFFF;

struct TagKind {
    std::uint16_t tag;
    TWaveKind kind;
};
// Every tag not listed here is unsupported; none other reaches the decoders.
constexpr std::array<TagKind, 8> kFormatTags{{
    {1, Kind::wkPCM},
    {0x11, Kind::wkImaAdpcm},
    {2, Kind::wkMsAdpcm},
    {0x55, Kind::wkAcm},
    {3, Kind::wkFloat},
    {kExtensibleTag, Kind::wkExtensiblePCM},
    {6, Kind::wkALaw},
    {7, Kind::wkMuLaw},
}};

// The published sub-formats {0000000T-0000-0010-8000-00AA00389B71}, T being
// the format tag of the same data, in their in-memory (and file) byte order.
constexpr TGUID SubtypeOfTag(std::uint8_t tag) {
    return {tag,  0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
}

struct SubtypeKind {
    TGUID subtype;
    TWaveKind kind;
};
constexpr std::array<SubtypeKind, 4> kSubtypes{{
    {SubtypeOfTag(3), Kind::wkExtensibleFloat},
    {SubtypeOfTag(1), Kind::wkExtensiblePCM},
    {SubtypeOfTag(6), Kind::wkALaw},
    {SubtypeOfTag(7), Kind::wkMuLaw},
}};

TWaveKind KindForTag(std::uint16_t tag) {
    for (const auto& entry : kFormatTags) {
        if (entry.tag == tag)
            return entry.kind;
    }
    return Kind::wkUnsupported;
}

// A read-only view of a chunk body. Fields that lie beyond the body's end
// read as 0: a short body never exposes bytes that do not belong to it.
class BodyCursor {
  public:
    explicit BodyCursor(std::span<const std::uint8_t> body) : body_(body) {}

    std::uint16_t U16(std::size_t offset) const {
        return static_cast<std::uint16_t>(Byte(offset) | (Byte(offset + 1) << 8));
    }
    std::uint32_t U32(std::size_t offset) const {
        return static_cast<std::uint32_t>(U16(offset)) |
               (static_cast<std::uint32_t>(U16(offset + 2)) << 16);
    }
    std::uint64_t U64(std::size_t offset) const {
        return std::uint64_t{U32(offset)} | (std::uint64_t{U32(offset + 4)} << 32);
    }
    std::size_t size() const { return body_.size(); }
    std::span<const std::uint8_t> Last(std::size_t count) const {
        return count <= body_.size() ? body_.last(count) : std::span<const std::uint8_t>{};
    }

  private:
    std::uint8_t Byte(std::size_t offset) const {
        return offset < body_.size() ? body_[offset] : std::uint8_t{0};
    }
    std::span<const std::uint8_t> body_;
};

enum class Search { Format, Fact, Data };

// What comes after the format chunk.
enum class FormatOutcome { Unsupported, FactNext, DataNext };

FormatOutcome InterpretFormat(BodyCursor body, TWaveHeader& header) {
    header.FormatTag = body.U16(0);
    TWaveKind kind = KindForTag(header.FormatTag);
    if (kind == Kind::wkUnsupported) {
        header.Failure = Failure::wfFormatTag;
        return FormatOutcome::Unsupported;
    }
    header.Channels = body.U16(2);
    header.SampleRate = body.U32(4);
    if (kind == Kind::wkImaAdpcm) {
        header.ImaBlockAlign = body.U16(12);
    } else {
        header.MsBlockAlign = body.U16(12);
    }
    header.BitsPerSample = body.U16(14);
    if (header.FormatTag == kExtensibleTag) {
        const auto last = body.Last(kGuidSize);
        std::copy(last.begin(), last.end(), header.SubFormat.begin());  // zeros when shorter
        kind = Kind::wkUnsupported;
        for (const auto& entry : kSubtypes) {
            if (SameGUID(header.SubFormat, entry.subtype))
                kind = entry.kind;
        }
        // The walk still runs on to the data chunk, as for a known sub-format.
        if (kind == Kind::wkUnsupported)
            header.Failure = Failure::wfSubFormat;
    }
    header.WaveKind = kind;
    if (kind != Kind::wkImaAdpcm && kind != Kind::wkMsAdpcm && kind != Kind::wkAcm) {
        return FormatOutcome::DataNext;
    }
    if (kind == Kind::wkImaAdpcm) {
        header.ImaSamplesPerBlock = body.U16(18);
    } else {
        header.MsSamplesPerBlock = body.U16(18);
    }
    if (kind == Kind::wkMsAdpcm) {
        header.MsCoefCount = body.U16(20);
        // A count above the 32 pairs kept is refused when the file is opened;
        // here no more than 32 are copied.
        const std::size_t pairs = std::min<std::size_t>(header.MsCoefCount, kMsMaxCoefPairs);
        for (std::size_t i = 0; i < pairs; ++i) {
            header.MsCoefs[i].Coef1 = static_cast<std::int16_t>(body.U16(22 + 4 * i));
            header.MsCoefs[i].Coef2 = static_cast<std::int16_t>(body.U16(24 + 4 * i));
        }
    }
    return FormatOutcome::FactNext;
}

bool DeliversDataSize(TWaveKind kind) {
    return kind == Kind::wkPCM || kind == Kind::wkFloat || kind == Kind::wkExtensiblePCM ||
           kind == Kind::wkExtensibleFloat || kind == Kind::wkALaw || kind == Kind::wkMuLaw;
}

Failure FailureOfSearch(Search search) {
    switch (search) {
        case Search::Format:
            return Failure::wfNoFormat;
        case Search::Fact:
            return Failure::wfNoFact;
        case Search::Data:
            return Failure::wfNoData;
    }
    return Failure::wfNotWave;
}

// The walk: one search at a time over the chunks the reader gives.
class Walk {
  public:
    Walk(TStream& stream, bool seekable, TWaveHeader& header)
        : reader_(stream, seekable), header_(header) {}

    void Run() {
        if (!reader_.Start()) {
            Fail(Failure::wfNotWave);
            return;
        }
        header_.Container = reader_.Container();
        TChunkHeader chunk;
        while (reader_.Next(chunk)) {
            bool over = false;
            switch (search_) {
                case Search::Format:
                    over = ChunkIs(chunk, "fmt ") && TakeFormat(chunk);
                    break;
                case Search::Fact:
                    if (ChunkIs(chunk, "fact"))
                        TakeFact();
                    break;
                case Search::Data:
                    over = ChunkIs(chunk, "data") && TakeData(chunk);
                    break;
            }
            if (found_)
                return;
            if (over)
                break;
        }
        header_.WaveKind = Kind::wkUnsupported;
        if (header_.Failure == Failure::wfNone)
            Fail(FailureOfReader().value_or(FailureOfSearch(search_)));
    }

  private:
    void Fail(Failure failure) {
        header_.WaveKind = Kind::wkUnsupported;
        header_.Failure = failure;
    }

    std::optional<Failure> FailureOfReader() const {
        switch (reader_.Failure()) {
            case TChunkReadFailure::crNone:
                return std::nullopt;
            case TChunkReadFailure::crBadChunkSize:
                return Failure::wfBadChunkSize;
            case TChunkReadFailure::crBadDs64:
                return Failure::wfBadDs64;
            case TChunkReadFailure::crNoDs64:
                return Failure::wfNoDs64;
        }
        return std::nullopt;
    }

    // True when the walk is over: the format cannot be read or has no kind.
    bool TakeFormat(const TChunkHeader& chunk) {
        if (chunk.Size > body_.size()) {
            Fail(Failure::wfFormatTooLong);
            return true;
        }
        const std::span<std::uint8_t> body(body_.data(), reader_.ReadBody(body_));
        const FormatOutcome outcome = InterpretFormat(BodyCursor(body), header_);
        if (outcome == FormatOutcome::Unsupported)
            return true;
        if (header_.WaveKind == Kind::wkAcm && body.size() <= sizeof(header_.CodecFormat))
            std::memcpy(&header_.CodecFormat, body.data(), body.size());
        search_ = outcome == FormatOutcome::FactNext ? Search::Fact : Search::Data;
        return false;
    }

    void TakeFact() {
        std::array<std::uint8_t, 4> count{};
        reader_.ReadBody(count);
        std::uint64_t frames = BodyCursor(count).U32(0);
        if (frames == kSizeNotGiven && reader_.Ds64Seen())
            frames = reader_.Ds64Frames();
        if (header_.WaveKind == Kind::wkImaAdpcm) {
            header_.ImaTotalSamples = frames;
        } else {
            header_.MsTotalSamples = frames;
        }
        search_ = Search::Data;
    }

    bool TakeData(const TChunkHeader& chunk) {
        header_.SizeToEnd = chunk.SizeToEnd;
        header_.DataBytes = chunk.SizeToEnd ? 0 : chunk.Size;
        if (DeliversDataSize(header_.WaveKind)) {
            const std::int64_t announced = chunk.SizeToEnd
                                               ? reader_.BytesLeft()
                                               : static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                     chunk.Size, kWaveLargestDataSize));
            header_.Size = std::min(announced, kWaveLargestDataSize);
        }
        header_.DataOffset = reader_.Offset();
        found_ = true;
        return true;
    }

    TRiffChunkReader reader_;
    TWaveHeader& header_;
    Search search_ = Search::Format;
    bool found_ = false;
    std::array<std::uint8_t, kWaveHeaderBufferSize> body_{};
};

}  // namespace

void WalkWaveHeader(TStream& stream, bool seekable, TWaveHeader& header) {
    header = TWaveHeader{};
    Walk(stream, seekable, header).Run();
}

bool LooksLikeWave(std::span<const std::uint8_t> head) {
    TMemoryStream bytes;
    if (!head.empty())
        bytes.WriteBuffer(head.data(), static_cast<std::int32_t>(head.size()));
    bytes.SetPosition(0);
    return TRiffChunkReader(bytes, true).Start();
}

std::string GuidText(const TGUID& guid) {
    const BodyCursor bytes(guid);
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(bytes.U32(0)), static_cast<unsigned>(bytes.U16(4)),
                  static_cast<unsigned>(bytes.U16(6)), guid[8], guid[9], guid[10], guid[11],
                  guid[12], guid[13], guid[14], guid[15]);
    return text;
}
