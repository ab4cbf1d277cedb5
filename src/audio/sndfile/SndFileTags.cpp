/*
 * Collects the texts of one audio file from several metadata sources into a single TInputTags.
 * ReadSndFileTagsFrom measures a leading ID3v2 tag, looks at the signature behind it and runs the
 * walk for FLAC, Ogg or AIFF; after that it offers the ID3v2 texts and last those libsndfile
 * reports. Precedence rests on the order of these calls alone, because Offer fills a field only
 * while it is empty. The walks share the stream and move its position, so ReadAt seeks before it
 * reads and TakeLibraryTags rewinds.
 */
#include "audio/sndfile/SndFileTags.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

#include "audio/AuClasses.h"
#include "audio/sndfile/SndFileIo.h"
#include "audio/tags/AuTags.h"
#include "os/CodePage.h"
#include "os/FileHandle.h"
#include "runtime/Utf8.h"

namespace {

// Bounds of the walks.
constexpr std::size_t kMostBlockBytes = 16 * 1024 * 1024;
// Limits both the FLAC block walk and the AIFF chunk walk.
constexpr int kMostBlocks = 1024;
// Pages of other logical streams count towards this limit too.
constexpr int kMostOggPages = 256;

using Bytes = std::vector<std::uint8_t>;

// The first non-empty value wins; an empty one leaves the field open for a later source.
void Offer(std::string& field, const std::string& value) {
    if (field.empty())
        field = value;
}

void OfferAll(TInputTags& tags, const TInputTags& more) {
    Offer(tags.Title, more.Title);
    Offer(tags.Artist, more.Artist);
    Offer(tags.Album, more.Album);
    Offer(tags.Year, more.Year);
    Offer(tags.Comment, more.Comment);
    Offer(tags.Genre, more.Genre);
    Offer(tags.Track, more.Track);
}

// Cuts off one decoded character after another by the length DecodeUtf8 reports. Empty text counts
// as valid.
bool IsValidUtf8(std::string_view text) {
    while (!text.empty()) {
        std::size_t length = 0;
        if (!utf8::DecodeUtf8(text, length))
            return false;
        text.remove_prefix(length);
    }
    return true;
}

// Text that is valid UTF-8 is taken as UTF-8, any other as ISO-8859-1.
std::string SystemText(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative, count as blank,
    // and UTF-8 letters at either end would be trimmed away.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && (blank(text.front()))) text.remove_prefix(1);
    while (!text.empty() && (blank(text.back()) || text.back() == '\0')) text.remove_suffix(1);
    // For example, the bytes C3 A9 pass as UTF-8, while a lone E9 fails and is read as ISO-8859-1.
    if (IsValidUtf8(text))
        return WideToSystem(Utf8ToWide(text));
    return Latin1ToSystem(text);
}

// A view without a copy: the bytes must outlive it.
std::string_view Text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The caller must have made sure of four bytes, here and in BigEndian32; the span does not check.
std::uint32_t LittleEndian32(std::span<const std::uint8_t> at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

std::uint32_t BigEndian32(std::span<const std::uint8_t> at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
           std::uint32_t{at[3]};
}

// Exactly count bytes at offset, at most kMostBlockBytes; nullopt when the
// stream does not have them.
std::optional<Bytes> ReadAt(TStream& file, std::int64_t offset, std::size_t count) {
    // The bound is tested before the buffer is allocated, so a size field taken from the file
    // cannot ask for more than kMostBlockBytes. A count of 0 gives an empty buffer, not nullopt.
    if (count > kMostBlockBytes || file.Seek(offset, TSeekOrigin::soBeginning) != offset)
        return std::nullopt;
    Bytes bytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        const std::int32_t got =
            file.Read(bytes.data() + filled, static_cast<std::int32_t>(count - filled));
        if (got <= 0)
            return std::nullopt;
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

// Tests a prefix; bytes shorter than the id do not match.
bool Is(std::span<const std::uint8_t> bytes, std::string_view id) {
    return bytes.size() >= id.size() && Text(bytes.first(id.size())) == id;
}

// The fields of an ID3v2 tag held in memory (the tag kind reads a file).
TInputTags ParseId3(std::span<const std::uint8_t> tag) {
    // TId3v2Tags reads from a file handle, so the tag is written to a memory file, which is then
    // rewound because writing leaves the position at its end. The comment field is not filled
    // here.
    const TFileHandle file(MemoryFileCreate());
    if (!file.Valid() || FileWrite(file.Get(), tag) != static_cast<std::int64_t>(tag.size()) ||
        FileSeek(file.Get(), 0, TFileSeekOrigin::fsoBeginning) != 0)
        return {};
    TId3v2Tags tags;
    if (!tags.ReadFromFile(file.Get()))
        return {};
    TInputTags texts;
    texts.Title = WideToSystem(tags.Title());
    texts.Artist = WideToSystem(tags.Artist());
    texts.Album = WideToSystem(tags.Album());
    texts.Year = Latin1ToSystem(SystemToLatin1(tags.Year()));
    texts.Genre = WideToSystem(tags.Genre());
    texts.Track = tags.Track();
    return texts;
}

// The bytes of an ID3v2 tag at the start of the file, header and footer
// included; empty when there is none.
Bytes LeadingId3(TStream& file) {
    const auto header = ReadAt(file, 0, 10);
    if (!header || !Is(*header, "ID3"))
        return {};
    const std::span<const std::uint8_t> h(*header);
    std::size_t size = 0;
    // The size has seven bits in each of four bytes and does not count the ten-byte header: 00 00
    // 02 01 gives 2 * 128 + 1 = 257, so 267 bytes are read, or 277 with a footer. A tag that is
    // cut short or exceeds the bound of ReadAt is treated as absent.
    for (std::size_t i = 6; i < 10; ++i) size = size << 7 | (h[i] & 0x7F);
    const bool footer = (h[5] & 0x10) != 0;
    const auto tag = ReadAt(file, 0, 10 + size + (footer ? 10 : 0));
    return tag ? *tag : Bytes{};
}

// Steps from block header to block header and reads a body only for the comment block. The walk
// ends there, at the block marked last, or where no header can be read.
void TakeFlacTags(TStream& file, std::int64_t at, TInputTags& tags) {
    at += 4;  // "fLaC"
    for (int blocks = 0; blocks < kMostBlocks; ++blocks) {
        const auto header = ReadAt(file, at, 4);
        if (!header)
            return;
        // The first byte holds the last-block flag in its top bit and the type below it, the other
        // three the size: 84 00 00 28 is a last block of type 4 with 40 bytes.
        const std::uint8_t type = (*header)[0] & 0x7F;
        const bool last = ((*header)[0] & 0x80) != 0;
        const std::uint32_t size = BigEndian32(*header) & 0xFFFFFF;
        if (type == 4) {
            if (const auto body = ReadAt(file, at + 4, size))
                OfferAll(tags, ParseVorbisComments(*body));
            return;
        }
        if (last)
            return;
        at += 4 + std::int64_t{size};
    }
}

// The second packet of the first logical stream of an Ogg file: the
// comment header of Vorbis, Opus and Ogg FLAC alike.
std::optional<Bytes> OggCommentPacket(TStream& file) {
    // Packets are counted across pages: packet 0 is passed over, packet 1 is gathered in current
    // and may span several pages.
    std::int64_t at = 0;
    std::optional<std::uint32_t> serial;
    int packet = 0;
    Bytes current;
    for (int pages = 0; pages < kMostOggPages; ++pages) {
        const auto header = ReadAt(file, at, 27);
        if (!header || !Is(*header, "OggS"))
            return std::nullopt;
        const std::span<const std::uint8_t> h(*header);
        const std::uint32_t pageSerial = LittleEndian32(h.subspan(14));
        // Byte 26 is the number of lacing values that follow the 27-byte header; their sum is the
        // length of the page body, at most 255 * 255 = 65025 bytes.
        const std::uint8_t segments = h[26];
        const auto table = ReadAt(file, at + 27, segments);
        if (!table)
            return std::nullopt;
        std::size_t bodyBytes = 0;
        for (const std::uint8_t lace : *table) bodyBytes += lace;
        const std::int64_t body = at + 27 + segments;
        // Moved on before the serial is tested, so that continue goes to the next page.
        at = body + static_cast<std::int64_t>(bodyBytes);
        // The first page fixes the stream to follow; pages with another serial are skipped unread.
        if (!serial)
            serial = pageSerial;
        if (pageSerial != *serial)
            continue;
        const auto bytes = ReadAt(file, body, bodyBytes);
        if (!bytes)
            return std::nullopt;
        std::size_t offset = 0;
        for (const std::uint8_t lace : *table) {
            if (packet == 1) {
                if (current.size() + lace > kMostBlockBytes)
                    return std::nullopt;
                current.insert(current.end(), bytes->begin() + offset,
                               bytes->begin() + offset + lace);
            }
            offset += lace;
            // A lacing value below 255 ends a packet. 600 bytes are laced as 255, 255, 90, and 510
            // bytes as 255, 255, 0; when a page ends on 255, the packet goes on in the stream's
            // next page.
            if (lace < 255) {
                if (packet == 1)
                    return current;
                ++packet;
            }
        }
    }
    return std::nullopt;
}

void TakeOggTags(TStream& file, TInputTags& tags) {
    const auto packet = OggCommentPacket(file);
    if (!packet)
        return;
    // Each codec puts its own prefix before the same comment block: seven bytes for Vorbis, eight
    // for Opus, and for FLAC the four-byte metadata block header, whose type is 4 once the
    // last-block flag is masked off.
    const std::span<const std::uint8_t> p(*packet);
    if (Is(p, "\x03vorbis"))
        OfferAll(tags, ParseVorbisComments(p.subspan(7)));
    else if (Is(p, "OpusTags"))
        OfferAll(tags, ParseVorbisComments(p.subspan(8)));
    else if (!p.empty() && (p[0] & 0x7F) == 4 && p.size() >= 4)
        OfferAll(tags, ParseVorbisComments(p.subspan(4)));  // an Ogg FLAC metadata block
}

void TakeAiffTags(TStream& file, TInputTags& tags) {
    TInputTags texts;
    TInputTags id3;
    // The first chunk follows "FORM", the form size and the form type, twelve bytes together.
    std::int64_t at = 12;
    for (int chunks = 0; chunks < kMostBlocks; ++chunks) {
        const auto header = ReadAt(file, at, 8);
        // Leaves the loop rather than the method, so that texts found before the end of the file
        // are still offered.
        if (!header)
            break;
        const std::uint32_t size = BigEndian32(std::span(*header).subspan(4));
        const std::string_view id = Text(std::span(*header).first(4));
        const bool wanted =
            id == "NAME" || id == "AUTH" || id == "ANNO" || id == "ID3 " || id == "id3 ";
        if (wanted) {
            // A wanted chunk that cannot be read is passed over and the walk goes on.
            if (const auto body = ReadAt(file, at + 8, size)) {
                if (id == "NAME")
                    Offer(texts.Title, SystemText(Text(*body)));
                else if (id == "AUTH")
                    Offer(texts.Artist, SystemText(Text(*body)));
                else if (id == "ANNO")
                    Offer(texts.Comment, SystemText(Text(*body)));
                else
                    OfferAll(id3, ParseId3(*body));
            }
        }
        // Chunks are padded to an even length, and the size does not count the pad byte: a chunk
        // of size 5 takes 8 + 5 + 1 = 14 bytes.
        at += 8 + std::int64_t{size} + (size & 1);
    }
    // The text chunks are offered before the ID3 texts, whichever came first in the file; this is
    // why the two are collected apart.
    OfferAll(tags, texts);
    OfferAll(tags, id3);
}

void TakeLibraryTags(TStream& file, TInputTags& tags) {
    // The earlier walks left the position anywhere, and libsndfile must start at the beginning.
    if (file.Seek(0, TSeekOrigin::soBeginning) != 0)
        return;
    SF_INFO info{};
    const TSndFileHandle opened = OpenSndFileStream(file, info);
    if (!opened)
        return;
    const auto text = [&](int kind) {
        // libsndfile returns a null pointer for a text the file lacks, and a string_view must not
        // be made from one.
        const char* value = sf_get_string(opened.get(), kind);
        return value != nullptr ? SystemText(value) : std::string();
    };
    TInputTags library;
    library.Title = text(SF_STR_TITLE);
    library.Artist = text(SF_STR_ARTIST);
    library.Album = text(SF_STR_ALBUM);
    library.Year = text(SF_STR_DATE);
    library.Comment = text(SF_STR_COMMENT);
    library.Genre = text(SF_STR_GENRE);
    library.Track = text(SF_STR_TRACKNUMBER);
    OfferAll(tags, library);
}

struct TCommentKey {
    std::string_view Key;
    std::string TInputTags::*Field;
};

// In order of precedence: DATE before YEAR, COMMENT before DESCRIPTION.
constexpr std::array<TCommentKey, 9> kCommentKeys{{
    {"TITLE", &TInputTags::Title},
    {"ARTIST", &TInputTags::Artist},
    {"ALBUM", &TInputTags::Album},
    {"DATE", &TInputTags::Year},
    {"YEAR", &TInputTags::Year},
    {"TRACKNUMBER", &TInputTags::Track},
    {"GENRE", &TInputTags::Genre},
    {"COMMENT", &TInputTags::Comment},
    {"DESCRIPTION", &TInputTags::Comment},
}};

// The casts keep bytes above 0x7F from reaching toupper as negative values, which is undefined.
bool SameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

TInputTags ParseVorbisComments(std::span<const std::uint8_t> block) {
    // Each comment: a little-endian 32-bit length, then "KEY=value".
    std::vector<std::pair<std::string_view, std::string_view>> comments;
    std::span<const std::uint8_t> rest = block;
    // Cuts one length-prefixed field off rest. After a failure rest may already stand behind the
    // length, so the callers stop there.
    const auto take = [&rest]() -> std::optional<std::span<const std::uint8_t>> {
        if (rest.size() < 4)
            return std::nullopt;
        const std::uint32_t length = LittleEndian32(rest);
        rest = rest.subspan(4);
        if (length > rest.size())
            return std::nullopt;
        const auto field = rest.first(length);
        rest = rest.subspan(length);
        return field;
    };
    if (!take() || rest.size() < 4)  // the vendor string
        return {};
    std::uint32_t count = LittleEndian32(rest);
    rest = rest.subspan(4);
    // The count comes from the file and is no more than an upper limit: the loop also ends at the
    // first field that does not fit, and the comments before it are kept.
    for (; count > 0; --count) {
        const auto field = take();
        if (!field)
            break;
        const std::string_view text = Text(*field);
        // Splits at the first equals sign, so "TITLE=a=b" has the value "a=b". A field without one
        // is dropped. The views point into block, which is not copied.
        const std::size_t equals = text.find('=');
        if (equals != std::string_view::npos)
            comments.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
    TInputTags tags;
    // Keys are the outer loop, so their precedence decides and not the order in the file: with
    // YEAR stored before DATE, DATE still fills the field. Among equal keys the first non-empty
    // value is taken.
    for (const TCommentKey& key : kCommentKeys) {
        for (const auto& [name, value] : comments) {
            if (SameKey(name, key.Key) && !value.empty()) {
                Offer(tags.*key.Field, SystemText(value));
                break;
            }
        }
    }
    return tags;
}

TInputTags ReadSndFileTagsFrom(TStream& file) {
    TInputTags tags;
    const Bytes id3 = LeadingId3(file);
    // 0 without a leading tag, otherwise the offset of the first byte after it.
    const auto behind = static_cast<std::int64_t>(id3.size());
    if (const auto head = ReadAt(file, behind, 12)) {
        if (Is(*head, "fLaC"))
            TakeFlacTags(file, behind, tags);
        else if (Is(*head, "OggS"))
            TakeOggTags(file, tags);
        else if (Is(*head, "FORM") &&
                 (Text(*head).substr(8) == "AIFF" || Text(*head).substr(8) == "AIFC"))
            TakeAiffTags(file, tags);
    }
    if (!id3.empty())
        OfferAll(tags, ParseId3(id3));
    TakeLibraryTags(file, tags);
    return tags;
}

TInputTags ReadSndFileTags(const std::string& fileName) {
    std::unique_ptr<TAuFileStream> file;
    try {
        // Failure to open throws, and is turned into empty texts here.
        file = OpenNamedAuFileStream(SystemToWide(fileName), fmOpenRead | fmShareDenyWrite);
    } catch (const std::exception&) {
        return {};
    }
    return ReadSndFileTagsFrom(*file);
}
