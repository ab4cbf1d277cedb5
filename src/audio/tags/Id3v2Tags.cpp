// The ID3v2 tag in front of an MP3 file. Versions 2.2, 2.3 and 2.4 are read,
// version 2.4 is written. Multi-byte numbers are big-endian.
//
// Tag header, 10 bytes:
//   0  3  "ID3"
//   3  1  major version (2, 3 or 4)
//   4  1  revision (below 255)
//   5  1  flags; 0x10 (2.4): a 10-byte footer follows the tag
//   6  4  size of everything after the header, synchsafe (7 bits per byte)
//
// Frame header: 2.2: 3-byte identifier, 3-byte size (6 bytes);
//               2.3: 4-byte identifier, 4-byte size, 2 flag bytes (10 bytes);
//               2.4: as 2.3 with a synchsafe size.
// Text frame body: encoding byte (0 ISO-8859-1, 1 UTF-16 with byte-order
// mark, 2 UTF-16BE, 3 UTF-8), then the text; only its first string is used.
// User link frame body (WXX, WXXX): encoding byte, description in that
// encoding with its terminator, then the link in ISO-8859-1.
//
// The tag as written: header "ID3" 4 0 0 size; frames with a zero flag word,
// encoding 0 or 3 and the text without a terminator (WXXX: encoding 0, an
// empty description, the link); then 1 to 16 zero bytes so that the whole
// tag is a multiple of 16 bytes long. BuildId3v24TextTag lays out its frames
// the same way, all in encoding 3; its COMM frame body is the encoding byte,
// the language "XXX", an empty description ending in a zero byte, the text.
#include <algorithm>
#include <span>

#include "audio/tags/AuTags.h"
#include "os/CodePage.h"
#include "os/FileHandle.h"

namespace {

constexpr std::size_t kHeaderSize = 10;
constexpr std::size_t kFooterSize = 10;
constexpr std::uint8_t kFooterFlag = 0x10;
constexpr std::uint32_t kSynchsafeLimit = 1u << 28;  // first value four 7-bit bytes cannot hold
// Positions are 64-bit here, but the format's users treat file lengths as
// 32-bit numbers: a tag is never written into a file that would reach 4 GiB.
constexpr std::int64_t kMaxFileLength = (std::int64_t{1} << 32) - 1;
constexpr std::size_t kPaddingUnit = 16;

constexpr std::uint8_t kEncodingLatin1 = 0;
constexpr std::uint8_t kEncodingUtf16 = 1;
constexpr std::uint8_t kEncodingUtf8 = 3;

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

struct TagHeader {
    std::uint8_t majorVersion = 0;
    std::uint8_t flags = 0;
    std::int64_t tagLength = 0;  // header, frames and padding, and the footer if any
};

std::uint32_t BigEndian(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (const std::uint8_t b : bytes) value = (value << 8) | b;
    return value;
}

// Callers check that every byte is below 128 where the format demands it.
std::uint32_t Synchsafe(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (const std::uint8_t b : bytes) value = (value << 7) | (b & 0x7F);
    return value;
}

void AppendSynchsafe(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 21; shift >= 0; shift -= 7)
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0x7F));
}

// Flag bits that each version leaves undefined and a valid header keeps zero.
bool FlagsValid(std::uint8_t majorVersion, std::uint8_t flags) {
    switch (majorVersion) {
        case 2:
            return (flags & 0x3F) == 0;
        case 3:
            return (flags & 0x1F) == 0;
        case 4:
            return (flags & 0x0F) == 0;
        default:
            return false;
    }
}

