#include "audio/wave/WaveHeader.h"

#include <algorithm>
#include <cstring>

#include "audio/AuProcs.h"

namespace {

using Kind = TWaveKind;

constexpr std::uint16_t kExtensibleTag = 0xFFFE;
constexpr std::size_t kGuidSize = 16;

struct TagKind {
    std::uint16_t tag;
    TWaveKind kind;
};
// Every tag not listed here is unsupported; none other reaches the decoders.
constexpr std::array<TagKind, 6> kFormatTags{{
    {1, Kind::wkPCM},
    {0x11, Kind::wkImaAdpcm},
    {2, Kind::wkMsAdpcm},
    {0x55, Kind::wkAcm},
    {3, Kind::wkFloat},
    {kExtensibleTag, Kind::wkExtensiblePCM},
}};

// The published sub-formats {00000001-0000-0010-8000-00AA00389B71} and
// {00000003-...}, in their in-memory (and file) byte order.
constexpr TGUID kSubtypePcm{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr TGUID kSubtypeIeeeFloat{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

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

// Reads the stream for the walk and counts the bytes it asked for (p). A read
// that comes back short leaves zero bytes in place of the missing ones. Only
// the body being interpreted is kept, in a buffer of fixed size; other
// bodies are read past.
class HeaderReader {
  public:
    HeaderReader(TStream& stream, bool seekable) : stream_(stream), seekable_(seekable) {}

    std::int64_t Requested() const { return requested_; }
    bool WithinLimit() const { return requested_ < kWaveHeaderWalkLimit; }
    std::span<const std::uint8_t, 4> LastFour() const { return window_; }

    // The end of a seekable stream ends the walk; other streams are read on.
    bool AtEnd() {
        if (!seekable_)
            return false;
        const std::int64_t size = stream_.Size();
        const std::int64_t position = stream_.Position();
        return position < 0 || position >= size;
    }

    // Reads four bytes as the next identifier.
    void ReadId() { ReadInto(window_); }

    // Reads one byte and slides the four-byte window over it.
    void Slide() {
        std::array<std::uint8_t, 1> next{};
        ReadInto(next);
        std::memmove(window_.data(), window_.data() + 1, window_.size() - 1);
        window_.back() = next[0];
    }

    std::uint32_t ReadU32() {
        std::array<std::uint8_t, 4> bytes{};
        ReadInto(bytes);
        return BodyCursor(bytes).U32(0);
    }

    // Reads a body into the buffer; false (nothing read) when it does not fit.
    bool ReadBody(std::uint32_t size, std::span<const std::uint8_t>& body) {
        if (size > buffer_.size())
            return false;
        const std::span<std::uint8_t> target(buffer_.data(), size);
        ReadInto(target);
        body = target;
        return true;
    }

    // Reads past a body of the given size and its pad byte. When that would
    // carry the walk to its limit the walk is over anyway, so nothing is read
    // and false comes back: a chunk declaring gigabytes costs nothing.
    bool SkipBody(std::uint32_t size) {
        const std::int64_t span = std::int64_t{size} + (size & 1);
        if (span >= kWaveHeaderWalkLimit - requested_)
            return false;
        std::int64_t left = span;
        while (left > 0) {
            const auto piece = static_cast<std::size_t>(
                std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer_.size())));
            ReadInto(std::span<std::uint8_t>(buffer_.data(), piece));
            left -= static_cast<std::int64_t>(piece);
        }
        return true;
    }

    void ReadPad(std::uint32_t size) {
        if (size & 1) {
            std::array<std::uint8_t, 1> pad{};
            ReadInto(pad);
        }
    }

  private:
    void ReadInto(std::span<std::uint8_t> target) {
        std::fill(target.begin(), target.end(), std::uint8_t{0});
        if (!target.empty())
            stream_.Read(target.data(), static_cast<std::int32_t>(target.size()));
        requested_ += static_cast<std::int64_t>(target.size());
    }

    TStream& stream_;
    bool seekable_;
    std::int64_t requested_ = 0;
    std::array<std::uint8_t, 4> window_{};
    std::array<std::uint8_t, kWaveHeaderBufferSize> buffer_{};
};

enum class Search { Riff, Wave, Format, Fact, Data };

// What comes after the format chunk.
enum class FormatOutcome { Unsupported, FactNext, DataNext };

FormatOutcome InterpretFormat(BodyCursor body, TWaveHeader& header) {
    TWaveKind kind = KindForTag(body.U16(0));
    if (kind == Kind::wkUnsupported)
        return FormatOutcome::Unsupported;
    header.Channels = body.U16(2);
    header.SampleRate = body.U32(4);
    if (kind == Kind::wkImaAdpcm) {
        header.ImaBlockAlign = body.U16(12);
    } else {
        header.MsBlockAlign = body.U16(12);
    }
    header.BitsPerSample = body.U16(14);
    if (body.U16(0) == kExtensibleTag) {
        TGUID subFormat{};
        const auto last = body.Last(kGuidSize);
        std::copy(last.begin(), last.end(), subFormat.begin());  // zeros when the body is shorter
        if (SameGUID(subFormat, kSubtypeIeeeFloat)) {
            kind = Kind::wkExtensibleFloat;
        } else if (!SameGUID(subFormat, kSubtypePcm)) {
            kind = Kind::wkUnsupported;
        }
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
           kind == Kind::wkExtensibleFloat;
}

// The walk: one search at a time, each step reporting whether the walk is over.
class Walk {
  public:
    Walk(TStream& stream, bool seekable, TWaveHeader& header)
        : reader_(stream, seekable), header_(header) {}

    void Run() {
        reader_.ReadId();
        while (reader_.WithinLimit()) {
            bool over = false;
            switch (search_) {
                case Search::Riff:
                    over = StepSignature("RIFF", Search::Wave, false);
                    break;
                case Search::Wave:
                    over = StepSignature("WAVE", Search::Format, true);
                    break;
                case Search::Format:
                    over = StepFormat();
                    break;
                case Search::Fact:
                    over = StepFact();
                    break;
                case Search::Data:
                    over = StepData();
                    break;
            }
            if (found_)
                return;
            if (over || reader_.AtEnd())
                break;
        }
        header_.WaveKind = Kind::wkUnsupported;
    }

  private:
    bool Matches(const char (&literal)[5]) const {
        return ChunkIdMatches(reader_.LastFour(), literal);
    }

    // The sliding search for "RIFF" (followed by the RIFF size) and "WAVE"
    // (followed by the first chunk identifier).
    bool StepSignature(const char (&literal)[5], Search next, bool idFollows) {
        if (!Matches(literal)) {
            reader_.Slide();
            return false;
        }
        if (idFollows) {
            reader_.ReadId();
        } else {
            reader_.ReadU32();
        }
        search_ = next;
        return false;
    }

    bool StepFormat() {
        if (!Matches("fmt "))
            return !SkipChunk();
        const std::uint32_t size = reader_.ReadU32();
        std::span<const std::uint8_t> body;
        if (!reader_.ReadBody(size, body))
            return true;
        const FormatOutcome outcome = InterpretFormat(BodyCursor(body), header_);
        if (outcome == FormatOutcome::Unsupported)
            return true;
        reader_.ReadPad(size);
        reader_.ReadId();
        search_ = outcome == FormatOutcome::FactNext ? Search::Fact : Search::Data;
        return false;
    }

    bool StepFact() {
        if (!Matches("fact"))
            return !SkipChunk();
        const std::uint32_t size = reader_.ReadU32();
        std::span<const std::uint8_t> body;
        if (!reader_.ReadBody(size, body))
            return true;
        const std::uint32_t frames = BodyCursor(body).U32(0);
        if (header_.WaveKind == Kind::wkImaAdpcm) {
            header_.ImaTotalSamples = frames;
        } else {
            header_.MsTotalSamples = frames;
        }
        reader_.ReadPad(size);
        reader_.ReadId();
        search_ = Search::Data;
        return false;
    }

    bool StepData() {
        if (!Matches("data"))
            return !SkipChunk();
        const std::uint32_t size = reader_.ReadU32();
        if (DeliversDataSize(header_.WaveKind))
            header_.Size = size;
        header_.DataOffset = static_cast<std::uint16_t>(reader_.Requested());
        found_ = true;
        return true;
    }

    // Passes over a chunk that the current search does not want; false when
    // the chunk reaches beyond the walk's limit.
    bool SkipChunk() {
        const std::uint32_t size = reader_.ReadU32();
        if (!reader_.SkipBody(size))
            return false;
        reader_.ReadId();
        return true;
    }

    HeaderReader reader_;
    TWaveHeader& header_;
    Search search_ = Search::Riff;
    bool found_ = false;
};

}  // namespace

bool ChunkIdMatches(std::span<const std::uint8_t, 4> id, const char (&literal)[5]) {
    for (std::size_t i = 0; i < 4; ++i) {
        const auto difference =
            static_cast<std::uint8_t>(id[i] - static_cast<std::uint8_t>(literal[i]));
        if (difference != 0 && difference != 32 && difference != 256 - 32)
            return false;
    }
    return true;
}

void WalkWaveHeader(TStream& stream, bool seekable, TWaveHeader& header) {
    header = TWaveHeader{};
    Walk(stream, seekable, header).Run();
}
