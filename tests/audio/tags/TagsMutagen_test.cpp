// Interoperability of the tag kinds with mutagen, an independent tag library:
// ID3v2 tags mutagen writes are read by ReadFromFile, and ID3v2 tags and
// ID3v1 blocks that WriteToFile writes are read by mutagen.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "audio/tags/AuTags.h"
#include "audio/tags/TagFiles.h"
#include "helpers/TestSupport.h"
#include "os/CodePage.h"
#include "os/FileSystem.h"

namespace {

// Writes an ID3v2 tag with mutagen in front of the file's content.
// argv: file, major version (3 or 4), then a JSON list of
// [frame id, encoding, text].
constexpr const char* kWriteScript = R"(
import json, sys
from mutagen.id3 import ID3, Frames, WXXX, COMM
path, version, frames = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3])
tags = ID3()
for frame_id, encoding, text in frames:
    if frame_id == 'WXXX':
        tags.add(WXXX(encoding=encoding, desc='', url=text))
    elif frame_id == 'COMM':
        tags.add(COMM(encoding=encoding, lang='eng', desc='', text=[text]))
    else:
        tags.add(Frames[frame_id](encoding=encoding, text=[text]))
tags.save(path, v2_version=version, v1=0)
)";

// Prints the tag of the file as mutagen reads it, frames untranslated:
// "version 2.x.y" (1.1 for an ID3v1 block), "size <tag length>", then per frame
// "<id> <encoding> <hex of the UTF-8 text>" (the link for WXXX).
constexpr const char* kReadScript = R"(
import sys
from mutagen.id3 import ID3
tags = ID3(sys.argv[1], translate=False)
print('version ' + '.'.join(str(part) for part in tags.version))
print('size %d' % tags.size)
for frame in tags.values():
    text = frame.url if frame.FrameID in ('WXXX', 'WXX') else frame.text[0]
    print('%s %d %s' % (frame.FrameID, int(frame.encoding), str(text).encode('utf-8').hex()))
)";