// Reads and checks the tag header at the current position.
bool ReadHeader(int fileHandle, TagHeader& header) {
    HeaderBytes bytes{};
    if (FileRead(fileHandle, bytes) != static_cast<std::int64_t>(kHeaderSize))
        return false;
    if (bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3')
        return false;
    if (bytes[4] == 255)
        return false;
    if (!FlagsValid(bytes[3], bytes[5]))
        return false;
    const auto sizeBytes = std::span(bytes).subspan(6, 4);
    if (std::any_of(sizeBytes.begin(), sizeBytes.end(), [](std::uint8_t b) { return b >= 128; }))
        return false;
    header.majorVersion = bytes[3];
    header.flags = bytes[5];
    header.tagLength = static_cast<std::int64_t>(Synchsafe(sizeBytes)) + kHeaderSize +
                       ((header.flags & kFooterFlag) ? kFooterSize : 0);
    return true;
}

// The first string of an encoding-0 or -3 body: the bytes up to the first zero.
std::string_view FirstByteString(std::span<const std::uint8_t> text) {
    const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
    return {reinterpret_cast<const char*>(text.data()),
            static_cast<std::size_t>(end - text.begin())};
}

// The first string of UTF-16 text up to the first zero unit. Without a
// byte-order mark the text is little-endian. A byte left over at the end of
// an odd-length body is not part of any unit and is ignored.
std::u16string FirstUtf16String(std::span<const std::uint8_t> text) {
    bool bigEndian = false;
    if (text.size() >= 2 && text[0] == 0xFF && text[1] == 0xFE) {
        text = text.subspan(2);
    } else if (text.size() >= 2 && text[0] == 0xFE && text[1] == 0xFF) {
        bigEndian = true;
        text = text.subspan(2);
    }
    std::u16string result;
    for (std::size_t i = 0; text.size() - i >= 2; i += 2) {
        const auto unit = static_cast<char16_t>(bigEndian ? (text[i] << 8) | text[i + 1]
                                                          : text[i] | (text[i + 1] << 8));
        if (unit == 0)
            break;
        result += unit;
    }
    return result;
}

// The frame's first text as a value, or unassigned for an encoding not read.
TVariant FrameText(std::span<const std::uint8_t> body) {
    if (body.empty())
        return {};
    const auto text = body.subspan(1);
    switch (body[0]) {
        case kEncodingLatin1:
            return TVariant(Latin1ToSystem(FirstByteString(text)));
        case kEncodingUtf16:
            return TVariant(FirstUtf16String(text));
        case kEncodingUtf8:
            return TVariant(Utf8ToWide(FirstByteString(text)));
        default:
            return {};
    }
}

// Where the link of a user link frame starts: after the description, which
// is in the frame's encoding and ends with a zero byte (a zero unit for
// UTF-16). Npos when the description has no end.
std::size_t LinkStart(std::span<const std::uint8_t> text, std::uint8_t encoding) {
    if (encoding == kEncodingUtf16) {
        for (std::size_t i = 0; text.size() - i >= 2; i += 2) {
            if (text[i] == 0 && text[i + 1] == 0)
                return i + 2;
        }
        return std::string_view::npos;
    }
    const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
    return end == text.end() ? std::string_view::npos
                             : static_cast<std::size_t>(end - text.begin()) + 1;
}

// A user link frame holds a description, its end, and then the link, which
// is always ISO-8859-1. A frame without the end of a description is taken as
// holding the link alone, as a text frame.
TVariant LinkFrameText(std::span<const std::uint8_t> body) {
    if (body.empty())
        return {};
    const std::uint8_t encoding = body[0];
    if (encoding != kEncodingLatin1 && encoding != kEncodingUtf16 && encoding != kEncodingUtf8)
        return {};
    const auto text = body.subspan(1);
    const std::size_t linkStart = LinkStart(text, encoding);
    if (linkStart == std::string_view::npos)
        return FrameText(body);
    return TVariant(Latin1ToSystem(FirstByteString(text.subspan(linkStart))));
}

}  // namespace

TId3v2Tags::TId3v2Tags() {
    for (std::size_t k = 0; k < kFrameIdCount; ++k) {
        AddKey(std::string(ShortFrameIds[k]), TVariant::Null());
        AddKey(std::string(LongFrameIds[k]), TVariant::Null());
    }
}

const TPropertyTable& TId3v2Tags::ClassProperties() const {
    using T = TId3v2Tags;
    static const TPropertyTable table(
        "TId3v2Tags", nullptr,
        {PublishedWideString("Artist", &T::Artist, &T::SetArtist),
         PublishedWideString("Album", &T::Album, &T::SetAlbum),
         PublishedWideString("Genre", &T::Genre, &T::SetGenre),
         PublishedString("Year", &T::Year, &T::SetYear),
         PublishedString("Track", &T::Track, &T::SetTrack),
         PublishedWideString("Title", &T::Title, &T::SetTitle),
         PublishedWideString("Comment", &T::Comment, &T::SetComment),
         PublishedWideString("Composer", &T::Composer, &T::SetComposer),
         PublishedWideString("Encoder", &T::Encoder, &T::SetEncoder),
         PublishedWideString("Copyright", &T::Copyright, &T::SetCopyright),
         PublishedWideString("Language", &T::Language, &T::SetLanguage),
         PublishedWideString("Link", &T::Link, &T::SetLink)});
    return table;
}

std::string TId3v2Tags::PropertyKey(FrameIndex index) const {
    return std::string(longIds_ ? LongFrameIds[index] : ShortFrameIds[index]);
}

