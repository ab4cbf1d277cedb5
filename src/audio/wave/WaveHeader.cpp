#include "audio/wave/WaveHeader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using Kind = TWaveKind;
using Container = TWaveContainer;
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

// Wave64 identifiers. Its chunk GUIDs are the four letters as the first
// field, then the suffix shared with the "wave" GUID.
using TWave64Id = std::array<std::uint8_t, kGuidSize>;
constexpr std::size_t kWave64ChunkHeader = 24;  // GUID and uint64 size
constexpr std::size_t kWave64Alignment = 8;
constexpr TWave64Id kWave64Riff{0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr std::array<std::uint8_t, 12> kWave64Suffix{0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                                     0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
static_assert(kWave64ChunkHeader % kWave64Alignment == 0,
              "a body's padding depends on its size alone");

constexpr TWave64Id Wave64Id(const char (&letters)[5]) {
    TWave64Id id{};
    for (std::size_t i = 0; i < 4; ++i) id[i] = static_cast<std::uint8_t>(letters[i]);
    for (std::size_t i = 0; i < kWave64Suffix.size(); ++i) id[4 + i] = kWave64Suffix[i];
    return id;
}

// The ds64 body: three uint64 sizes, then the table length.
constexpr std::size_t kDs64RiffSizeOffset = 0;
constexpr std::size_t kDs64DataSizeOffset = 8;
constexpr std::size_t kDs64FramesOffset = 16;
constexpr std::size_t kDs64MinimumBody = 28;
static_assert(kDs64FramesOffset + 8 + 4 == kDs64MinimumBody, "three sizes and the table length");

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

// Reads the stream for the walk and counts the bytes it asked for (p). A read
// that comes back short leaves zero bytes in place of the missing ones. Only
// the body being interpreted is kept, in a buffer of fixed size; other
// bodies are read past. Bytes looked at ahead (Peek) wait in a small queue
// and count only when the walk takes them.
class HeaderReader {
  public:
    HeaderReader(TStream& stream, bool seekable) : stream_(stream), seekable_(seekable) {}

    std::int64_t Requested() const { return requested_; }
    bool WithinLimit() const { return requested_ < kWaveHeaderWalkLimit; }
    std::span<const std::uint8_t, 4> LastFour() const { return window_; }
    const TWave64Id& LastGuid() const { return guid_; }
    bool NothingAhead() const { return aheadCount_ == 0; }

    // A seekable stream ends where its size says; another one where a read
    // came back short.
    bool AtEnd() {
        if (!seekable_)
            return ended_ && aheadCount_ == 0;
        const std::int64_t size = stream_.Size();
        const std::int64_t position = stream_.Position();
        return position < 0 || position - static_cast<std::int64_t>(aheadCount_) >= size;
    }

    // What a seekable stream holds behind the walk's position; 0 for another.
    std::int64_t BytesLeft() {
        if (!seekable_)
            return 0;
        const std::int64_t position = stream_.Position();
        const std::int64_t size = stream_.Size();
        if (position < 0 || size < position)
            return 0;
        return size - position + static_cast<std::int64_t>(aheadCount_);
    }

    // Reads four bytes as the next identifier (a GUID in a Wave64 file).
    void ReadId() { ReadInto(window_); }
    void ReadGuid() { ReadInto(guid_); }

    // Reads one byte and slides the four-byte window over it.
    void Slide() {
        std::array<std::uint8_t, 1> next{};
        ReadInto(next);
        std::memmove(window_.data(), window_.data() + 1, window_.size() - 1);
        window_.back() = next[0];
    }

    // Shows the next bytes without taking them (missing ones read as 0).
    void Peek(std::span<std::uint8_t> target) {
        std::fill(target.begin(), target.end(), std::uint8_t{0});
        const std::size_t wanted = std::min(target.size(), ahead_.size());
        if (aheadCount_ < wanted) {
            const std::size_t more = wanted - aheadCount_;
            const std::int32_t got =
                stream_.Read(ahead_.data() + aheadCount_, static_cast<std::int32_t>(more));
            const std::size_t stored = got > 0 ? static_cast<std::size_t>(got) : 0;
            if (stored < more)
                ended_ = true;
            aheadCount_ += stored;
        }
        std::copy_n(ahead_.begin(), std::min(aheadCount_, wanted), target.begin());
    }

    std::uint32_t ReadU32() {
        std::array<std::uint8_t, 4> bytes{};
        ReadInto(bytes);
        return BodyCursor(bytes).U32(0);
    }
    std::uint64_t ReadU64() {
        std::array<std::uint8_t, 8> bytes{};
        ReadInto(bytes);
        return BodyCursor(bytes).U64(0);
    }

    // Reads a body into the buffer; false (nothing read) when it does not fit.
    bool ReadBody(std::uint64_t size, std::span<const std::uint8_t>& body) {
        if (size > buffer_.size())
            return false;
        const std::span<std::uint8_t> target(buffer_.data(), static_cast<std::size_t>(size));
        ReadInto(target);
        body = target;
        return true;
    }

    // Reads past count bytes. When that would carry the walk to its limit
    // the walk is over anyway, so nothing is read and false comes back: a
    // chunk declaring gigabytes costs nothing.
    bool Skip(std::uint64_t count) {
        if (count >= static_cast<std::uint64_t>(kWaveHeaderWalkLimit - requested_))
            return false;
        auto left = static_cast<std::int64_t>(count);
        while (left > 0) {
            const auto piece = static_cast<std::size_t>(
                std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer_.size())));
            ReadInto(std::span<std::uint8_t>(buffer_.data(), piece));
            left -= static_cast<std::int64_t>(piece);
        }
        return true;
    }

  private:
    void ReadInto(std::span<std::uint8_t> target) {
        std::fill(target.begin(), target.end(), std::uint8_t{0});
        std::size_t done = std::min(aheadCount_, target.size());
        std::copy_n(ahead_.begin(), done, target.begin());
        std::copy(ahead_.begin() + static_cast<std::ptrdiff_t>(done),
                  ahead_.begin() + static_cast<std::ptrdiff_t>(aheadCount_), ahead_.begin());
        aheadCount_ -= done;
        if (done < target.size()) {
            const auto more = static_cast<std::int32_t>(target.size() - done);
            if (stream_.Read(target.data() + done, more) < more)
                ended_ = true;
        }
        requested_ += static_cast<std::int64_t>(target.size());
    }

    TStream& stream_;
    bool seekable_;
    bool ended_ = false;
    std::int64_t requested_ = 0;
    std::array<std::uint8_t, 4> window_{};
    TWave64Id guid_{};
    std::array<std::uint8_t, kGuidSize> ahead_{};
    std::size_t aheadCount_ = 0;
    std::array<std::uint8_t, kWaveHeaderBufferSize> buffer_{};
};

