/*
 * Checks the 128-byte ID3v1 block that TId3v1Tags appends to a file and finds again from the
 * file's end. Setters store values in full; WriteToFile converts them to ISO-8859-1 and cuts them
 * to the field widths. ReadFromFile clears the object, then trims and converts what the last block
 * holds. The writing tests take the block apart with LastBlock and FieldOf, and the reading tests
 * build one with MakeBlock, so each direction is compared with fixed offsets and not just with the
 * other direction.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "audio/tags/AuTags.h"
#include "audio/tags/TagFiles.h"
#include "helpers/TestSupport.h"

namespace {

constexpr std::size_t kBlock = 128;

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// The block as field texts, each with its trailing zero bytes removed.
// Every field defaults to empty text or zero, so a case names only what it sets.
struct BlockFields {
    std::string title{}, artist{}, album{}, year{}, comment{};
    int marker = 0, track = 0, genre = 0;
};

// Removes zero bytes at the end only; blanks and inner zeros stay and show up in a comparison. A
// field that is all zeros gives empty text.
std::string FieldOf(const TagBytes& block, std::size_t offset, std::size_t size) {
    std::string text(block.begin() + offset, block.begin() + offset + size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

TagBytes LastBlock(int handle) {
    const TagBytes content = ContentOf(handle);
    EXPECT_GE(content.size(), kBlock);
    return TagBytes(content.end() - kBlock, content.end());
}

// Starts from zeros, so a short text is padded with them. Offsets add up from the widths: 3 + 30 =
// 33 for the artist, then 63 and 93, four bytes of year up to 97, and 30 of comment up to the
// genre at 127.
TagBytes MakeBlock(const BlockFields& f) {
    TagBytes block(kBlock, 0);
    // The copy has no limit of its own, so a text must fit its field or it runs into the next one.
    const auto put = [&](std::size_t offset, const std::string& text) {
        std::copy(text.begin(), text.end(), block.begin() + offset);
    };
    put(0, "TAG");
    put(3, f.title);
    put(33, f.artist);
    put(63, f.album);
    put(93, f.year);
    put(97, f.comment);
    // Bytes 125 and 126 are also the last two of a 30-byte comment (97 + 28 = 125). They are
    // written only when a case sets one of them; otherwise zeros would wipe out the comment's end.
    if (f.marker || f.track)
        block[125] = f.marker, block[126] = f.track;
    block[127] = f.genre;
    return block;
}

TEST(Id3v1Tags, FreshObject) {
    TId3v1Tags tags;
    EXPECT_EQ(tags.KeyCount(), 7);
    EXPECT_EQ(tags.Title(), "");
    EXPECT_EQ(tags.Artist(), "");
    EXPECT_EQ(tags.Album(), "");
    EXPECT_EQ(tags.Comment(), "");
    EXPECT_EQ(tags.Year(), 0);
    EXPECT_EQ(tags.Track(), 0);
    // The genre is the one field with a default: 12, "Other". Text fields read as empty and
    // numbers as 0, and none of this counts as a change.
    EXPECT_EQ(tags.GenreId(), 12);
    EXPECT_EQ(tags.Genre(), "Other");
    EXPECT_TRUE(tags.Empty());
    EXPECT_FALSE(tags.Changed());
    EXPECT_EQ(tags.GetValue("genre"), TVariant(std::uint8_t{12}));
}

TEST(Id3v1Tags, PropertiesStoreTheirKinds) {
    TId3v1Tags tags;
    tags.SetTitle("T");
    tags.SetYear(1999);
    tags.SetTrack(7);
    EXPECT_EQ(tags.GetValue("TITLE"), TVariant("T"));
    EXPECT_EQ(tags.GetValue("year"), TVariant(std::uint16_t{1999}));
    EXPECT_EQ(tags.GetValue("track"), TVariant(std::uint8_t{7}));
    tags.SetValue("artist", TVariant(std::uint8_t{9}));
    EXPECT_EQ(tags.Artist(), "");  // a number is no artist
    tags.SetValue("artist", TVariant(u"Wide \u00e9"));
    EXPECT_EQ(tags.Artist(), "Wide \xc3\xa9");
    tags.SetValue("year", TVariant(std::int32_t{70000}));
    // The stored number keeps its 32 bits and Year takes the low 16: 70000 - 65536 = 4464.
    EXPECT_EQ(tags.Year(), 70000 & 0xFFFF);
}

TEST(Id3v1Tags, GenreNamesAndLookup) {
    std::set<std::string> lowered;
    for (const std::string_view name : TId3v1Tags::GenreNames) {
        std::string lower(name);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        lowered.insert(lower);
    }
    EXPECT_EQ(lowered.size(), 148u);  // no two names equal, letter case ignored
    EXPECT_EQ(TId3v1Tags::GenreNames[0], "Blues");
    EXPECT_EQ(TId3v1Tags::GenreNames[79], "Hard Rock");
    EXPECT_EQ(TId3v1Tags::GenreNames[133], "Afro-Punk");
    EXPECT_EQ(TId3v1Tags::GenreNames[147], "Synthpop");

    struct Case {
        std::string written;
        int genreId;
    };
    // Names match without regard to case once blanks and control characters are trimmed from both
    // ends. The match covers the whole name, so "Rock2" is not Rock. A name not in the table
    // leaves a new object at its 12.
    const std::vector<Case> cases{
        {"  rock\t", 17},    {"ROCK & ROLL", 78}, {"synthpop", 147},
        {"Not a genre", 12}, {"Rock2", 12},       {"", 12},
        {"\x01Jazz ", 8},
    };
    for (const Case& c : cases) {
        TId3v1Tags tags;
        tags.SetGenre(c.written);
        EXPECT_EQ(tags.GenreId(), c.genreId) << c.written;
    }
    TId3v1Tags tags;
    tags.SetGenreId(200);
    // The number is stored as given, and only the reading turns an id outside the table into 12.
    EXPECT_EQ(tags.GetValue("genre"), TVariant(std::uint8_t{200}));
    EXPECT_EQ(tags.GenreId(), 12);
    EXPECT_EQ(tags.Genre(), "Other");
    tags.SetGenre("Metal");
    EXPECT_EQ(tags.Genre(), "Metal");
    tags.SetGenre("unknown");
    // An unknown name is ignored, so the earlier genre stays and does not fall back to "Other".
    EXPECT_EQ(tags.Genre(), "Metal");
}

// Written block, then the same block read back through ReadFromFile.
TEST(Id3v1Tags, WrittenBlocksAndTheirReading) {
    struct Case {
        const char* what;
        std::function<void(TId3v1Tags&)> set;
        BlockFields expected;
        std::string titleRead;  // what Title reads back
    };
    const std::string title40 = Repeat('t', 40);
    // Fields a case leaves out are expected as empty or 0, so "0" for the year and 12 for the
    // genre are named wherever the defaults get written. Texts are cut to 30 bytes. A year is
    // written as decimal digits and cut to four, so 12345 becomes "1234", while 70000 is first
    // reduced to 16 bits and becomes "4464".
    const std::vector<Case> cases{
        {.what = "title of 35 bytes",
         .set = [&](TId3v1Tags& t) { t.SetTitle(Repeat('a', 35)); },
         .expected = {.title = Repeat('a', 30), .year = "0", .genre = 12},
         .titleRead = Repeat('a', 30)},
        {.what = "title of 30 bytes",
         .set = [&](TId3v1Tags& t) { t.SetTitle(Repeat('b', 30)); },
         .expected = {.title = Repeat('b', 30), .year = "0", .genre = 12},
         .titleRead = Repeat('b', 30)},
        {.what = "title of 3 bytes",
         .set = [&](TId3v1Tags& t) { t.SetTitle("abc"); },
         .expected = {.title = "abc", .year = "0", .genre = 12},
         .titleRead = "abc"},
        {.what = "year 2010",
         .set = [&](TId3v1Tags& t) { t.SetYear(2010); },
         .expected = {.year = "2010", .genre = 12},
         .titleRead = ""},
        {.what = "year 999",
         .set = [&](TId3v1Tags& t) { t.SetYear(999); },
         .expected = {.year = "999", .genre = 12},
         .titleRead = ""},
        {.what = "year of five digits",
         .set = [&](TId3v1Tags& t) { t.SetYear(12345); },
         .expected = {.year = "1234", .genre = 12},
         .titleRead = ""},
        {.what = "year 70000 as 32 bits",
         .set = [&](TId3v1Tags& t) { t.SetValue("year", std::int32_t{70000}); },
         .expected = {.year = "4464", .genre = 12},
         .titleRead = ""},
        {.what = "track 0 and a 30-byte comment",
         .set = [&](TId3v1Tags& t) { t.SetComment(Repeat('c', 33)); },
         .expected = {.year = "0", .comment = Repeat('c', 30), .genre = 12},
         .titleRead = ""},
        {.what = "track 5 and a 28-byte comment",
         .set =
             [&](TId3v1Tags& t) {
                 // All 30 bytes are kept in the object. A track other than 0 needs the last two
                 // comment bytes, one for the zero marker and one for itself, so the writing cuts
                 // the comment to 28.
                 t.SetComment(Repeat('c', 30));
                 t.SetTrack(5);
             },
         .expected = {.year = "0", .comment = Repeat('c', 28), .track = 5, .genre = 12},
         .titleRead = ""},
        {.what = "genre by name",
         .set = [&](TId3v1Tags& t) { t.SetGenre("rock"); },
         .expected = {.year = "0", .genre = 17},
         .titleRead = ""},
        {.what = "genre id outside the table",
         .set = [&](TId3v1Tags& t) { t.SetGenreId(200); },
         .expected = {.year = "0", .genre = 12},
         .titleRead = ""},
        {.what = "all fields",
         .set =
             [&](TId3v1Tags& t) {
                 t.SetTitle("Title");
                 t.SetArtist("Artist");
                 t.SetAlbum("Album");
                 t.SetYear(1999);
                 t.SetGenreId(0);
             },
         .expected = {.title = "Title", .artist = "Artist", .album = "Album", .year = "1999"},
         .titleRead = "Title"},
        {.what = "ISO-8859-1 on disk, limits on the converted bytes",
         .set =
             [&](TId3v1Tags& t) {
                 // The accented letter shrinks from two UTF-8 bytes to the single byte E9. The
                 // euro sign does not exist in ISO-8859-1 and becomes a question mark, which is
                 // also what the reading gives back.
                 t.SetTitle("Caf\xc3\xa9 \xe2\x82\xac");
                 std::string album;
                 // 31 letters take 62 bytes in UTF-8 and 31 after conversion, of which 30 are
                 // written. A cut before the conversion would leave only 15 letters.
                 for (int i = 0; i < 31; ++i) album += "\xc3\xa9";
                 t.SetAlbum(album);
             },
         .expected = {.title = "Caf\xe9 ?", .album = Repeat('\xe9', 30), .year = "0", .genre = 12},
         .titleRead = "Caf\xc3\xa9 ?"},
    };
    for (const Case& c : cases) {
        TId3v1Tags tags;
        c.set(tags);
        // The handle stands at the start of the five bytes, so a write at the current position
        // would overwrite them.
        TFileHandle file = MemoryFileWith(ToBytes("audio"), 0);
        ASSERT_TRUE(tags.WriteToFile(file.Get(), false)) << c.what;
        // The block follows the five bytes already there, and the position ends behind it, at 133.
        EXPECT_EQ(FilePosition(file.Get()), 5 + 128) << c.what;
        const TagBytes block = LastBlock(file.Get());
        const BlockFields& e = c.expected;
        EXPECT_EQ(FieldOf(block, 0, 3), "TAG") << c.what;
        EXPECT_EQ(FieldOf(block, 3, 30), e.title) << c.what;
        EXPECT_EQ(FieldOf(block, 33, 30), e.artist) << c.what;
        EXPECT_EQ(FieldOf(block, 63, 30), e.album) << c.what;
        EXPECT_EQ(FieldOf(block, 93, 4), e.year) << c.what;
        // With a track the comment field ends at 125 and the next two bytes are checked by
        // themselves; without one it takes all 30 bytes.
        if (e.track) {
            EXPECT_EQ(FieldOf(block, 97, 28), e.comment) << c.what;
            EXPECT_EQ(block[125], 0) << c.what;
            EXPECT_EQ(block[126], e.track) << c.what;
        } else {
            EXPECT_EQ(FieldOf(block, 97, 30), e.comment) << c.what;
        }
        EXPECT_EQ(block[127], e.genre) << c.what;

        TId3v1Tags read;
        // The reading starts from the front of the file, so the block has to be found by its
        // distance from the end.
        FileSeek(file.Get(), 0, TFileSeekOrigin::fsoBeginning);
        ASSERT_TRUE(read.ReadFromFile(file.Get())) << c.what;
        EXPECT_EQ(read.Title(), c.titleRead) << c.what;
        EXPECT_EQ(read.Track(), e.track) << c.what;
        EXPECT_EQ(read.GenreId(), e.genre) << c.what;
        // The comparison is with the digits on disk: the year set as 12345 comes back as 1234.
        EXPECT_EQ(read.Year(), static_cast<std::uint16_t>(std::stoi(e.year))) << c.what;
        EXPECT_FALSE(read.Empty());
        EXPECT_TRUE(read.Changed());
    }
}

TEST(Id3v1Tags, YearZeroIsWrittenAsOneDigit) {
    TId3v1Tags tags;
    TFileHandle file = MemoryFileWith({});
    ASSERT_TRUE(tags.WriteToFile(file.Get(), true));
    const TagBytes block = LastBlock(file.Get());
    // The raw bytes are compared because FieldOf would hide what pads the digit: zeros, not blanks
    // or more digits.
    EXPECT_EQ(TagBytes(block.begin() + 93, block.begin() + 97), (TagBytes{'0', 0, 0, 0}));
}

TEST(Id3v1Tags, ReadingBlockLayouts) {
    struct Case {
        const char* what;
        BlockFields block;
        std::string comment;
        int track;
        int year;
    };
    // The last four letters differ, so a comment cut at 28 bytes ends in "wx" and cannot pass for
    // the full one.
    const std::string comment30 = Repeat('x', 26) + "wxyz";
    // Bytes 125 and 126 decide between comment and track. A zero or blank followed by something
    // other than zero or blank is a track, so a blank and "x" give 120; "y" and "z" belong to a
    // 30-byte comment. The year is read as a number after leading blanks: " 199" is 199, "19 8" is
    // no number and gives 0, and "$7CF" is 7 * 256 + 12 * 16 + 15 = 1999.
    const std::vector<Case> cases{
        {.what = "zero then 5: track",
         .block = {.comment = comment30.substr(0, 28), .track = 5},
         .comment = comment30.substr(0, 28),
         .track = 5,
         .year = 0},
        {.what = "zero then zero: 30-byte comment",
         .block = {.comment = comment30.substr(0, 28)},
         .comment = comment30.substr(0, 28),
         .track = 0,
         .year = 0},
        {.what = "30-byte comment",
         .block = {.comment = comment30},
         .comment = comment30,
         .track = 0,
         .year = 0},
        {.what = "blank then x: track 120",
         .block = {.comment = "note", .marker = ' ', .track = 'x'},
         .comment = "note",
         .track = 'x',
         .year = 0},
        {.what = "blank then blank: comment",
         .block = {.comment = "note", .marker = ' ', .track = ' '},
         .comment = "note",
         .track = 0,
         .year = 0},
        {.what = "year with a blank inside",
         .block = {.year = "19 8"},
         .comment = "",
         .track = 0,
         .year = 0},
        {.what = "year after a blank",
         .block = {.year = " 199"},
         .comment = "",
         .track = 0,
         .year = 199},
        {.what = "hexadecimal year",
         .block = {.year = "$7CF"},
         .comment = "",
         .track = 0,
         .year = 1999},
    };
    for (const Case& c : cases) {
        TFileHandle file = MemoryFileWith(MakeBlock(c.block));
        TId3v1Tags tags;
        ASSERT_TRUE(tags.ReadFromFile(file.Get())) << c.what;
        EXPECT_EQ(tags.Comment(), c.comment) << c.what;
        EXPECT_EQ(tags.Track(), c.track) << c.what;
        EXPECT_EQ(tags.Year(), c.year) << c.what;
    }
}

TEST(Id3v1Tags, ReadingTrimsFieldsButKeepsInnerZeros) {
    BlockFields fields{
        .title = " \x01Title\t", .artist = "Ar\0ist", .album = "  ", .year = "1999", .genre = 147};
    // Made from a pointer, the text above ends at its first zero byte, as "Ar". Giving the length
    // keeps all six bytes.
    fields.artist = std::string("Ar\0ist", 6);
    TFileHandle file = MemoryFileWith(MakeBlock(fields));
    TId3v1Tags tags;
    ASSERT_TRUE(tags.ReadFromFile(file.Get()));
    // Control characters go together with the blanks: a space and the byte 1 in front, a tab
    // behind.
    EXPECT_EQ(tags.Title(), "Title");
    EXPECT_EQ(tags.Artist(), std::string("Ar\0ist", 6));
    EXPECT_EQ(tags.Album(), "");
    // A field of blanks is stored as empty text, not as Null, so a field that was read differs
    // from a cleared one.
    EXPECT_EQ(tags.GetValue("album"), TVariant(""));
    EXPECT_EQ(tags.Year(), 1999);
    EXPECT_EQ(tags.Genre(), "Synthpop");
    EXPECT_EQ(FilePosition(file.Get()), 128);
}

TEST(Id3v1Tags, DetectionAndPositions) {
    TagBytes content = ToBytes("some audio bytes");
    const TagBytes block = MakeBlock({.title = "A", .genre = 1});
    content.insert(content.end(), block.begin(), block.end());
    TFileHandle file = MemoryFileWith(content, 3);
    TId3v1Tags tags;
    EXPECT_TRUE(tags.HasTag(file.Get()));
    // HasTag looks at the end of the file and puts the position back, whether it finds a block or
    // not.
    EXPECT_EQ(FilePosition(file.Get()), 3);

    TagBytes lower = content;
    lower[lower.size() - 128] = 't';  // "tAG" is no block
    TFileHandle noBlock = MemoryFileWith(lower, 5);
    EXPECT_FALSE(tags.HasTag(noBlock.Get()));
    EXPECT_EQ(FilePosition(noBlock.Get()), 5);

    // One byte short of a block, although the text "TAG" is there.
    TFileHandle shortFile = MemoryFileWith(TagBytes(block.begin(), block.begin() + 127));
    EXPECT_FALSE(tags.HasTag(shortFile.Get()));
    tags.SetTitle("before");
    EXPECT_FALSE(tags.ReadFromFile(shortFile.Get()));
    // The values are cleared before the block is looked for, so a failed read does not keep the
    // old title.
    EXPECT_TRUE(tags.GetValue("title").IsNull());
    EXPECT_FALSE(tags.HasTag(kNoFileHandle));
    EXPECT_FALSE(tags.ReadFromFile(kNoFileHandle));
    EXPECT_FALSE(tags.WriteToFile(kNoFileHandle, false));
}

TEST(Id3v1Tags, TwoWritesAppendTwoBlocksAndTheLastOneIsRead) {
    TFileHandle file = MemoryFileWith(ToBytes("audio"));
    TId3v1Tags first;
    first.SetTitle("first");
    ASSERT_TRUE(first.WriteToFile(file.Get(), false));
    TId3v1Tags second;
    second.SetTitle("second");
    ASSERT_TRUE(second.WriteToFile(file.Get(), false));
    // A write appends and does not replace the block that is there: 5 + 2 * 128 = 261 bytes.
    EXPECT_EQ(FileGetSize(file.Get()), 5 + 2 * 128);
    TId3v1Tags read;
    ASSERT_TRUE(read.ReadFromFile(file.Get()));
    EXPECT_EQ(read.Title(), "second");
}

TEST(Id3v1Tags, AWriteToAReadOnlyFileFails) {
    TempDir dir;
    const std::string name = dir.File("ro.mp3");
    { TFileHandle created(FileCreate(name)); }
    TFileHandle file(FileOpenReadOnly(name));
    TId3v1Tags tags;
    // The handle does not allow writing, and the failure is reported by the result.
    EXPECT_FALSE(tags.WriteToFile(file.Get(), false));
}

TEST(Id3v1Tags, AssignToAndFromAPEv2) {
    TId3v1Tags id3v1;
    id3v1.SetTitle("T");
    id3v1.SetYear(1999);
    id3v1.SetGenre("Rock");
    TAPEv2Tags ape;
    ape.Assign(&id3v1);
    EXPECT_EQ(ape.Title(), u"T");
    EXPECT_EQ(ape.GetValue("Year"), TVariant(std::uint16_t{1999}));
    // The genre is stored as number 17, and the other tag kind reads that number as text.
    EXPECT_EQ(ape.Genre(), u"17");

    TAPEv2Tags source;
    source.SetGenre(u"Rock");
    source.SetTitle(u"Wide title");
    id3v1.Assign(&source);
    EXPECT_EQ(id3v1.GetValue("genre"), TVariant(u"Rock"));
    // Assign copies the value without the name lookup of SetGenre. "Rock" stays text, and as a
    // text that is no number it reads as id 0, not 17.
    EXPECT_EQ(id3v1.GenreId(), 0);
    EXPECT_EQ(id3v1.Title(), "Wide title");
    // The source has no year, so the 1999 set earlier is gone.
    EXPECT_EQ(id3v1.Year(), 0);
}

}  // namespace