std::u16string TId3v2Tags::WideProperty(FrameIndex index) const {
    return GetAsWideString(PropertyKey(index));
}

void TId3v2Tags::SetWideProperty(FrameIndex index, const std::u16string& value) {
    SetValue(PropertyKey(index), value);
}

std::u16string TId3v2Tags::Artist() const {
    return WideProperty(kArtist);
}
void TId3v2Tags::SetArtist(const std::u16string& value) {
    SetWideProperty(kArtist, value);
}
std::u16string TId3v2Tags::Album() const {
    return WideProperty(kAlbum);
}
void TId3v2Tags::SetAlbum(const std::u16string& value) {
    SetWideProperty(kAlbum, value);
}
std::u16string TId3v2Tags::Genre() const {
    return WideProperty(kGenre);
}
void TId3v2Tags::SetGenre(const std::u16string& value) {
    SetWideProperty(kGenre, value);
}
std::string TId3v2Tags::Year() const {
    return GetAsString(PropertyKey(kYear));
}
void TId3v2Tags::SetYear(const std::string& value) {
    SetValue(PropertyKey(kYear), value);
}
std::string TId3v2Tags::Track() const {
    return GetAsString(PropertyKey(kTrack));
}
void TId3v2Tags::SetTrack(const std::string& value) {
    SetValue(PropertyKey(kTrack), value);
}
std::u16string TId3v2Tags::Title() const {
    return WideProperty(kTitle);
}
void TId3v2Tags::SetTitle(const std::u16string& value) {
    SetWideProperty(kTitle, value);
}
std::u16string TId3v2Tags::Comment() const {
    return WideProperty(kComment);
}
void TId3v2Tags::SetComment(const std::u16string& value) {
    SetWideProperty(kComment, value);
}
std::u16string TId3v2Tags::Composer() const {
    return WideProperty(kComposer);
}
void TId3v2Tags::SetComposer(const std::u16string& value) {
    SetWideProperty(kComposer, value);
}
std::u16string TId3v2Tags::Encoder() const {
    return WideProperty(kEncoder);
}
void TId3v2Tags::SetEncoder(const std::u16string& value) {
    SetWideProperty(kEncoder, value);
}
std::u16string TId3v2Tags::Copyright() const {
    return WideProperty(kCopyright);
}
void TId3v2Tags::SetCopyright(const std::u16string& value) {
    SetWideProperty(kCopyright, value);
}
std::u16string TId3v2Tags::Language() const {
    return WideProperty(kLanguage);
}
void TId3v2Tags::SetLanguage(const std::u16string& value) {
    SetWideProperty(kLanguage, value);
}
std::u16string TId3v2Tags::Link() const {
    return WideProperty(kLink);
}
void TId3v2Tags::SetLink(const std::u16string& value) {
    SetWideProperty(kLink, value);
}

bool TId3v2Tags::HasTag(int fileHandle) {
    if (!TAuTags::HasTag(fileHandle))
        return false;
    const std::int64_t position = FilePosition(fileHandle);
    if (position < 0)
        return false;
    TagHeader header;
    const bool valid = ReadHeader(fileHandle, header);
    FileSeek(fileHandle, position, TFileSeekOrigin::fsoBeginning);
    return valid;
}

bool TId3v2Tags::ReadFromFile(int fileHandle) {
    if (!TAuTags::ReadFromFile(fileHandle))
        return false;
    const std::int64_t tagStart = FilePosition(fileHandle);
    if (tagStart < 0)
        return false;
    TagHeader header;
    if (!ReadHeader(fileHandle, header))
        return false;
    longIds_ = header.majorVersion != 2;

    const std::int64_t tagEnd = tagStart + header.tagLength;
    ReadFrames(fileHandle, header.majorVersion, tagEnd);
    FileSeek(fileHandle, tagEnd, TFileSeekOrigin::fsoBeginning);
    return true;
}

