#include "audio/wave/WaveMetadata.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "audio/tags/AuTags.h"
#include "os/CodePage.h"
#include "os/FileHandle.h"
#include "os/FileSystem.h"
#include "runtime/Exception.h"
#include "runtime/Utf8.h"

namespace {

constexpr std::size_t kRiffHeaderBytes = 12;
constexpr std::size_t kChunkHeaderBytes = 8;
// Bounds of the pass: a file of many tiny chunks or a metadata chunk that
// claims gigabytes costs at most this much.
constexpr int kMostChunks = 4096;
constexpr std::size_t kMostInfoBytes = 64 * 1024;
constexpr std::size_t kMostId3Bytes = 16 * 1024 * 1024;
// An RF64 chunk size that means "see the ds64 chunk"; the walk cannot hop
// over such a chunk and stops there.
constexpr std::uint32_t kSizeInDs64 = 0xFFFFFFFF;

constexpr std::size_t kBextDescriptionAt = 0;
constexpr std::size_t kBextDescriptionBytes = 256;
constexpr std::size_t kBextOriginatorAt = 256;
constexpr std::size_t kBextOriginatorBytes = 32;
constexpr std::size_t kBextDateAt = 320;
constexpr std::size_t kBextDateBytes = 10;
constexpr std::size_t kBextFieldBytes = kBextDateAt + kBextDateBytes;
static_assert(kBextOriginatorAt == kBextDescriptionAt + kBextDescriptionBytes);
static_assert(kBextDateAt == kBextOriginatorAt + 2 * kBextOriginatorBytes);

// Where the pass reads from: the file, or bytes in memory.
class TByteSource {
  public:
    virtual ~TByteSource() = default;
    virtual std::int64_t Size() const = 0;
    // Exactly out.size() bytes at offset; false when they are not all there.
    virtual bool ReadAt(std::int64_t offset, std::span<std::uint8_t> out) = 0;
};

class TMemorySource : public TByteSource {
  public:
    explicit TMemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    bool ReadAt(std::int64_t offset, std::span<std::uint8_t> out) override {
        if (offset < 0 || static_cast<std::uint64_t>(offset) > bytes_.size() ||
            bytes_.size() - static_cast<std::size_t>(offset) < out.size())
            return false;
        std::copy_n(bytes_.begin() + offset, out.size(), out.begin());
        return true;
    }

  private:
    std::span<const std::uint8_t> bytes_;
};

// A file that is there but fails its open raises, and so does a read the
// system refuses (EReadError): tags left out for a failing disk would make a
// run that says it succeeded without them.
class TFileSource : public TByteSource {
  public:
    explicit TFileSource(const std::string& fileName)
        : fileName_(fileName), file_(FileOpenReadOnly(fileName)) {
        if (!file_.Valid()) {
            const int error = LastSystemError();
            if (FileExists(fileName))
                throw Exception("Cannot open \"" + fileName + "\": " + SystemErrorMessage(error));
        }
        size_ = file_.Valid() ? FileGetSize(file_.Get()) : -1;
    }
    std::int64_t Size() const override { return size_ < 0 ? 0 : size_; }
    bool ReadAt(std::int64_t offset, std::span<std::uint8_t> out) override {
        if (!file_.Valid() ||
            FileSeek(file_.Get(), offset, TFileSeekOrigin::fsoBeginning) != offset)
            return false;
        while (!out.empty()) {
            const std::int64_t read = FileRead(file_.Get(), out);
            if (read < 0)
                throw EReadError("\"" + fileName_ + "\"", SystemErrorMessage(LastSystemError()));
            if (read == 0)
                return false;
            out = out.subspan(static_cast<std::size_t>(read));
        }
        return true;
    }

  private:
    std::string fileName_;
    TFileHandle file_;
    std::int64_t size_ = -1;
};

std::uint32_t LittleEndian32(std::span<const std::uint8_t> bytes) {
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
           (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
}

std::string_view Id(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), 4};
}

bool IsValidUtf8(std::string_view text) {
    while (!text.empty()) {
        std::size_t length = 0;
        if (!utf8::DecodeUtf8(text, length))
            return false;
        text.remove_prefix(length);
    }
    return true;
}

// A text field: the bytes up to the first zero, without the blanks and
// control characters around them; UTF-8 when valid, else ISO-8859-1.
std::string FieldText(std::span<const std::uint8_t> bytes) {
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<std::size_t>(end - bytes.begin()));
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (IsValidUtf8(text))
        return WideToSystem(Utf8ToWide(text));
    return Latin1ToSystem(text);
}

// Keeps the first non-empty value a field gets.
void Offer(std::string& field, std::string value) {
    if (field.empty())
        field = std::move(value);
}

struct TInfoKey {
    std::string_view Id;
    std::string TWaveMetadata::*Field;
};
constexpr std::array<TInfoKey, 8> kInfoKeys{{
    {"INAM", &TWaveMetadata::Title},
    {"IART", &TWaveMetadata::Artist},
    {"IPRD", &TWaveMetadata::Album},
    {"ICRD", &TWaveMetadata::Year},
    {"ICMT", &TWaveMetadata::Comment},
    {"IGNR", &TWaveMetadata::Genre},
    {"ITRK", &TWaveMetadata::Track},
    {"IPRT", &TWaveMetadata::Track},
}};