enum class Search { Riff, Wave, Format, Fact, Data };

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
        case Search::Riff:
        case Search::Wave:
            return Failure::wfNotWave;
        case Search::Format:
            return Failure::wfNoFormat;
        case Search::Fact:
            return Failure::wfNoFact;
        case Search::Data:
            return Failure::wfNoData;
    }
    return Failure::wfNotWave;
}

bool ExactId(std::span<const std::uint8_t, 4> id, const char (&literal)[5]) {
    return std::equal(id.begin(), id.end(), literal);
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
                    over = StepContainer();
                    break;
                case Search::Wave:
                    over = StepWave();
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
        if (header_.Failure == Failure::wfNone)
            header_.Failure = FailureOfSearch(search_);
    }

  private:
    bool Wave64() const { return header_.Container == Container::wcWave64; }

    bool Matches(const char (&literal)[5]) const {
        if (Wave64())
            return reader_.LastGuid() == Wave64Id(literal);
        return ChunkIdMatches(reader_.LastFour(), literal);
    }

    void NextId() {
        if (Wave64()) {
            reader_.ReadGuid();
        } else {
            reader_.ReadId();
        }
    }

    // The body size of the chunk whose identifier was just read; false for a
    // Wave64 size that does not even cover the chunk's own header.
    bool ReadChunkSize(std::uint64_t& size) {
        if (!Wave64()) {
            size = reader_.ReadU32();
            return true;
        }
        const std::uint64_t total = reader_.ReadU64();
        if (total < kWave64ChunkHeader)
            return false;
        size = total - kWave64ChunkHeader;
        return true;
    }

    std::uint64_t PadOf(std::uint64_t size) const {
        if (Wave64())
            return (kWave64Alignment - size % kWave64Alignment) % kWave64Alignment;
        return size & 1;
    }

    bool Fail(Failure failure) {
        header_.Failure = failure;
        return true;
    }

    // The sliding search for a container signature: "RIFF" followed by the
    // RIFF size, "RF64" or "BW64" followed by 0xFFFFFFFF, or the Wave64 GUID
    // (which begins with the letters "riff"). RF64 and BW64 are compared
    // exactly: digits have no letter case.
    bool StepContainer() {
        const auto id = reader_.LastFour();
        if (ChunkIdMatches(id, "RIFF")) {
            std::array<std::uint8_t, kGuidSize - 4> rest{};
            reader_.Peek(rest);
            if (std::equal(rest.begin(), rest.end(), kWave64Riff.begin() + 4))
                return StartWave64();
            reader_.ReadU32();
            header_.Container = Container::wcRiff;
            search_ = Search::Wave;
            return false;
        }
        if (ExactId(id, "RF64") || ExactId(id, "BW64")) {
            reader_.ReadU32();
            header_.Container = Container::wcRf64;
            search_ = Search::Wave;
            return false;
        }
        reader_.Slide();
        return false;
    }

    // Behind the "riff" GUID: the file size, the "wave" GUID, the first chunk.
    bool StartWave64() {
        reader_.Skip(kGuidSize - 4);
        reader_.ReadU64();
        header_.Container = Container::wcWave64;
        reader_.ReadGuid();
        if (!Matches("wave"))
            return Fail(Failure::wfNotWave);
        reader_.ReadGuid();
        search_ = Search::Format;
        return false;
    }

    // "WAVE" followed by the first chunk identifier, found by a sliding search.
    bool StepWave() {
        if (!ChunkIdMatches(reader_.LastFour(), "WAVE")) {
            reader_.Slide();
            return false;
        }
        reader_.ReadId();
        search_ = Search::Format;
        return false;
    }

    bool StepFormat() {
        if (!Matches("fmt "))
            return !PassChunk();
        std::uint64_t size = 0;
        if (!ReadChunkSize(size))
            return Fail(Failure::wfBadChunkSize);
        std::span<const std::uint8_t> body;
        if (!reader_.ReadBody(size, body))
            return Fail(Failure::wfFormatTooLong);
        const FormatOutcome outcome = InterpretFormat(BodyCursor(body), header_);
        if (outcome == FormatOutcome::Unsupported)
            return true;
        reader_.Skip(PadOf(size));
        NextId();
        search_ = outcome == FormatOutcome::FactNext ? Search::Fact : Search::Data;
        return false;
    }

    bool StepFact() {
        if (!Matches("fact"))
            return !PassChunk();
        std::uint64_t size = 0;
        if (!ReadChunkSize(size))
            return Fail(Failure::wfBadChunkSize);
        std::span<const std::uint8_t> body;
        if (!reader_.ReadBody(size, body))
            return true;
        std::uint64_t frames = BodyCursor(body).U32(0);
        if (frames == kSizeNotGiven && ds64Seen_)
            frames = ds64Frames_;
        if (header_.WaveKind == Kind::wkImaAdpcm) {
            header_.ImaTotalSamples = frames;
        } else {
            header_.MsTotalSamples = frames;
        }
        reader_.Skip(PadOf(size));
        NextId();
        search_ = Search::Data;
        return false;
    }

    bool StepData() {
        if (!Matches("data"))
            return !PassChunk();
        std::uint64_t size = 0;
        bool toEnd = false;
        if (Wave64()) {
            // A size below the chunk header's own 24 bytes is refused like
            // that of any other chunk: sox writes such a data chunk into a
            // pipe, followed by a second header, which would come out as noise.
            if (!ReadChunkSize(size))
                return Fail(Failure::wfBadChunkSize);
        } else {
            const std::uint32_t size32 = reader_.ReadU32();
            size = size32;
            if (size32 == kSizeNotGiven && header_.Container == Container::wcRf64) {
                if (!ds64Seen_)
                    return Fail(Failure::wfNoDs64);
                // A ds64 chunk left at 0 by a writer that could not seek back
                // gives no size either.
                size = ds64Data_;
                toEnd = size == 0;
            } else if (size32 == kSizeNotGiven) {
                toEnd = true;
            }
        }
        // The walk stops here, so nothing it looked at ahead is left behind:
        // the stream stands on the first sample byte.
        if (!reader_.NothingAhead())
            return Fail(Failure::wfNoData);
        header_.SizeToEnd = toEnd;
        if (DeliversDataSize(header_.WaveKind)) {
            const std::int64_t announced = toEnd
                                               ? reader_.BytesLeft()
                                               : static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                     size, kWaveLargestDataSize));
            header_.Size = std::min(announced, kWaveLargestDataSize);
        }
        header_.DataOffset = static_cast<std::uint16_t>(reader_.Requested());
        found_ = true;
        return true;
    }

    // A chunk the current search does not want: an RF64 file's ds64 chunk
    // is read, any other passed over. False when the walk is over.
    bool PassChunk() {
        if (header_.Container == Container::wcRf64 && Matches("ds64"))
            return ReadDs64();
        std::uint64_t size = 0;
        if (!ReadChunkSize(size)) {
            Fail(Failure::wfBadChunkSize);
            return false;
        }
        // A size near 2^64 plus its padding would wrap: it reaches past the
        // walk's limit in any case.
        const std::uint64_t pad = PadOf(size);
        if (size > static_cast<std::uint64_t>(kWaveHeaderWalkLimit) || !reader_.Skip(size + pad))
            return false;
        NextId();
        return true;
    }

    bool ReadDs64() {
        const std::uint32_t size = reader_.ReadU32();
        std::span<const std::uint8_t> body;
        if (size < kDs64MinimumBody || !reader_.ReadBody(size, body)) {
            Fail(Failure::wfBadDs64);
            return false;
        }
        const BodyCursor cursor(body);
        ds64Data_ = cursor.U64(kDs64DataSizeOffset);
        ds64Frames_ = cursor.U64(kDs64FramesOffset);
        (void)cursor.U64(kDs64RiffSizeOffset);  // passed over, as the RIFF size is
        ds64Seen_ = true;
        reader_.Skip(PadOf(size));
        NextId();
        return true;
    }

    HeaderReader reader_;
    TWaveHeader& header_;
    Search search_ = Search::Riff;
    bool found_ = false;
    bool ds64Seen_ = false;
    std::uint64_t ds64Data_ = 0;
    std::uint64_t ds64Frames_ = 0;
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

bool LooksLikeWave(std::span<const std::uint8_t> head) {
    TMemoryStream bytes;
    if (!head.empty())
        bytes.WriteBuffer(head.data(), static_cast<std::int32_t>(head.size()));
    bytes.SetPosition(0);
    TWaveHeader header;
    WalkWaveHeader(bytes, false, header);
    return header.Failure != TWaveFailure::wfNotWave;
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
