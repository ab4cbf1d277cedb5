#include "audio/wave/RiffChunkReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr std::size_t kGuidSize = 16;
constexpr std::uint64_t kWave64ChunkHeader = 24;  // GUID and uint64 size
constexpr std::uint64_t kWave64Alignment = 8;
static_assert(kWave64ChunkHeader % kWave64Alignment == 0,
              "a body's padding depends on its size alone");
// A RIFF or RF64 size field holding this value is "not given here".
constexpr std::uint32_t kSizeNotGiven = 0xFFFFFFFF;

using TGuidBytes = std::array<std::uint8_t, kGuidSize>;
constexpr TGuidBytes kWave64Riff{0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr TGuidBytes kWave64List{0x6C, 0x69, 0x73, 0x74, 0x2F, 0x91, 0xCF, 0x11,
                                 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
// Behind the four letters of "wave", "fmt ", "data", "fact", "bext", ...
constexpr std::array<std::uint8_t, 12> kWave64Suffix{0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                                     0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// The ds64 body: three uint64 sizes, the table length, then the table.
constexpr std::size_t kDs64DataSizeOffset = 8;
constexpr std::size_t kDs64FramesOffset = 16;
constexpr std::size_t kDs64TableLengthOffset = 24;
constexpr std::size_t kDs64MinimumBody = 28;
constexpr std::size_t kDs64EntryBytes = 12;
static_assert(kDs64TableLengthOffset + 4 == kDs64MinimumBody, "three sizes and the table length");

std::uint32_t LittleEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
    return value;
}

std::uint64_t LittleEndian64(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint64_t{LittleEndian32(bytes, at)} |
           (std::uint64_t{LittleEndian32(bytes, at + 4)} << 32);
}

bool ExactId(std::span<const std::uint8_t, 4> id, const char (&literal)[5]) {
    return std::equal(id.begin(), id.end(), literal);
}

// The four letters a Wave64 GUID stands for; zeros for one of another family.
std::array<std::uint8_t, 4> Wave64Letters(const TGuidBytes& guid) {
    if (guid == kWave64List)
        return {'L', 'I', 'S', 'T'};
    if (!std::equal(kWave64Suffix.begin(), kWave64Suffix.end(), guid.begin() + 4))
        return {};
    return {guid[0], guid[1], guid[2], guid[3]};
}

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

TRiffChunkReader::TRiffChunkReader(TStream& stream, bool seekable)
    : stream_(stream), seekable_(seekable) {}

// The sliding search: "RIFF" followed by the RIFF size, "RF64" or "BW64"
// followed by 0xFFFFFFFF, or the Wave64 GUID (which begins with the letters
// "riff"), then "WAVE", each found one byte further at a time. RF64 and BW64
// are compared exactly: digits have no letter case.
bool TRiffChunkReader::Start() {
    std::array<std::uint8_t, 4> window{};
    ReadInto(window);
    constexpr std::int64_t kRiffHeaderBytes = 12;
    for (;;) {
        if (offset_ - 4 + kRiffHeaderBytes > kSignatureWindow)
            return false;
        if (ChunkIdMatches(window, "RIFF")) {
            std::array<std::uint8_t, kGuidSize - 4> rest{};
            Peek(rest);
            if (std::equal(rest.begin(), rest.end(), kWave64Riff.begin() + 4))
                return StartWave64();
            ReadU32();
            container_ = TWaveContainer::wcRiff;
            break;
        }
        if (ExactId(window, "RF64") || ExactId(window, "BW64")) {
            ReadU32();
            container_ = TWaveContainer::wcRf64;
            break;
        }
        if (AtEnd())
            return false;
        Slide(window);
    }
    ReadInto(window);
    while (!ChunkIdMatches(window, "WAVE")) {
        if (offset_ >= kSignatureWindow || AtEnd())
            return false;
        Slide(window);
    }
    return true;
}

// Behind the "riff" GUID: the file size and the "wave" GUID.
bool TRiffChunkReader::StartWave64() {
    Pass(kGuidSize - 4);
    ReadU64();
    TGuidBytes wave{};
    ReadInto(wave);
    if (ended_ || Wave64Letters(wave) != std::array<std::uint8_t, 4>{'w', 'a', 'v', 'e'})
        return false;
    container_ = TWaveContainer::wcWave64;
    return true;
}

bool TRiffChunkReader::Next(TChunkHeader& chunk) {
    if (inChunk_) {
        inChunk_ = false;
        if (bodyLeft_ == std::numeric_limits<std::uint64_t>::max() || !Pass(bodyLeft_) ||
            !Pass(padLeft_))
            return false;
    }
    if (chunks_ >= kMostChunks || AtEnd())
        return false;
    ++chunks_;
    if (!ReadHeader(chunk))
        return false;
    inChunk_ = true;
    bodyLeft_ = chunk.SizeToEnd ? std::numeric_limits<std::uint64_t>::max() : chunk.Size;
    padLeft_ = chunk.SizeToEnd ? 0 : PadOf(chunk.Size);
    if (container_ == TWaveContainer::wcRf64 && ChunkIs(chunk, "ds64"))
        return ReadDs64(chunk.Size);
    return true;
}

bool TRiffChunkReader::ReadHeader(TChunkHeader& chunk) {
    chunk = TChunkHeader{};
    if (container_ == TWaveContainer::wcWave64) {
        TGuidBytes guid{};
        ReadInto(guid);
        const std::uint64_t total = ReadU64();
        if (ended_)
            return false;
        // A size below the chunk header's own 24 bytes is a broken file: sox
        // writes such a data chunk into a pipe, followed by a second header,
        // which would come out as noise.
        if (total < kWave64ChunkHeader) {
            failure_ = TChunkReadFailure::crBadChunkSize;
            return false;
        }
        chunk.Id = Wave64Letters(guid);
        chunk.Size = total - kWave64ChunkHeader;
        chunk.BodyOffset = offset_;
        return true;
    }
    ReadInto(chunk.Id);
    const std::uint32_t size = ReadU32();
    if (ended_)
        return false;
    chunk.Size = size;
    chunk.BodyOffset = offset_;
    if (size != kSizeNotGiven)
        return true;
    if (ChunkIs(chunk, "data")) {
        if (container_ == TWaveContainer::wcRiff) {
            chunk.SizeToEnd = true;
            return true;
        }
        if (!ds64Seen_) {
            failure_ = TChunkReadFailure::crNoDs64;
            return false;
        }
        // A ds64 chunk left at 0 by a writer that could not seek back gives
        // no size either.
        chunk.Size = ds64Data_;
        chunk.SizeToEnd = ds64Data_ == 0;
        return true;
    }
    return container_ != TWaveContainer::wcRf64 || SizeFromDs64(chunk);
}

// Another chunk whose size the ds64 table gives; without an entry its size
// is not known and nothing behind it can be found.
bool TRiffChunkReader::SizeFromDs64(TChunkHeader& chunk) {
    for (std::size_t i = 0; i < ds64TableLength_; ++i) {
        if (ds64Table_[i].id == chunk.Id) {
            chunk.Size = ds64Table_[i].size;
            return true;
        }
    }
    return false;
}

bool TRiffChunkReader::ReadDs64(std::uint64_t size) {
    if (size < kDs64MinimumBody || size > kMostDs64Bytes) {
        failure_ = TChunkReadFailure::crBadDs64;
        return false;
    }
    std::array<std::uint8_t, kMostDs64Bytes> body{};
    const std::span<std::uint8_t> read(body.data(), ReadBody(body));
    ds64Data_ = LittleEndian64(read, kDs64DataSizeOffset);
    ds64Frames_ = LittleEndian64(read, kDs64FramesOffset);
    const std::size_t listed = LittleEndian32(read, kDs64TableLengthOffset);
    const std::size_t room = (read.size() - kDs64MinimumBody) / kDs64EntryBytes;
    ds64TableLength_ = std::min({listed, room, kMostDs64Entries});
    for (std::size_t i = 0; i < ds64TableLength_; ++i) {
        const std::size_t at = kDs64MinimumBody + i * kDs64EntryBytes;
        std::copy_n(read.begin() + static_cast<std::ptrdiff_t>(at), 4, ds64Table_[i].id.begin());
        ds64Table_[i].size = LittleEndian64(read, at + 4);
    }
    ds64Seen_ = true;
    return true;
}

std::size_t TRiffChunkReader::ReadBody(std::span<std::uint8_t> target) {
    if (!inChunk_)
        return 0;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(target.size(), bodyLeft_));
    ReadInto(target.first(count));
    if (bodyLeft_ != std::numeric_limits<std::uint64_t>::max())
        bodyLeft_ -= count;
    return count;
}

std::uint64_t TRiffChunkReader::PadOf(std::uint64_t size) const {
    if (container_ == TWaveContainer::wcWave64)
        return (kWave64Alignment - size % kWave64Alignment) % kWave64Alignment;
    return size & 1;
}

// Passes count bytes: by seeking where the stream can, refusing a count
// that reaches past its end; by reading through elsewhere.
bool TRiffChunkReader::Pass(std::uint64_t count) {
    const auto fromAhead = static_cast<std::size_t>(std::min<std::uint64_t>(count, aheadCount_));
    std::array<std::uint8_t, sizeof ahead_> dropped{};
    ReadInto(std::span(dropped).first(fromAhead));
    count -= fromAhead;
    if (count == 0)
        return true;
    if (seekable_) {
        const std::int64_t position = stream_.Position();
        const std::int64_t size = stream_.Size();
        if (position < 0 || size < position || count > static_cast<std::uint64_t>(size - position))
            return false;
        const auto distance = static_cast<std::int64_t>(count);
        if (stream_.Seek(distance, TSeekOrigin::soCurrent) != position + distance)
            return false;
        offset_ += distance;
        return true;
    }
    std::array<std::uint8_t, 4096> scratch{};
    while (count > 0 && !ended_) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch.size()));
        ReadInto(std::span(scratch).first(piece));
        count -= piece;
    }
    return !ended_;
}