// Walks the frames from the current position (just after the tag header) to
// tagEnd and stores those of the identifier table. The walk stops at the first
// frame that does not start with a letter A to Z (padding, an extended header,
// garbage) or that does not fit into the tag; what was read so far stays.
void TId3v2Tags::ReadFrames(int fileHandle, std::uint8_t majorVersion, std::int64_t tagEnd) {
    std::int64_t position = FilePosition(fileHandle);
    const std::int64_t fileSize = FileGetSize(fileHandle);
    // Nothing is read from a tag that claims to end beyond the file; this
    // also keeps every body allocation below the bytes really present.
    if (position < 0 || fileSize < tagEnd)
        return;

    const bool shortHeader = majorVersion == 2;
    const std::size_t headerSize = shortHeader ? 6 : 10;
    const std::size_t idSize = shortHeader ? 3 : 4;
    const auto& ids = shortHeader ? ShortFrameIds : LongFrameIds;
    std::array<std::uint8_t, 10> headerBuffer{};
    const auto frameHeader = std::span(headerBuffer).first(headerSize);
    std::vector<std::uint8_t> body;
    do {
        if (FileRead(fileHandle, frameHeader) != static_cast<std::int64_t>(headerSize))
            return;
        position += static_cast<std::int64_t>(headerSize);
        if (frameHeader[0] < 'A' || frameHeader[0] > 'Z' || position >= tagEnd)
            return;

        const std::uint32_t bodySize = shortHeader         ? BigEndian(frameHeader.subspan(3, 3))
                                       : majorVersion == 3 ? BigEndian(frameHeader.subspan(4, 4))
                                                           : Synchsafe(frameHeader.subspan(4, 4));
        if (bodySize == 0)
            continue;
        // A body that would end beyond the tag ends the walk before anything
        // is allocated for it.
        if (static_cast<std::int64_t>(bodySize) > tagEnd - position)
            return;
        body.resize(bodySize);
        if (FileRead(fileHandle, body) != static_cast<std::int64_t>(bodySize))
            return;
        position += static_cast<std::int64_t>(bodySize);

        const std::string_view id(reinterpret_cast<const char*>(frameHeader.data()), idSize);
        const auto known = std::find(ids.begin(), ids.end(), id);
        // The comment frame has a language and a description before its text,
        // which this reader does not take apart: Comment is never read.
        if (known == ids.end() || static_cast<std::size_t>(known - ids.begin()) == kComment)
            continue;
        const bool isLink = static_cast<std::size_t>(known - ids.begin()) == kLink;
        const TVariant text = isLink ? LinkFrameText(body) : FrameText(body);
        if (!text.IsUnassigned())
            SetValue(std::string(id), text);
    } while (position < tagEnd);
}

std::vector<std::uint8_t> TId3v2Tags::BuildFrames(bool unicode, bool& fits) const {
    std::vector<std::uint8_t> frames;
    fits = true;
    for (std::size_t k = 0; k < kFrameIdCount; ++k) {
        if (k == kComment)
            continue;
        const std::string key(LongFrameIds[k]);
        // The link of a user link frame is ISO-8859-1 whatever the encoding
        // byte says; it follows an empty description and its zero byte.
        const bool isLink = k == kLink;
        const bool asUtf8 = !isLink && unicode && GetValue(key).IsWideString();
        const std::string text =
            asUtf8 ? WideToUtf8(GetAsWideString(key)) : SystemToLatin1(GetAsString(key));
        if (text.empty())
            continue;
        const std::size_t bodySize = 1 + (isLink ? 1 : 0) + text.size();
        if (bodySize >= kSynchsafeLimit) {
            fits = false;
            return {};
        }
        frames.insert(frames.end(), key.begin(), key.end());
        AppendSynchsafe(frames, static_cast<std::uint32_t>(bodySize));
        frames.push_back(0);
        frames.push_back(0);
        frames.push_back(asUtf8 ? kEncodingUtf8 : kEncodingLatin1);
        if (isLink)
            frames.push_back(0);
        frames.insert(frames.end(), text.begin(), text.end());
    }
    return frames;
}

namespace {

// The header and the padding around frames that are already assembled;
// empty when the tag would be too large for its synchsafe size.
std::vector<std::uint8_t> WrapFrames(const std::vector<std::uint8_t>& frames) {
    const std::size_t padding = kPaddingUnit - (frames.size() + kHeaderSize) % kPaddingUnit;
    const std::size_t tagSize = frames.size() + padding;  // as the header states it
    if (tagSize >= kSynchsafeLimit)
        return {};
    std::vector<std::uint8_t> tag{'I', 'D', '3', 4, 0, 0};
    AppendSynchsafe(tag, static_cast<std::uint32_t>(tagSize));
    tag.insert(tag.end(), frames.begin(), frames.end());
    tag.insert(tag.end(), padding, 0);
    return tag;
}

}  // namespace

