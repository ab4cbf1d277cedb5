// The texts --copy-tags takes from the kinds libsndfile reads: Vorbis
// comments of FLAC and Ogg, AIFF's text chunks and ID3 chunk, a leading ID3v2
// tag; files written by ffmpeg, sox and mutagen.
#include "audio/sndfile/SndFileTags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"

namespace {

// The path holds a slash, so env starts it as it stands and does not search PATH for it.
constexpr const char* kPython = "/usr/bin/python3";

// Runs the tool through env, which finds a plain name in PATH. ASSERT_EQ leaves only this
// function, so a test goes on after a failed tool and its later checks fail as well. Once env
// stands in front, argv[1] is the tool's own name.
void Tool(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "/usr/bin/env");
    const ProcessResult result = RunProcess(argv);
    ASSERT_EQ(result.exitCode, 0) << argv[1] << ": " << result.err;
}

// A length-prefixed text: the byte count as 32 bits, little-endian, then the bytes without a
// terminator. "vendor" gives 6, 0, 0, 0 and six letters, 10 bytes in all.
Bytes Comment(const std::string& text) {
    Bytes out;
    AppendLE32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// The vendor text, the number of comments, then each comment with its own length. The block begins
// directly at the vendor's length, with no packet header in front.
Bytes CommentBlock(const std::vector<std::string>& comments) {
    Bytes block = Comment("vendor");
    AppendLE32(block, static_cast<std::uint32_t>(comments.size()));
    for (const std::string& text : comments) {
        const Bytes one = Comment(text);
        block.insert(block.end(), one.begin(), one.end());
    }
    return block;
}

TEST(SndFileTags, VorbisCommentKeysInAnyCaseAndInTheirOrderOfPrecedence) {
    const TInputTags tags = ParseVorbisComments(
        CommentBlock({"title=Song", "ARTIST=Somebody", "Album=Record", "YEAR=1999",
                      "DATE=2001-02-03", "TRACKNUMBER=7/12", "GENRE=Jazz", "DESCRIPTION=later",
                      "COMMENT=first", "TITLE=second", "no equals sign"}));
    // Of two comments with the same key the earlier one counts, whatever its case: "title=Song"
    // stands before "TITLE=second".
    EXPECT_EQ(tags.Title, "Song");
    EXPECT_EQ(tags.Artist, "Somebody");
    EXPECT_EQ(tags.Album, "Record");
    // DATE wins although YEAR comes first in the block, so the key decides here and not the
    // position.
    EXPECT_EQ(tags.Year, "2001-02-03");
    EXPECT_EQ(tags.Track, "7/12");
    EXPECT_EQ(tags.Genre, "Jazz");
    // COMMENT likewise wins over the DESCRIPTION that precedes it. The entry without an equals
    // sign is passed over.
    EXPECT_EQ(tags.Comment, "first");
}

TEST(SndFileTags, BrokenCommentBlocksGiveWhatCanBeRead) {
    Bytes block = CommentBlock({"TITLE=Kept", "ARTIST=Lost"});
    block.resize(block.size() - 3);  // the last comment runs past the end
    EXPECT_EQ(ParseVorbisComments(block).Title, "Kept");
    // "ARTIST=Lost" announces 11 bytes and only 8 are left, so the comment is dropped whole and
    // not read as "L".
    EXPECT_EQ(ParseVorbisComments(block).Artist, "");
    Bytes huge = Comment("vendor");
    AppendLE32(huge, 0xFFFFFFFF);  // a count far beyond what is there
    AppendLE32(huge, 0xFFFFFFF0);  // a length far beyond what is there
    // The length field ends at byte 18. In 32 bits 18 + 0xFFFFFFF0 wraps round to 2, so a bounds
    // check that adds the two would let this length pass.
    EXPECT_EQ(ParseVorbisComments(huge).Title, "");
    EXPECT_EQ(ParseVorbisComments({}).Title, "");
}

class SndFileTagFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "sox", kPython}) {
            // A skip in SetUp keeps the test body from running, so a machine without the tools
            // reports a skip and not a failure.
            if (!ToolAvailable(tool))
                GTEST_SKIP() << tool << " is not installed";
        }
        WriteFileBytes(Source(), MakePcmWav(2, 44100, 16, 4410));
    }
    std::string Source() const { return dir_.File("source.wav"); }
    TempDir dir_;
};

