/*
 * Checks how TId3v2Tags finds, reads and writes ID3v2 tags, and how the free functions build and
 * pad a 2.4 text tag. Reader tests assemble tags byte by byte, put them into a memory file and
 * compare the values found; writer tests set values and compare the bytes produced. The file
 * position links the calls: reading starts at it and leaves it at the tag's end, while a
 * successful write puts the tag in front of the old content and leaves the position at the file's
 * end. Refused writes must leave the content untouched, which the last tests of the class check on
 * disk files.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "audio/tags/AuTags.h"
#include "audio/tags/TagFiles.h"
#include "helpers/TestSupport.h"
#include "os/CodePage.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// The string_view suffix keeps the zero byte after \x90. A plain literal would end there and give
// 3 bytes instead of 25.
const TagBytes kAudio = ToBytes("\xff\xfb\x90\x00 pretend audio frames"sv);

TEST(Id3v2Tags, KeysAfterCreate) {
    TId3v2Tags tags;
    EXPECT_EQ(tags.KeyCount(), 24);
    EXPECT_TRUE(tags.LongIds());
    for (std::size_t k = 0; k < TId3v2Tags::kFrameIdCount; ++k) {
        EXPECT_TRUE(tags.GetValue(std::string(TId3v2Tags::ShortFrameIds[k])).IsNull());
        EXPECT_TRUE(tags.GetValue(std::string(TId3v2Tags::LongFrameIds[k])).IsNull());
    }
    // Setters fill the identifier set in use. A new object uses the long ones, so the title
    // appears under TIT2 while its short counterpart TT2 stays null.
    tags.SetTitle(u"t");
    tags.SetYear("1999");
    EXPECT_EQ(tags.GetValue("TIT2"), TVariant(u"t"));
    EXPECT_EQ(tags.GetValue("TYER"), TVariant("1999"));
    EXPECT_TRUE(tags.GetValue("TT2").IsNull());
}

TEST(Id3v2Tags, HeaderValidity) {
    struct Case {
        const char* what;
        TagBytes header;
        bool valid;
    };
    // The default size of zero declares a tag without frames, so these ten bytes are a complete
    // tag and the outcome of a case depends on the header alone.
    const auto header = [](int version, int revision, int flags, TagBytes size = {0, 0, 0, 0}) {
        TagBytes bytes{
            'I', 'D', '3', std::uint8_t(version), std::uint8_t(revision), std::uint8_t(flags)};
        return Concat(bytes, size);
    };
    const TagBytes tenBytes = header(4, 0, 0);
    // Which flag bits are allowed depends on the version: 0x20 passes in 2.3 but not in 2.2, and
    // 0x10 passes in 2.4 but not in 2.3. A revision of 255 is refused while 254 passes, and a size
    // byte must stay below 128 because it carries seven bits.
    const std::vector<Case> cases{
        {"2.3 with the experimental flag", header(3, 0, 0x20), true},
        {"2.4 with the footer flag", header(4, 0, 0x10), true},
        {"2.2 with its two flags", header(2, 0, 0xC0), true},
        {"2.4 revision 254", header(4, 254, 0), true},
        {"2.3 with the footer flag", header(3, 0, 0x10), false},
        {"2.2 with the experimental flag", header(2, 0, 0x20), false},
        {"2.4 with an undefined flag", header(4, 0, 0x01), false},
        {"version 5", header(5, 0, 0), false},
        {"version 1", header(1, 0, 0), false},
        {"revision 255", header(4, 255, 0), false},
        {"size byte of 128", header(4, 0, 0, {0, 0, 128, 0}), false},
        {"other magic", Concat(ToBytes("ID2"), TagBytes{4, 0, 0, 0, 0, 0, 0}), false},
        {"magic in lower case", Concat(ToBytes("id3"), TagBytes{4, 0, 0, 0, 0, 0, 0}), false},
        {"nine bytes", TagBytes(tenBytes.begin(), tenBytes.begin() + 9), false},
    };
    for (const Case& c : cases) {
        // The check works at the current position, which HasTag keeps.
        TFileHandle file = MemoryFileWith(Concat(ToBytes("xyz"), c.header), 3);
        TId3v2Tags tags;
        EXPECT_EQ(tags.HasTag(file.Get()), c.valid) << c.what;
        EXPECT_EQ(FilePosition(file.Get()), 3) << c.what;
        // A failed EXPECT does not end the test, so this seek gives the read its correct start
        // even if HasTag moved the position.
        FileSeek(file.Get(), 3, TFileSeekOrigin::fsoBeginning);
        EXPECT_EQ(tags.ReadFromFile(file.Get()), c.valid) << c.what;
    }
    TId3v2Tags tags;
    EXPECT_FALSE(tags.HasTag(kNoFileHandle));
    EXPECT_FALSE(tags.ReadFromFile(kNoFileHandle));
    EXPECT_FALSE(tags.WriteToFile(kNoFileHandle, true));
    TFileHandle atStart = MemoryFileWith(Concat(ToBytes("xyz"), header(4, 0, 0)), 0);
    EXPECT_FALSE(tags.HasTag(atStart.Get()));  // the tag is not at the current position
}

TEST(Id3v2Tags, ReadsTheTextEncodingsOfEveryVersion) {
    // The text ends at the first zero byte, so only the four characters before it may come back.
    const TagBytes latin1 = TextBody(0, ToBytes("Caf\xe9\0ignored"sv));
    // With encoding 1 the byte order mark decides the order: FE FF makes 00 42 a 'B', and text
    // without a mark is read as little-endian. In the link frame only the description is UTF-16;
    // the address after its two-byte terminator is single-byte text.
    const std::vector<TagBytes> v3Frames{
        Id3v2Frame(3, "TIT2", TextBody(1, Utf16Le(u"Titl\u00e9\0rest"sv, true))),
        Id3v2Frame(3, "TPE1", TextBody(1, Utf16Le(u"No mark", false))),
        Id3v2Frame(3, "TALB", TextBody(2, {0, 'x'})),  // UTF-16BE without mark: not read
        Id3v2Frame(3, "TXXX", TextBody(0, ToBytes("user\0text"sv))),
        Id3v2Frame(3, "COMM", TextBody(0, ToBytes("eng\0comment"sv))),
        Id3v2Frame(3, "TCOM", {}),  // empty body: skipped
        Id3v2Frame(3, "TCON", latin1),
        Id3v2Frame(3, "TCOP", TextBody(1, {0xFE, 0xFF, 0x00, 'B', 0x00, 'E'})),
        Id3v2Frame(3, "WXXX", TextBody(1, Concat(Utf16Le(u"d\0"sv, true), ToBytes("http://x")))),
    };
    // The 20 zero bytes of padding are no frame identifier, so the walk over the frames ends there
    // and does not run into the audio.
    TFileHandle v3 = MemoryFileWith(Concat(Id3v2Tag(3, 0, v3Frames, 20), kAudio));
    TId3v2Tags tags;
    ASSERT_TRUE(tags.ReadFromFile(v3.Get()));
    EXPECT_TRUE(tags.LongIds());
    EXPECT_EQ(tags.Title(), u"Titl\u00e9");
    EXPECT_EQ(tags.Artist(), u"No mark");
    EXPECT_EQ(tags.GetValue("TALB"), TVariant::Null());
    EXPECT_EQ(tags.GetValue("COMM"), TVariant::Null());
    EXPECT_EQ(tags.GetValue("TCOM"), TVariant::Null());
    EXPECT_EQ(tags.GetValue("TCON"), TVariant("Caf\xc3\xa9"));  // byte string, system code page
    EXPECT_EQ(tags.Copyright(), u"BE");
    EXPECT_EQ(tags.Link(), u"http://x");

    // With the encoding byte the body has 200 bytes, which a 2.4 frame stores in seven-bit groups
    // as 0 0 1 72, since 1 * 128 + 72 = 200. Read as a plain big-endian number, as in 2.3, it
    // would be 328 and reach beyond the tag.
    const std::string long199(199, 'L');
    const std::vector<TagBytes> v4Frames{
        Id3v2Frame(4, "TIT2", TextBody(3, ToBytes("\xe2\x82\xac uro"))),
        Id3v2Frame(4, "TALB", TextBody(3, ToBytes("bad \xff byte"))),
        Id3v2Frame(4, "TENC", TextBody(0, ToBytes(long199))),
    };
    const TagBytes v4Tag = Id3v2Tag(4, 0, v4Frames, 4);
    TFileHandle v4 = MemoryFileWith(Concat(v4Tag, kAudio));
    // The same object is read into again, so the values of the new tag must replace those of the
    // previous one.
    ASSERT_TRUE(tags.ReadFromFile(v4.Get()));
    EXPECT_EQ(tags.Title(), u"\u20ac uro");
    EXPECT_EQ(tags.Album(), u"bad \ufffd byte");
    EXPECT_EQ(tags.Encoder(), SystemToWide(long199));
    EXPECT_EQ(FilePosition(v4.Get()), static_cast<std::int64_t>(v4Tag.size()));

    // Frames of 2.2 have a six-byte header: three characters of identifier and three bytes of
    // size, without flags. The link here has no zero byte to end a description, and then the whole
    // text counts as the address.
    const std::vector<TagBytes> v2Frames{
        Id3v2Frame(2, "TT2", TextBody(0, ToBytes("Short"))),
        Id3v2Frame(2, "TP1", TextBody(1, Utf16Le(u"Wide", true))),
        Id3v2Frame(2, "TXX", TextBody(0, ToBytes("user\0text"sv))),
        Id3v2Frame(2, "WXX", TextBody(0, ToBytes("http://no.description"))),
    };
    TFileHandle v2 = MemoryFileWith(Concat(Id3v2Tag(2, 0, v2Frames, 10), kAudio));
    ASSERT_TRUE(tags.ReadFromFile(v2.Get()));
    // Reading a 2.2 tag switches the object to the short identifiers. Title() follows the switch,
    // but a lookup by the long TIT2 finds nothing.
    EXPECT_FALSE(tags.LongIds());
    EXPECT_EQ(tags.Title(), u"Short");
    EXPECT_EQ(tags.Artist(), u"Wide");
    EXPECT_TRUE(tags.GetValue("TIT2").IsNull());
    EXPECT_EQ(tags.Link(), u"http://no.description");
}

TEST(Id3v2Tags, FrameWalkStops) {
    struct Case {
        const char* what;
        TagBytes file;
        std::u16string title, artist;
    };
    const TagBytes title = Id3v2Frame(4, "TIT2", TextBody(0, ToBytes("T")));
    const TagBytes artist = Id3v2Frame(4, "TPE1", TextBody(0, ToBytes("A")));
    TagBytes oversized = Id3v2Frame(4, "TPE1", TextBody(0, ToBytes("A")));
    // Bytes 4 to 7 of the frame hold its size, and byte 7 is the lowest group, so a value below
    // 128 can be set there directly.
    oversized[7] = 100;  // body size 100 in a tag that has fewer bytes left
    // Without padding the last frame ends exactly where the tag does. Dropping the final byte
    // therefore makes the declared size reach one byte beyond the file.
    const TagBytes cutOff = Id3v2Tag(4, 0, {title, artist}, 0);
    // A bad frame ends the walk but is not a failure: ReadFromFile still returns true and values
    // found before it remain. When the tag as a whole reaches beyond the file or has an extended
    // header, no frame is read. An odd trailing byte in UTF-16 text is dropped and the walk goes
    // on.
    const std::vector<Case> cases{
        {"lower-case identifier",
         Id3v2Tag(4, 0, {title, Id3v2Frame(4, "tpe1", TextBody(0, ToBytes("x"))), artist}, 8), u"T",
         u""},
        {"body beyond the tag", Id3v2Tag(4, 0, {title, oversized}, 8), u"T", u""},
        {"tag ending beyond the file", TagBytes(cutOff.begin(), cutOff.end() - 1), u"", u""},
        {"frame ending exactly at the tag's end", cutOff, u"T", u"A"},
        {"extended header", Id3v2Tag(4, 0x40, {TagBytes{0, 0, 0, 6, 1, 0}, title}, 4), u"", u""},
        {"odd UTF-16 length",
         Id3v2Tag(3, 0,
                  {Id3v2Frame(3, "TIT2", Concat(TextBody(1, Utf16Le(u"Od", true)), {'d'})),
                   Id3v2Frame(3, "TPE1", TextBody(1, Utf16Le(u"A", false)))},
                  4),
         u"Od", u"A"},
    };
    for (const Case& c : cases) {
        TFileHandle file = MemoryFileWith(c.file);
        TId3v2Tags tags;
        EXPECT_TRUE(tags.ReadFromFile(file.Get())) << c.what;
        EXPECT_EQ(tags.Title(), c.title) << c.what;
        EXPECT_EQ(tags.Artist(), c.artist) << c.what;
    }
}

TEST(Id3v2Tags, PositionAfterReadingIsTheTagsEnd) {
    const TagBytes tag = Id3v2Tag(4, 0x10, {Id3v2Frame(4, "TIT2", TextBody(0, ToBytes("T")))}, 3);
    // The footer flag adds ten bytes to the tag; here they are bytes of the file.
    TFileHandle file = MemoryFileWith(Concat(Concat(ToBytes("12345"), tag), TagBytes(30, 0)), 5);
    TId3v2Tags tags;
    ASSERT_TRUE(tags.ReadFromFile(file.Get()));
    // The tag is 25 bytes long: a header of 10, a frame of 12 and 3 of padding. Starting at 5,
    // with ten more for the footer, the position must be 40, well inside the 60-byte file.
    EXPECT_EQ(FilePosition(file.Get()), 5 + static_cast<std::int64_t>(tag.size()) + 10);
    EXPECT_EQ(tags.Title(), u"T");

    // A tag that claims to end beyond the file still leaves the position at its end.
    TagBytes huge = Id3v2Tag(4, 0, {}, 0);
    // Byte 6 is the highest of the four size groups, so 0x7F declares 127 * 2^21 bytes, about 266
    // million, in a file of 14.
    huge[6] = 0x7F;
    TFileHandle hugeFile = MemoryFileWith(Concat(huge, ToBytes("TIT2")));
    ASSERT_TRUE(tags.ReadFromFile(hugeFile.Get()));
    EXPECT_EQ(FilePosition(hugeFile.Get()), 10 + (std::int64_t{0x7F} << 21));
}

struct WrittenTag {
    TagBytes tag;   // the bytes in front of the old content
    TagBytes rest;  // the old content after it
};

// Writes the tag into a memory file and splits the result into tag and old content. The position
// starts at 2 to show that the tag still goes to the front of the file. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value.
WrittenTag WriteTag(TId3v2Tags& tags, bool unicode, const TagBytes& content = kAudio) {
    TFileHandle file = MemoryFileWith(content, 2);
    EXPECT_TRUE(tags.WriteToFile(file.Get(), unicode));
    const TagBytes all = ContentOf(file.Get());
    EXPECT_EQ(FilePosition(file.Get()), static_cast<std::int64_t>(all.size()));
    // The file must have grown by exactly the tag, so the growth is the tag's length.
    const std::size_t tagLength = all.size() - content.size();
    return {TagBytes(all.begin(), all.begin() + tagLength),
            TagBytes(all.begin() + tagLength, all.end())};
}

TEST(Id3v2Tags, WrittenLayouts) {
    struct Case {
        const char* what;
        std::function<void(TId3v2Tags&)> set;
        bool unicode;
        TagBytes frames;
        std::size_t padding;
    };
    // Together with the encoding byte this gives a body of 200 bytes, the first case here whose
    // size needs a second seven-bit group. The table spells out its size bytes 1 and 72 by hand,
    // so the check does not depend on the helper's arithmetic.
    const std::string text199(199, 'x');
    // Header, frames and padding together fill a multiple of 16, and there is always some padding,
    // from 1 to 16 bytes. For "abc" the header and frame take 10 + 14 = 24 bytes, so 8 follow; for
    // eleven characters they take exactly 32, and a full 16 follow.
    const std::vector<Case> cases{
        {"every value empty", [](TId3v2Tags&) {}, true, {}, 6},
        {"album of three characters", [](TId3v2Tags& t) { t.SetAlbum(u"abc"); }, false,
         Id3v2Frame(4, "TALB", TextBody(0, ToBytes("abc"))), 8},
        {"frames ending on a multiple of 16", [](TId3v2Tags& t) { t.SetAlbum(u"abcdefghijk"); },
         false, Id3v2Frame(4, "TALB", TextBody(0, ToBytes("abcdefghijk"))), 16},
        {"a 200-byte body", [&](TId3v2Tags& t) { t.SetTitle(SystemToWide(text199)); }, false,
         Concat(ToBytes("TIT2"), Concat({0, 0, 1, 72, 0, 0, 0}, ToBytes(text199))),
         16 - (10 + 210) % 16},
        {"unicode: wide values as UTF-8",
         [](TId3v2Tags& t) {
             // The artist is a wide string and is written as UTF-8 with encoding byte 3. The year
             // is a byte string and keeps encoding byte 0 even when unicode is asked for.
             t.SetArtist(u"\u20ac");
             t.SetYear("1999");
         },
         true,
         Concat(Id3v2Frame(4, "TPE1", TextBody(3, ToBytes("\xe2\x82\xac"))),
                Id3v2Frame(4, "TYER", TextBody(0, ToBytes("1999")))),
         16 - (10 + 14 + 15) % 16},
        {"no unicode: wide values as ISO-8859-1",
         [](TId3v2Tags& t) { t.SetArtist(u"\u20ac \u00e9"); }, false,
         Id3v2Frame(4, "TPE1", TextBody(0, ToBytes("? \xe9"))), 16 - (10 + 14) % 16},
        {"empty album, comment never written, table order",
         [](TId3v2Tags& t) {
             // The values are set in a different order from the one expected in the file, because
             // frames follow the identifier table and not the calls. An empty string gives no
             // frame, just like a value never set.
             t.SetAlbum(u"");
             t.SetLink(u"http://l");
             t.SetComment(u"not written");
             t.SetGenre(u"G");
             t.SetTrack("3");
         },
         true,
         Concat(Concat(Id3v2Frame(4, "TCON", TextBody(3, ToBytes("G"))),
                       Id3v2Frame(4, "TRCK", TextBody(0, ToBytes("3")))),
                Id3v2Frame(4, "WXXX", TextBody(0, Concat({0}, ToBytes("http://l"))))),
         16 - (10 + 12 + 12 + 20) % 16},
    };
    for (const Case& c : cases) {
        TId3v2Tags tags;
        c.set(tags);
        const WrittenTag written = WriteTag(tags, c.unicode);
        // The expected frames are already joined into one run of bytes, so they go in as a single
        // element; for the empty case that adds nothing to the body.
        const TagBytes expected = Id3v2Tag(4, 0, {c.frames}, c.padding);
        EXPECT_EQ(written.tag, expected) << c.what;
        EXPECT_EQ(written.tag.size() % 16, 0u) << c.what;
        EXPECT_EQ(written.rest, kAudio) << c.what;
    }
    TId3v2Tags empty;
    EXPECT_EQ(WriteTag(empty, true).tag.size(), 16u);
    TId3v2Tags album;
    album.SetAlbum(u"abc");
    EXPECT_EQ(WriteTag(album, true).tag.size(), 32u);
}

TEST(Id3v2Tags, WrittenTagReadsBack) {
    TId3v2Tags tags;
    tags.SetArtist(u"Art\u00efst \u20ac");
    tags.SetAlbum(u"Album");
    tags.SetGenre(u"Genre");
    // 300 characters and the encoding byte make a body of 301 bytes, stored as 2 * 128 + 45, so
    // the size must survive both directions in two groups.
    tags.SetTitle(std::u16string(300, u'T'));
    tags.SetTrack("7/9");
    tags.SetYear("2001");
    tags.SetComposer(u"Composer");
    tags.SetEncoder(u"Encoder");
    tags.SetCopyright(u"(c)");
    tags.SetLanguage(u"eng");
    tags.SetLink(u"http://example.org/\u00e9");
    TFileHandle file = MemoryFileWith(kAudio);
    ASSERT_TRUE(tags.WriteToFile(file.Get(), true));
    FileSeek(file.Get(), 0, TFileSeekOrigin::fsoBeginning);
    TId3v2Tags read;
    ASSERT_TRUE(read.ReadFromFile(file.Get()));
    for (std::size_t k = 0; k < TId3v2Tags::kFrameIdCount; ++k) {
        const std::string key(TId3v2Tags::LongFrameIds[k]);
        // A comment is never written, so there is nothing to read back for this key.
        if (key == "COMM")
            continue;
        // Compared as wide strings because the type may change on the way: the link is set as a
        // wide string but comes back as a byte string.
        EXPECT_EQ(read.GetAsWideString(key), tags.GetAsWideString(key)) << key;
    }
    EXPECT_EQ(FilePosition(file.Get()), FileGetSize(file.Get()) - std::int64_t(kAudio.size()));
    EXPECT_EQ(read.GetValue("WXXX"), TVariant("http://example.org/\xc3\xa9"));
}

// A write inserts a new tag and does not replace the one already there. The newest is therefore
// first in the file, and since reading stops at the tag's end, a second read without a seek finds
// the older one.
TEST(Id3v2Tags, TwoWritesLeaveTwoTagsAndTheNewerIsRead) {
    TFileHandle file = MemoryFileWith(kAudio);
    TId3v2Tags first;
    first.SetTitle(u"first");
    ASSERT_TRUE(first.WriteToFile(file.Get(), true));
    TId3v2Tags second;
    second.SetTitle(u"second");
    ASSERT_TRUE(second.WriteToFile(file.Get(), true));

    FileSeek(file.Get(), 0, TFileSeekOrigin::fsoBeginning);
    TId3v2Tags read;
    ASSERT_TRUE(read.ReadFromFile(file.Get()));
    EXPECT_EQ(read.Title(), u"second");
    ASSERT_TRUE(read.ReadFromFile(file.Get()));  // the older tag follows
    EXPECT_EQ(read.Title(), u"first");
    EXPECT_EQ(FileGetSize(file.Get()) - FilePosition(file.Get()), std::int64_t(kAudio.size()));
}

TEST(Id3v2Tags, AFailedMappingLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string name = dir.File("song.mp3");
    WriteFileBytes(name, Bytes(kAudio.begin(), kAudio.end()));
    TFileHandle file(FileOpenReadWrite(name));
    ASSERT_TRUE(file.Valid());
    // A position other than 0 shows that the failed write restores or keeps it and does not just
    // leave it at the start.
    FileSeek(file.Get(), 4, TFileSeekOrigin::fsoBeginning);
    TId3v2Tags tags;
    tags.SetTitle(u"never written");
    // The switch outlives this call, so it is turned off again before the first check and cannot
    // affect anything but this one write.
    SetFileMappingFailsForTesting(true);
    const bool written = tags.WriteToFile(file.Get(), true);
    SetFileMappingFailsForTesting(false);
    EXPECT_FALSE(written);
    EXPECT_EQ(FilePosition(file.Get()), 4);
    file.Reset();
    EXPECT_EQ(ReadFileBytes(name), Bytes(kAudio.begin(), kAudio.end()));
}

TEST(Id3v2Tags, AFileThatWouldReachFourGibibytesIsRefused) {
    TempDir dir;
    const std::string name = dir.File("big.mp3");
    WriteFileBytes(name, Bytes{1, 2, 3});
    // The smallest tag brings the size to exactly 2^32 bytes, so the limit itself is already
    // refused. One multiple of 16 less would still fit below it.
    const std::uintmax_t size = (std::uintmax_t{1} << 32) - 16;  // sparse: takes no space
    std::filesystem::resize_file(name, size);
    TFileHandle file(FileOpenReadWrite(name));
    TId3v2Tags tags;
    EXPECT_FALSE(tags.WriteToFile(file.Get(), true));  // even the smallest tag is 16 bytes
    EXPECT_EQ(FileGetSize(file.Get()), static_cast<std::int64_t>(size));
    // The first bytes still being in place shows that the content was not moved to make room
    // before the refusal.
    TagBytes start(3);
    FileSeek(file.Get(), 0, TFileSeekOrigin::fsoBeginning);
    EXPECT_EQ(FileRead(file.Get(), start), 3);
    EXPECT_EQ(start, (TagBytes{1, 2, 3}));
}

TEST(Id3v2Tags, AReadOnlyFileIsNotWritten) {
    TempDir dir;
    const std::string name = dir.File("ro.mp3");
    WriteFileBytes(name, Bytes(kAudio.begin(), kAudio.end()));
    TFileHandle file(FileOpenReadOnly(name));
    TId3v2Tags tags;
    tags.SetTitle(u"x");
    EXPECT_FALSE(tags.WriteToFile(file.Get(), true));
    file.Reset();
    EXPECT_EQ(ReadFileBytes(name), Bytes(kAudio.begin(), kAudio.end()));
}

}  // namespace

namespace {

using namespace std::string_literals;

// A user text frame carries its description, a zero byte and its value; a
// padded tag keeps its frames and states its new size.
TEST(Id3v2UserText, FrameAndPaddedTag) {
    const TId3v2TextFrame frames[] = {{"TIT2", "Song"},
                                      Id3v2UserTextFrame("REPLAYGAIN_TRACK_GAIN", "-6.52 dB")};
    std::vector<std::uint8_t> tag = BuildId3v24TextTag(frames);
    ASSERT_GT(tag.size(), 10u);
    // The suffix keeps the zero byte between description and value. The body has 31 bytes: the
    // encoding byte 3 for UTF-8, 21 of description, the zero byte and 8 of value.
    const std::string body = "\x03REPLAYGAIN_TRACK_GAIN\0-6.52 dB"s;
    const std::string text(tag.begin(), tag.end());
    const std::size_t at = text.find("TXXX");
    ASSERT_NE(at, std::string::npos);
    // At 31 the size is below 128, so the lowest of the four size bytes, at offset 7 of the frame,
    // holds all of it. The body starts after the ten-byte frame header.
    EXPECT_EQ(tag[at + 7], body.size());
    EXPECT_EQ(text.substr(at + 10, body.size()), body);

    // Padding changes the vector in place, so a copy is needed to compare the frames afterwards.
    const std::vector<std::uint8_t> unpadded = tag;
    ASSERT_TRUE(PadId3v24Tag(tag, 300));
    ASSERT_EQ(tag.size(), 300u);
    EXPECT_TRUE(std::equal(unpadded.begin() + 10, unpadded.end(), tag.begin() + 10));
    // The size in the header leaves out the header's own ten bytes, so a tag of 300 bytes states
    // 290, or 2 * 128 + 34.
    EXPECT_EQ(tag[6] * 128 * 128 * 128 + tag[7] * 128 * 128 + tag[8] * 128 + tag[9], 290);
    // Padding can only enlarge a tag: 200 is less than the 300 bytes it has now, so the call is
    // refused. Bytes without a tag header are refused too and keep their length.
    EXPECT_FALSE(PadId3v24Tag(tag, 200));
    std::vector<std::uint8_t> notATag(20, 0);
    EXPECT_FALSE(PadId3v24Tag(notATag, 40));
    EXPECT_EQ(notATag.size(), 20u);
}

}  // namespace
