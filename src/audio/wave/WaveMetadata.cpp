#include "audio/wave/WaveMetadata.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "audio/tags/AuTags.h"
#include "audio/wave/RiffChunkReader.h"
#include "os/CodePage.h"
#include "os/FileHandle.h"
#include "runtime/Streams.h"
#include "runtime/Utf8.h"

namespace {

constexpr std::size_t kChunkHeaderBytes = 8;
// Bounds of the pass: a metadata chunk that claims gigabytes costs at most
// this much (the number of chunks is bounded by the chunk reader).
constexpr std::size_t kMostInfoBytes = 64 * 1024;
constexpr std::size_t kMostId3Bytes = 16 * 1024 * 1024;

constexpr std::size_t kBextDescriptionAt = 0;
constexpr std::size_t kBextDescriptionBytes = 256;
constexpr std::size_t kBextOriginatorAt = 256;
constexpr std::size_t kBextOriginatorBytes = 32;
constexpr std::size_t kBextDateAt = 320;
constexpr std::size_t kBextDateBytes = 10;
constexpr std::size_t kBextFieldBytes = kBextDateAt + kBextDateBytes;
static_assert(kBextOriginatorAt == kBextDescriptionAt + kBextDescriptionBytes);
static_assert(kBextDateAt == kBextOriginatorAt + 2 * kBextOriginatorBytes);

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

// The body of the chunk the reader stands on, at most limit bytes of it and
// no more than the stream has.
std::vector<std::uint8_t> ReadBody(TRiffChunkReader& reader, const TChunkHeader& chunk,
                                   std::size_t limit) {
    const auto count = static_cast<std::size_t>(
        std::min<std::uint64_t>({chunk.Size, static_cast<std::uint64_t>(limit),
                                 static_cast<std::uint64_t>(reader.BytesLeft())}));
    std::vector<std::uint8_t> body(count);
    reader.ReadBody(body);
    return body;
}

TWaveMetadata Walk(TStream& stream) {
    TWaveMetadata info, bext, id3;
    TRiffChunkReader reader(stream, true);
    if (!reader.Start())
        return {};
    TChunkHeader chunk;
    while (reader.Next(chunk)) {
        if (ChunkIs(chunk, "LIST")) {
            const auto list = ReadBody(reader, chunk, kMostInfoBytes);
            if (list.size() >= 4 && Id(list) == "INFO")
                ParseInfo(list, info);
        } else if (ChunkIs(chunk, "bext")) {
            auto fields = ReadBody(reader, chunk, kBextFieldBytes);
            fields.resize(kBextFieldBytes, 0);  // a short chunk's missing fields are empty
            ParseBext(fields, bext);
        } else if (ChunkIs(chunk, "id3 ")) {
            ParseId3(ReadBody(reader, chunk, kMostId3Bytes), id3);
        }
    }
    for (const TInfoKey& key : kInfoKeys) {
        Offer(info.*key.Field, bext.*key.Field);
        Offer(info.*key.Field, id3.*key.Field);
    }
    return info;
}

}  // namespace

TWaveMetadata ReadWaveMetadata(const std::string& fileName) {
    const TFileHandle file(FileOpenReadOnly(fileName));
    if (!file.Valid())
        return {};
    THandleStream stream(file.Get());
    return Walk(stream);
}

TWaveMetadata ParseWaveMetadata(std::span<const std::uint8_t> file) {
    TMemoryStream stream;
    if (!file.empty())
        stream.WriteBuffer(file.data(), static_cast<std::int32_t>(file.size()));
    stream.SetPosition(0);
    return Walk(stream);
}