// What ffmpeg writes as Vorbis comments (FLAC, Ogg Vorbis, Opus) and as a
// leading ID3v2 tag (MP3) is read back.
TEST_F(SndFileTagFiles, FfmpegsTagsOfEveryKindAreRead) {
    for (const char* name : {"a.flac", "a.ogg", "a.opus", "a.mp3"}) {
        const std::string path = dir_.File(name);
        // ffmpeg picks the container from the extension of the path. The snowman has no place in
        // ISO-8859-1, so the title comes back whole only if it is written and read as Unicode.
        Tool({"ffmpeg", "-v", "error", "-y", "-i", Source(), "-metadata", "title=Tïtle ☃",
              "-metadata", "artist=Ärtist", "-metadata", "album=Album", "-metadata", "date=2004",
              "-metadata", "track=5", "-metadata", "genre=Rock", path});
        const TInputTags tags = ReadSndFileTags(path);
        EXPECT_EQ(tags.Title, "Tïtle ☃") << name;
        EXPECT_EQ(tags.Artist, "Ärtist") << name;
        EXPECT_EQ(tags.Album, "Album") << name;
        EXPECT_EQ(tags.Year, "2004") << name;
        EXPECT_EQ(tags.Track, "5") << name;
        EXPECT_EQ(tags.Genre, "Rock") << name;
    }
}

// AIFF: NAME, AUTH and ANNO first, then the ID3 chunk for what they leave.
TEST_F(SndFileTagFiles, AiffTextChunksComeBeforeItsId3Chunk) {
    const std::string aiff = dir_.File("a.aiff");
    Tool({"sox", Source(), aiff});
    const std::string id3File = dir_.File("tag.id3");
    // The file starts empty, so after mutagen's save it holds the tag alone and can serve as the
    // body of a chunk.
    WriteFileBytes(id3File, {});
    // The title competes with the NAME chunk below, while album, genre and track appear in the ID3
    // tag only. Encoding 3 is UTF-8, which the umlaut in the album puts to use.
    Tool({kPython, "-c",
          "import sys\n"
          "from mutagen.id3 import ID3, TIT2, TALB, TCON, TRCK\n"
          "t = ID3()\n"
          "t.add(TIT2(encoding=3, text='Id3 title'))\n"
          "t.add(TALB(encoding=3, text='Id3 älbum'))\n"
          "t.add(TCON(encoding=3, text='Folk'))\n"
          "t.add(TRCK(encoding=3, text='9'))\n"
          "t.save(sys.argv[1])\n",
          id3File});
    Bytes file = ReadFileBytes(aiff);
    // Appends an IFF chunk: a four-byte id, the size as 32 bits with the high byte first, the
    // body, and a zero byte after an odd body. The size leaves that pad byte out: "Chunk title" is
    // stored as size 11 followed by 12 bytes.
    const auto chunk = [&file](const std::string& id, const Bytes& body) {
        file.insert(file.end(), id.begin(), id.end());
        const auto size = static_cast<std::uint32_t>(body.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            file.push_back(static_cast<std::uint8_t>(size >> shift));
        file.insert(file.end(), body.begin(), body.end());
        if (body.size() % 2 != 0)
            file.push_back(0);
    };
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    chunk("NAME", text("Chunk title"));
    chunk("AUTH", text("Chunk author"));
    chunk("ANNO", text("A note"));
    chunk("ID3 ", ReadFileBytes(id3File));
    // The FORM size counts what follows its own 8-byte header. It must be written anew, high byte
    // first, because the value from sox ends before the appended chunks.
    const auto formSize = static_cast<std::uint32_t>(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(formSize >> (24 - 8 * i));
    WriteFileBytes(aiff, file);
    const TInputTags tags = ReadSndFileTags(aiff);
    EXPECT_EQ(tags.Title, "Chunk title");
    EXPECT_EQ(tags.Artist, "Chunk author");
    EXPECT_EQ(tags.Comment, "A note");
    EXPECT_EQ(tags.Album, "Id3 älbum");
    EXPECT_EQ(tags.Genre, "Folk");
    EXPECT_EQ(tags.Track, "9");
}

TEST_F(SndFileTagFiles, FileWithoutTagsOrThatCannotBeOpenedGivesNothing) {
    const std::string caf = dir_.File("a.caf");
    Tool({"sox", Source(), caf});
    EXPECT_EQ(ReadSndFileTags(caf).Title, "");
    // A file that cannot be opened gives empty tags and no exception, which would fail the test
    // here.
    EXPECT_EQ(ReadSndFileTags(dir_.File("missing.flac")).Title, "");
}

}  // namespace