// The sub-chunks of a LIST body after its "INFO" type. A size past the end
// of what was read ends the walk; what was read before stays.
void ParseInfo(std::span<const std::uint8_t> list, TWaveMetadata& info) {
    std::span<const std::uint8_t> rest = list.subspan(4);
    while (rest.size() >= kChunkHeaderBytes) {
        const std::string_view id = Id(rest);
        const std::uint32_t size = LittleEndian32(rest.subspan(4));
        rest = rest.subspan(kChunkHeaderBytes);
        if (size > rest.size())
            return;
        for (const TInfoKey& key : kInfoKeys) {
            if (key.Id == id)
                Offer(info.*key.Field, FieldText(rest.first(size)));
        }
        const std::size_t padded = std::min<std::size_t>(rest.size(), size + (size & 1));
        rest = rest.subspan(padded);
    }
}

void ParseBext(std::span<const std::uint8_t> body, TWaveMetadata& bext) {
    Offer(bext.Title, FieldText(body.subspan(kBextDescriptionAt, kBextDescriptionBytes)));
    Offer(bext.Artist, FieldText(body.subspan(kBextOriginatorAt, kBextOriginatorBytes)));
    Offer(bext.Year, FieldText(body.subspan(kBextDateAt, kBextDateBytes)));
}

// The tag kind reads through a file handle, so the chunk's bytes are put into
// a file in memory; a broken tag gives whatever frames could be read.
void ParseId3(std::span<const std::uint8_t> body, TWaveMetadata& id3) {
    const TFileHandle file(MemoryFileCreate());
    if (!file.Valid() || FileWrite(file.Get(), body) != static_cast<std::int64_t>(body.size()) ||
        FileSeek(file.Get(), 0, TFileSeekOrigin::fsoBeginning) != 0)
        return;
    TId3v2Tags tags;
    if (!tags.ReadFromFile(file.Get()))
        return;
    Offer(id3.Title, WideToSystem(tags.Title()));
    Offer(id3.Artist, WideToSystem(tags.Artist()));
    Offer(id3.Album, WideToSystem(tags.Album()));
    Offer(id3.Year, Latin1ToSystem(SystemToLatin1(tags.Year())));
    Offer(id3.Genre, WideToSystem(tags.Genre()));
    Offer(id3.Track, tags.Track());
}

// The body of a chunk, at most limit bytes of it and no more than the source has.
std::optional<std::vector<std::uint8_t>> ReadBody(TByteSource& source, std::int64_t at,
                                                  std::uint32_t size, std::size_t limit) {
    const std::int64_t available = std::max<std::int64_t>(source.Size() - at, 0);
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>({std::int64_t{size}, available, static_cast<std::int64_t>(limit)}));
    std::vector<std::uint8_t> body(count);
    if (!source.ReadAt(at, body))
        return std::nullopt;
    return body;
}

TWaveMetadata Walk(TByteSource& source) {
    TWaveMetadata info, bext, id3;
    std::array<std::uint8_t, kRiffHeaderBytes> riff{};
    if (!source.ReadAt(0, riff))
        return {};
    const std::string_view form = Id(riff);
    if ((form != "RIFF" && form != "RF64") || Id(std::span(riff).subspan(8)) != "WAVE")
        return {};
    std::int64_t position = kRiffHeaderBytes;
    for (int chunks = 0; chunks < kMostChunks; ++chunks) {
        std::array<std::uint8_t, kChunkHeaderBytes> header{};
        if (source.Size() - position < static_cast<std::int64_t>(kChunkHeaderBytes) ||
            !source.ReadAt(position, header))
            break;
        const std::string_view id = Id(header);
        const std::uint32_t size = LittleEndian32(std::span(header).subspan(4));
        const std::int64_t body = position + static_cast<std::int64_t>(kChunkHeaderBytes);
        if (id == "LIST") {
            const auto list = ReadBody(source, body, size, kMostInfoBytes);
            if (list && list->size() >= 4 && Id(*list) == "INFO")
                ParseInfo(*list, info);
        } else if (id == "bext") {
            auto fields = ReadBody(source, body, size, kBextFieldBytes);
            if (fields) {
                fields->resize(kBextFieldBytes, 0);  // a short chunk's missing fields are empty
                ParseBext(*fields, bext);
            }
        } else if (id == "id3 " || id == "ID3 ") {
            if (const auto tag = ReadBody(source, body, size, kMostId3Bytes))
                ParseId3(*tag, id3);
        }
        if (form == "RF64" && size == kSizeInDs64)
            break;
        position = body + size + (size & 1);
    }
    for (const TInfoKey& key : kInfoKeys) {
        Offer(info.*key.Field, bext.*key.Field);
        Offer(info.*key.Field, id3.*key.Field);
    }
    return info;
}

}  // namespace

TWaveMetadata ReadWaveMetadata(const std::string& fileName) {
    TFileSource source(fileName);
    return Walk(source);
}

TWaveMetadata ParseWaveMetadata(std::span<const std::uint8_t> file) {
    TMemorySource source(file);
    return Walk(source);
}