// A seekable stream ends where its size says; another one where a read
// came back short.
bool TRiffChunkReader::AtEnd() {
    if (aheadCount_ > 0)
        return false;
    if (!seekable_)
        return ended_;
    const std::int64_t position = stream_.Position();
    return position < 0 || position >= stream_.Size();
}

std::int64_t TRiffChunkReader::BytesLeft() {
    if (!seekable_)
        return 0;
    const std::int64_t position = stream_.Position();
    const std::int64_t size = stream_.Size();
    if (position < 0 || size < position)
        return 0;
    return size - position + static_cast<std::int64_t>(aheadCount_);
}

void TRiffChunkReader::ReadInto(std::span<std::uint8_t> target) {
    std::fill(target.begin(), target.end(), std::uint8_t{0});
    const std::size_t done = std::min(aheadCount_, target.size());
    std::copy_n(ahead_.begin(), done, target.begin());
    std::copy(ahead_.begin() + static_cast<std::ptrdiff_t>(done),
              ahead_.begin() + static_cast<std::ptrdiff_t>(aheadCount_), ahead_.begin());
    aheadCount_ -= done;
    std::size_t filled = done;
    while (filled < target.size() && !ended_) {
        const auto more = static_cast<std::int32_t>(std::min<std::size_t>(
            target.size() - filled, std::numeric_limits<std::int32_t>::max()));
        const std::int32_t got = stream_.Read(target.data() + filled, more);
        if (got < more)
            ended_ = true;
        filled += got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    offset_ += static_cast<std::int64_t>(target.size());
}

// Shows the next bytes without taking them (missing ones read as 0).
void TRiffChunkReader::Peek(std::span<std::uint8_t> target) {
    std::fill(target.begin(), target.end(), std::uint8_t{0});
    const std::size_t wanted = std::min(target.size(), ahead_.size());
    if (aheadCount_ < wanted && !ended_) {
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

// Reads one byte and slides the four-byte window over it.
void TRiffChunkReader::Slide(std::array<std::uint8_t, 4>& window) {
    std::array<std::uint8_t, 1> next{};
    ReadInto(next);
    std::memmove(window.data(), window.data() + 1, window.size() - 1);
    window.back() = next[0];
}

std::uint32_t TRiffChunkReader::ReadU32() {
    std::array<std::uint8_t, 4> bytes{};
    ReadInto(bytes);
    return LittleEndian32(bytes, 0);
}

std::uint64_t TRiffChunkReader::ReadU64() {
    std::array<std::uint8_t, 8> bytes{};
    ReadInto(bytes);
    return LittleEndian64(bytes, 0);
}