// Prefers the system interpreter by its full path, so that another python3 earlier on the search
// path, which may lack mutagen, isn't picked up. Elsewhere the search path decides.
std::string Python() {
    return FileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// A JSON string literal of UTF-16 text, every unit escaped.
std::string JsonString(std::u16string_view text) {
    std::string json = "\"";
    for (const char16_t unit : text) {
        // Six characters and the closing zero need seven bytes, so eight are enough for any 16-bit
        // unit.
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
        json += escape;
    }
    return json + "\"";
}

// One frame as the read script printed it, its text already turned back from hex to UTF-8. An
// encoding of -1 means that no number was read.
struct MutagenFrame {
    int encoding = -1;
    std::string utf8Text;
};

// The parsed output of the read script. The map finds a frame by identifier, while the order list
// keeps the sequence of the lines and would show an identifier that came twice. A size of -1 means
// the script printed none.
struct MutagenTag {
    std::string version;
    std::int64_t size = -1;
    std::map<std::string, MutagenFrame> frames;
    std::vector<std::string> order;
};

class TagsMutagen : public ::testing::Test {
  protected:
    // Runs before each test. Without mutagen the test fails rather than being skipped, and the
    // fatal assertion in SetUp keeps the test body from running. The scripts are written to the
    // temporary directory because RunProcess starts them by path.
    void SetUp() override {
        const ProcessResult probe = RunProcess({Python(), "-c", "import mutagen"});
        ASSERT_EQ(probe.exitCode, 0) << "mutagen (Debian python3-mutagen) is needed: " << probe.err;
        WriteFileText(dir_.File("write.py"), kWriteScript);
        WriteFileText(dir_.File("read.py"), kReadScript);
    }

    struct Frame {
        std::string id;
        int encoding;
        std::u16string text;
    };

    // Builds the JSON list the write script expects and runs the script on the file, which must
    // already hold the content the tag goes in front of. Identifiers are inserted unescaped, so
    // they must be plain letters and digits.
    void MutagenWrite(const std::string& path, int version, const std::vector<Frame>& frames) {
        std::string json = "[";
        for (const Frame& f : frames) {
            // Only the opening bracket is there before the first frame, so a length above 1 means
            // that a comma is due.
            if (json.size() > 1)
                json += ",";
            json +=
                "[\"" + f.id + "\"," + std::to_string(f.encoding) + "," + JsonString(f.text) + "]";
        }
        json += "]";
        const ProcessResult result =
            RunProcess({Python(), dir_.File("write.py"), path, std::to_string(version), json});
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    // Runs the read script and parses what it prints. A failed run is reported with EXPECT, since
    // googletest allows the fatal ASSERT only in functions that return void. The caller then gets
    // whatever was parsed, possibly a tag with an empty version and no frames.
    MutagenTag MutagenRead(const std::string& path) {
        const ProcessResult result = RunProcess({Python(), dir_.File("read.py"), path});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        MutagenTag tag;
        std::istringstream lines(result.out);
        std::string first;
        while (lines >> first) {
            if (first == "version") {
                lines >> tag.version;
            } else if (first == "size") {
                lines >> tag.size;
            } else {
                MutagenFrame frame;
                lines >> frame.encoding;
                std::string hex;
                // The rest of the line is taken whole, because the hex of an empty text is empty
                // too. Reading it with >> would skip the line end and swallow the identifier of
                // the next frame.
                std::getline(lines, hex);
                if (!hex.empty() && hex.front() == ' ')
                    hex.erase(0, 1);
                // Two digits make one byte, so "c3a9" gives the bytes C3 A9. A single character
                // left at the end is ignored, and the subtraction can't wrap because i never
                // passes the size.
                for (std::size_t i = 0; hex.size() - i >= 2; i += 2)
                    frame.utf8Text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
                // A repeated identifier overwrites the earlier frame here but adds a second entry
                // to the order list.
                tag.frames[first] = frame;
                tag.order.push_back(first);
            }
        }
        return tag;
    }

    TempDir dir_;
};

// The content behind the tag. The write test expects these bytes back unchanged.
const Bytes kAudio{0xFF, 0xFB, 0x90, 0x00, 'a', 'u', 'd', 'i', 'o', 0x00, 0x01, 0xFF};

// Frames of the identifier table with one text for the free-text frames;
// track, year and link are ASCII.
std::vector<std::pair<std::string, std::u16string>> TableTexts(const std::u16string& text) {
    // Eleven entries, a number the write test relies on. The prefixes make the free texts differ,
    // so a value delivered under the wrong identifier is noticed.
    return {{"TALB", u"Album " + text},
            {"TPE1", u"Artist " + text},
            {"TCON", u"Genre " + text},
            {"TIT2", u"Title " + text},
            {"TRCK", u"3/12"},
            {"TYER", u"1999"},
            {"TCOM", u"Composer " + text},
            {"TENC", u"Encoder " + text},
            {"TCOP", u"Copyright " + text},
            {"TLAN", u"eng"},
            {"WXXX", u"http://example.org/"}};
}

TEST_F(TagsMutagen, TagsWrittenByMutagenAreRead) {
    const std::u16string latin1Text = u"Caf\u00e9 No\u00ebl";
    const std::u16string unicodeText =
        u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac \u20ac \U0001F3B5";
    struct Case {
        int version;
        int encoding;
        std::u16string text;
    };
    // Encoding 0 is ISO-8859-1, 1 is UTF-16 with a byte-order mark and 3 is UTF-8. UTF-8 is paired
    // with version 4 only, as ID3v2.3 doesn't define it.
    const std::vector<Case> cases{{.version = 3, .encoding = 0, .text = latin1Text},
                                  {.version = 3, .encoding = 1, .text = unicodeText},
                                  {.version = 4, .encoding = 0, .text = latin1Text},
                                  {.version = 4, .encoding = 1, .text = unicodeText},
                                  {.version = 4, .encoding = 3, .text = unicodeText}};
    for (const Case& c : cases) {
        SCOPED_TRACE("version 2." + std::to_string(c.version) + " encoding " +
                     std::to_string(c.encoding));
        const std::string path = dir_.File("mutagen.mp3");
        // Each round starts again from the bare content, so no tag of the previous round is left
        // in the file.
        WriteFileBytes(path, kAudio);
        std::vector<Frame> frames;
        for (const auto& [id, text] : TableTexts(c.text)) frames.push_back({id, c.encoding, text});
        // The frames added from here on are not in the table. The table frames must still come
        // through with them in the same tag.
        frames.push_back({"COMM", c.encoding, u"comments are not read"});
        frames.push_back({"TXXX", c.encoding, u"no table frame"});
        if (c.version == 4)
            frames.push_back({"TOLY", 2, u"big-endian UTF-16 is not read"});
        MutagenWrite(path, c.version, frames);
        // Mutagen reads its own tag back to confirm the version and to supply the tag length that
        // the file position is compared with below.
        const MutagenTag written = MutagenRead(path);
        ASSERT_EQ(written.version, "2." + std::to_string(c.version) + ".0");

        TFileHandle file(FileOpenReadOnly(path));
        TId3v2Tags tags;
        ASSERT_TRUE(tags.ReadFromFile(file.Get()));
        EXPECT_TRUE(tags.LongIds());
        // ReadFromFile leaves the file at the first byte after the tag, where the audio begins.
        EXPECT_EQ(FilePosition(file.Get()), written.size);
        for (const auto& [id, text] : TableTexts(c.text)) {
            // The wide getter gives the same text whether the value is held as a byte string or a
            // wide one.
            EXPECT_EQ(tags.GetAsWideString(id), text) << id;
            // Latin-1 text arrives as a byte string, Unicode text as a wide one;
            // a link is ISO-8859-1 whatever the frame's encoding.
            const bool byteString = c.encoding == 0 || id == "WXXX";
            EXPECT_EQ(tags.GetValue(id).IsByteString(), byteString) << id;
        }
        EXPECT_TRUE(tags.GetValue("COMM").IsNull());
        EXPECT_EQ(tags.Title(), u"Title " + c.text);
        EXPECT_EQ(tags.Year(), "1999");
    }
}

TEST_F(TagsMutagen, Version22TagsAreRead) {
    // mutagen does not write version 2.2, so the tag is built here and mutagen
    // confirms that it reads the same frames.
    const std::u16string wide = u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac \U0001F3B5";
    const std::vector<TagBytes> frames{
        Id3v2Frame(2, "TT2", TextBody(0, ToBytes("Caf\xe9"))),
        Id3v2Frame(2, "TP1", TextBody(1, Concat(Utf16Le(wide, true), {0, 0}))),
        Id3v2Frame(2, "TAL", TextBody(1, Utf16Le(u"Album", false))),
        Id3v2Frame(2, "TYE", TextBody(0, ToBytes("1999"))),
        Id3v2Frame(2, "TRK", TextBody(0, ToBytes("4"))),
    };
    const TagBytes tag = Id3v2Tag(2, 0, frames, 32);
    const std::string path = dir_.File("v22.mp3");
    WriteFileBytes(path, Bytes(Concat(tag, TagBytes(kAudio.begin(), kAudio.end()))));
    const MutagenTag seen = MutagenRead(path);
    ASSERT_EQ(seen.version, "2.2.0");
    // mutagen names the frames of version 2.2 by their later identifiers.
    ASSERT_EQ(seen.order, (std::vector<std::string>{"TIT2", "TPE1", "TALB", "TYER", "TRCK"}));
    EXPECT_EQ(seen.frames.at("TIT2").utf8Text, "Caf\xc3\xa9");
    EXPECT_EQ(seen.frames.at("TPE1").utf8Text, WideToUtf8(wide));
    EXPECT_EQ(seen.frames.at("TALB").utf8Text, "Album");
    EXPECT_EQ(seen.frames.at("TYER").utf8Text, "1999");

    TFileHandle file(FileOpenReadOnly(path));
    TId3v2Tags tags;
    ASSERT_TRUE(tags.ReadFromFile(file.Get()));
    // Version 2.2 has identifiers of three characters, where the later versions have four.
    EXPECT_FALSE(tags.LongIds());
    EXPECT_EQ(FilePosition(file.Get()), seen.size);
    EXPECT_EQ(tags.Title(), u"Caf\u00e9");
    // The ISO-8859-1 byte E9 has become the UTF-8 pair C3 A9: byte strings are stored in the
    // system encoding, not as they stood in the file.
    EXPECT_EQ(tags.GetValue("TT2"), TVariant("Caf\xc3\xa9"));
    EXPECT_EQ(tags.Artist(), wide);
    EXPECT_EQ(tags.Album(), u"Album");  // UTF-16 without a byte-order mark: little-endian
    EXPECT_EQ(tags.Year(), "1999");
    EXPECT_EQ(tags.Track(), "4");
    // Values stay under the identifier found in the file, so the long name finds nothing here
    // although Title() above finds the TT2 frame.
    EXPECT_TRUE(tags.GetValue("TIT2").IsNull());
}

TEST_F(TagsMutagen, TagsWrittenByWriteToFileAreReadByMutagen) {
    const std::u16string unicodeText =
        u"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac \u20ac \U0001F3B5";
    const std::u16string latin1Text = u"Caf\u00e9 \u20ac";  // the euro sign has no ISO-8859-1 form
    // The flag goes to WriteToFile and selects how wide values are written: as UTF-8 when true, as
    // ISO-8859-1 when false.
    for (const bool unicode : {true, false}) {
        SCOPED_TRACE(unicode ? "unicode" : "ISO-8859-1");
        const std::u16string text = unicode ? unicodeText : latin1Text;
        TId3v2Tags tags;
        for (const auto& [id, value] : TableTexts(text)) {
            if (id == "TRCK" || id == "TYER")
                tags.SetValue(id, TVariant(WideToSystem(value)));  // as the properties store them
            else
                tags.SetValue(id, TVariant(value));
        }
        // Sets a comment only to show that it isn't written: the check for COMM below expects no
        // such frame.
        tags.SetComment(u"never written");
        const std::string path = dir_.File("ours.mp3");
        WriteFileBytes(path, kAudio);
        TFileHandle file(FileOpenReadWrite(path));
        ASSERT_TRUE(tags.WriteToFile(file.Get(), unicode));
        // The file held only the audio before, so its growth is the length of the whole tag.
        // Mutagen must report the same size.
        const std::int64_t tagLength = FileGetSize(file.Get()) - std::int64_t(kAudio.size());
        file.Reset();

        const MutagenTag seen = MutagenRead(path);
        EXPECT_EQ(seen.version, "2.4.0");
        EXPECT_EQ(seen.size, tagLength);
        EXPECT_EQ(seen.frames.count("COMM"), 0u);
        // One frame for each entry of TableTexts, so nothing was added, dropped or written twice.
        EXPECT_EQ(seen.order.size(), 11u);
        for (const auto& [id, value] : TableTexts(text)) {
            ASSERT_EQ(seen.frames.count(id), 1u) << id;
            const MutagenFrame& frame = seen.frames.at(id);
            // Track and year were stored as byte strings and the link is ISO-8859-1 by definition,
            // so these three keep encoding 0 even in the Unicode round.
            const bool wide = unicode && id != "TRCK" && id != "TYER" && id != "WXXX";
            EXPECT_EQ(frame.encoding, wide ? 3 : 0) << id;
            // Text outside the UTF-8 case is sent through ISO-8859-1 and back, so the expectation
            // holds the same replacement for the euro sign that the written frame should have.
            // ASCII values pass through unchanged.
            const std::string expected =
                wide ? WideToUtf8(value) : Latin1ToSystem(SystemToLatin1(WideToSystem(value)));
            EXPECT_EQ(frame.utf8Text, expected) << id;
        }
        // The content after the tag is the old content, byte for byte.
        const Bytes all = ReadFileBytes(path);
        EXPECT_EQ(Bytes(all.begin() + tagLength, all.end()), kAudio);
    }
}

TEST_F(TagsMutagen, Id3v1BlocksAreReadByMutagen) {
    TId3v1Tags tags;
    // UTF-8 bytes for an accented word and a euro sign. The block holds ISO-8859-1, so the accent
    // survives and the euro sign is read back as a question mark.
    tags.SetTitle("Caf\xc3\xa9 \xe2\x82\xac");
    tags.SetArtist("Artist");
    tags.SetAlbum("Album");
    tags.SetYear(1999);
    tags.SetTrack(5);
    tags.SetComment("Comment");
    tags.SetGenre("rock");
    const std::string path = dir_.File("v1.mp3");
    WriteFileBytes(path, kAudio);
    TFileHandle file(FileOpenReadWrite(path));
    ASSERT_TRUE(tags.WriteToFile(file.Get(), false));
    file.Reset();

    const MutagenTag seen = MutagenRead(path);
    ASSERT_EQ(seen.version, "1.1");
    EXPECT_EQ(seen.frames.at("TIT2").utf8Text, "Caf\xc3\xa9 ?");
    EXPECT_EQ(seen.frames.at("TPE1").utf8Text, "Artist");
    EXPECT_EQ(seen.frames.at("TALB").utf8Text, "Album");
    // Mutagen presents the fields of the block as ID3v2.4 frames, which is why the year appears as
    // TDRC and not as TYER.
    EXPECT_EQ(seen.frames.at("TDRC").utf8Text, "1999");
    EXPECT_EQ(seen.frames.at("TRCK").utf8Text, "5");
    EXPECT_EQ(seen.frames.at("TCON").utf8Text, "17");  // mutagen keeps the id as text
}

}  // namespace
