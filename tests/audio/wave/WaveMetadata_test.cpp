// The metadata pass over WAV files: the INFO, bext and id3 chunks, their
// order of precedence, and files that lie about their sizes.
#include "audio/wave/WaveMetadata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "audio/tags/AuTags.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"
#include "os/CodePage.h"

namespace {

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A LIST chunk body of type INFO from (identifier, text) pairs; each text gets
// its terminating zero, and odd sizes their pad byte.
Bytes InfoList(const std::vector<std::pair<std::string, std::string>>& entries) {
    Bytes body = Text("INFO");
    for (const auto& [id, text] : entries) {
        body.insert(body.end(), id.begin(), id.end());
        AppendLE32(body, static_cast<std::uint32_t>(text.size() + 1));
        body.insert(body.end(), text.begin(), text.end());
        body.push_back(0);
        if ((text.size() + 1) % 2 != 0)
            body.push_back(0);
    }
    return body;
}

Bytes Bext(const std::string& description, const std::string& originator, const std::string& date) {
    Bytes body(602, 0);
    std::copy(description.begin(), description.end(), body.begin());
    std::copy(originator.begin(), originator.end(), body.begin() + 256);
    std::copy(date.begin(), date.end(), body.begin() + 320);
    return body;
}

Bytes Id3Tag(const std::string& title, const std::string& artist, const std::string& year) {
    const TId3v2TextFrame frames[] = {{"TIT2", title}, {"TPE1", artist}, {"TYER", year}};
    return BuildId3v24TextTag(frames);
}

WavBuilder Audio() {
    WavBuilder wav;
    wav.Format(WavFormat{}).Data(Bytes(400, 0x11));
    return wav;
}

TEST(WaveMetadata, ReadsEveryInfoField) {
    const Bytes wav = Audio()
                          .Chunk("LIST", InfoList({{"INAM", "Caf\xc3\xa9 \xce\xa9"},
                                                   {"IART", "Artist"},
                                                   {"IPRD", "Album"},
                                                   {"ICRD", "2001-05-03"},
                                                   {"ICMT", "  A comment  "},
                                                   {"IGNR", "Jazz"},
                                                   {"IPRT", "7"}}))
                          .Build();
    const TWaveMetadata m = ParseWaveMetadata(wav);
    // Text comes in the system code page (UTF-8 on Linux).
    EXPECT_EQ(m.Title, WideToSystem(u"Caf\u00e9 \u03a9"));
    EXPECT_EQ(m.Artist, "Artist");
    EXPECT_EQ(m.Album, "Album");
    EXPECT_EQ(m.Year, "2001-05-03");
    EXPECT_EQ(m.Comment, "A comment");
    EXPECT_EQ(m.Genre, "Jazz");
    EXPECT_EQ(m.Track, "7");
}

// Each field from the INFO chunk when it has one, else from bext, else from
// the ID3v2 tag; the chunks may stand before or after the audio.
TEST(WaveMetadata, InfoThenBextThenId3PerField) {
    const Bytes wav = WavBuilder()
                          .Chunk("bext", Bext("Bext title", "Bext artist", "2004-05-06"))
                          .Format(WavFormat{})
                          .Data(Bytes(400, 0x11))
                          .Chunk("LIST", InfoList({{"INAM", "Info title"}}))
                          .Chunk("id3 ", Id3Tag("Id3 title", "Id3 artist", "1999"))
                          .Build();
    const TWaveMetadata m = ParseWaveMetadata(wav);
    EXPECT_EQ(m.Title, "Info title");
    EXPECT_EQ(m.Artist, "Bext artist");
    EXPECT_EQ(m.Year, "2004-05-06");
    const Bytes id3Only = Audio().Chunk("ID3 ", Id3Tag("Id3 title", "Id3 artist", "1999")).Build();
    const TWaveMetadata fromId3 = ParseWaveMetadata(id3Only);
    EXPECT_EQ(fromId3.Title, "Id3 title");
    EXPECT_EQ(fromId3.Artist, "Id3 artist");
    EXPECT_EQ(fromId3.Year, "1999");
}

struct BadCase {
    const char* name;
    Bytes wav;
    std::string title;  // what is read in spite of the damage
};

// Damaged metadata gives the fields that could be read, or none.
TEST(WaveMetadata, DamagedChunksGiveWhatCanBeRead) {
    Bytes pastEnd = InfoList({{"INAM", "Kept"}});
    pastEnd.insert(pastEnd.end(), {'I', 'A', 'R', 'T', 0xFF, 0xFF, 0, 0, 'x'});
    Bytes unterminated = Text("INFOINAM");
    AppendLE32(unterminated, 5);
    unterminated.insert(unterminated.end(), {'T', 'i', 't', 'l', 'e', 0});
    Bytes brokenTag = Id3Tag("Lost", "", "");
    brokenTag[6] = 0x7F;  // a size far past the chunk
    Bytes lyingList = Text("LIST");
    AppendLE32(lyingList, 0xFFFFFFF0);
    const Bytes lyingBody = InfoList({{"INAM", "Cut short"}});
    lyingList.insert(lyingList.end(), lyingBody.begin(), lyingBody.end());
    const BadCase cases[] = {
        {"SizePastTheEnd", Audio().Chunk("LIST", pastEnd).Build(), "Kept"},
        {"Unterminated", Audio().Chunk("LIST", unterminated).Build(), "Title"},
        {"Latin1", Audio().Chunk("LIST", InfoList({{"INAM", "Caf\xe9"}})).Build(),
         WideToSystem(u"Caf\u00e9")},
        {"BrokenId3", Audio().Chunk("id3 ", brokenTag).Build(), ""},
        {"GarbageId3", Audio().Chunk("id3 ", Text("ID3 garbage")).Build(), ""},
        {"LyingListSize", Audio().Raw(lyingList).Build(), "Cut short"},
        {"NotInfo", Audio().Chunk("LIST", Text("adtlINAM")).Build(), ""},
        {"ShortBext", Audio().Chunk("bext", Text("Short")).Build(), "Short"},
        {"NotRiff", Text("RIFX\x10\x00\x00\x00WAVE"), ""},
        {"Empty", Bytes{}, ""},
    };
    for (const BadCase& c : cases) {
        const TWaveMetadata m = ParseWaveMetadata(c.wav);
        EXPECT_EQ(m.Title, c.title) << c.name;
        for (std::size_t cut = 0; cut < c.wav.size(); cut += 7)
            ParseWaveMetadata(std::span(c.wav).first(cut));  // never past the end
    }
}

// A LIST chunk of 100 MB is not loaded: its first entries are read and the
// walk hops over the rest to the chunks behind it.
TEST(WaveMetadata, HugeChunksAreReadOnlyInPart) {
    TempDir dir;
    const std::string path = dir.File("huge.wav");
    constexpr std::uint32_t kHuge = 100 * 1024 * 1024;
    Bytes head = Text("RIFF");
    AppendLE32(head, 0);
    const Bytes info = InfoList({{"INAM", "Huge"}});
    head.insert(head.end(), {'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T'});
    AppendLE32(head, kHuge);
    head.insert(head.end(), info.begin(), info.end());
    WriteFileBytes(path, head);
    std::filesystem::resize_file(path, 20 + kHuge);  // sparse: nothing is written
    Bytes tail = Text("bext");
    AppendLE32(tail, 602);
    const Bytes bext = Bext("", "Behind it", "");
    tail.insert(tail.end(), bext.begin(), bext.end());
    std::ofstream(path, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(tail.data()),
               static_cast<std::streamsize>(tail.size()));
    const TWaveMetadata m = ReadWaveMetadata(path);
    EXPECT_EQ(m.Title, "Huge");
    EXPECT_EQ(m.Artist, "Behind it");
    EXPECT_EQ(ReadWaveMetadata(dir.File("missing.wav")).Title, "");
}

// The pass reads its chunks through the one chunk reader of the WAV input:
// an RF64 data chunk is passed over by its ds64 size, a Wave64 file's chunks
// are read as well, and a signature behind other bytes is found.
TEST(WaveMetadata, EveryContainerIsReadToItsEnd) {
    const WavBuilder chunks = WavBuilder()
                                  .Format(WavFormat{})
                                  .Data(Bytes(1000, 0))
                                  .Chunk("LIST", InfoList({{"INAM", "Behind the data"}}));
    Bytes prefixed = Text("a header of another tool");
    const Bytes riff = chunks.Build();
    prefixed.insert(prefixed.end(), riff.begin(), riff.end());
    for (const Bytes& file :
         {chunks.BuildRf64(250), chunks.BuildRf64(250, "BW64"), chunks.BuildWave64(), prefixed}) {
        EXPECT_EQ(ParseWaveMetadata(file).Title, "Behind the data");
    }
}

}  // namespace