namespace {

constexpr std::uint8_t kPictureTypeFrontCover = 3;

// An "APIC" frame: encoding, MIME type and its zero byte, picture type, an
// empty description and its zero byte, then the picture's bytes. False when
// it is too large for a frame's 28-bit size.
bool AppendPictureFrame(std::vector<std::uint8_t>& body, const TId3v2Picture& picture) {
    const std::size_t bodySize = 1 + picture.MimeType.size() + 1 + 1 + 1 + picture.Data.size();
    if (bodySize >= kSynchsafeLimit)
        return false;
    constexpr std::string_view kId = "APIC";
    body.insert(body.end(), kId.begin(), kId.end());
    AppendSynchsafe(body, static_cast<std::uint32_t>(bodySize));
    body.push_back(0);
    body.push_back(0);
    body.push_back(kEncodingLatin1);
    body.insert(body.end(), picture.MimeType.begin(), picture.MimeType.end());
    body.push_back(0);
    body.push_back(kPictureTypeFrontCover);
    body.push_back(0);
    body.insert(body.end(), picture.Data.begin(), picture.Data.end());
    return true;
}

}  // namespace

std::vector<std::uint8_t> BuildId3v24TextTag(std::span<const TId3v2TextFrame> frames,
                                             const TId3v2Picture* picture) {
    std::vector<std::uint8_t> body;
    for (const TId3v2TextFrame& frame : frames) {
        if (frame.Utf8Text.empty())
            continue;
        // A comment frame has a language and a description before its text:
        // "XXX" (not known) and an empty one.
        const std::string_view prefix = frame.Id == "COMM" ? std::string_view("XXX\0", 4) : "";
        const std::size_t bodySize = 1 + prefix.size() + frame.Utf8Text.size();
        if (frame.Id.size() != 4 || bodySize >= kSynchsafeLimit)
            return {};
        body.insert(body.end(), frame.Id.begin(), frame.Id.end());
        AppendSynchsafe(body, static_cast<std::uint32_t>(bodySize));
        body.push_back(0);
        body.push_back(0);
        body.push_back(kEncodingUtf8);
        body.insert(body.end(), prefix.begin(), prefix.end());
        body.insert(body.end(), frame.Utf8Text.begin(), frame.Utf8Text.end());
    }
    if (picture != nullptr && !AppendPictureFrame(body, *picture))
        return {};
    return WrapFrames(body);
}

bool TId3v2Tags::WriteToFile(int fileHandle, bool unicode) {
    if (!TAuTags::WriteToFile(fileHandle, unicode))
        return false;

    // The tag is assembled first, so its length is known before the file is
    // touched.
    bool fits = false;
    const std::vector<std::uint8_t> frames = BuildFrames(unicode, fits);
    const std::size_t padding = kPaddingUnit - (frames.size() + kHeaderSize) % kPaddingUnit;
    const std::size_t tagSize = frames.size() + padding;  // as the header states it
    if (!fits || tagSize >= kSynchsafeLimit)
        return false;
    const auto tagLength = static_cast<std::int64_t>(kHeaderSize + tagSize);

    std::vector<std::uint8_t> header{'I', 'D', '3', 4, 0, 0};
    AppendSynchsafe(header, static_cast<std::uint32_t>(tagSize));

    const std::int64_t oldPosition = FilePosition(fileHandle);
    const std::int64_t oldLength = FileGetSize(fileHandle);
    if (oldPosition < 0 || oldLength < 0 || oldLength > kMaxFileLength - tagLength)
        return false;
    const std::int64_t newLength = oldLength + tagLength;
    if (FileSeek(fileHandle, newLength, TFileSeekOrigin::fsoBeginning) < 0)
        return false;
    if (!FileSetSize(fileHandle, newLength)) {
        FileSeek(fileHandle, oldPosition, TFileSeekOrigin::fsoBeginning);
        return false;
    }

    bool flushed = false;
    {
        TFileMapView view(fileHandle, newLength);
        if (!view.Valid()) {
            // Grown but not rewritten: cut the zero bytes off again so that a
            // failed write leaves the file exactly as it was.
            FileSetSize(fileHandle, oldLength);
            FileSeek(fileHandle, oldPosition, TFileSeekOrigin::fsoBeginning);
            return false;
        }
        const std::span<std::uint8_t> file = view.Bytes();
        const auto oldEnd = file.begin() + static_cast<std::ptrdiff_t>(oldLength);
        std::copy_backward(file.begin(), oldEnd, file.end());
        const auto frameStart = std::copy(header.begin(), header.end(), file.begin());
        const auto paddingStart = std::copy(frames.begin(), frames.end(), frameStart);
        std::fill_n(paddingStart, padding, std::uint8_t{0});
        flushed = view.Flush();
    }
    FileSeek(fileHandle, 0, TFileSeekOrigin::fsoEnd);
    return flushed;
}
