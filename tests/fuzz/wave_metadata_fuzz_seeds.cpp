// Writes the seed inputs of the WAV metadata fuzz target into the folder given
// as the only argument: files with INFO, bext and id3 chunks in the places and
// shapes the pass meets, and the damaged forms it must survive.
#include <cstdio>
#include <filesystem>
#include <string>

#include "audio/tags/AuTags.h"
#include "helpers/WavWriter.h"

namespace {

// Copies the characters alone, without a terminating zero.
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The size field is written as given and not compared with the text, and no terminator or pad byte
// is added, so a seed can declare more bytes than it carries.
Bytes InfoEntry(const std::string& id, const std::string& text, std::uint32_t size) {
    Bytes entry = Text(id);
    AppendLE32(entry, size);
    entry.insert(entry.end(), text.begin(), text.end());
    return entry;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);
    const auto write = [&](const std::string& name, const Bytes& bytes) {
        WriteFileBytes((folder / (name + ".wav")).string(), bytes);
    };
    // Builds a new writer on each call, so the chunks one seed adds do not reach the next; they
    // are added after the 64 bytes of audio.
    const auto audio = [] {
        WavBuilder wav;
        wav.Format(WavFormat{}).Data(Bytes(64, 0));
        return wav;
    };
    const TId3v2TextFrame frames[] = {{"TIT2", "Title"}, {"TPE1", "Artist"}, {"TYER", "1999"}};
    const Bytes tag = BuildId3v24TextTag(frames);
    // The text fills only the first five bytes, so a zero ends it.
    Bytes bext(602, 0);
    for (std::size_t i = 0; i < 5; ++i) bext[i] = static_cast<std::uint8_t>("Title"[i]);

    write("info", audio()
                      .Chunk("LIST", Cat({Text("INFO"), InfoEntry("INAM", "Title", 6),
                                          InfoEntry("IART", "Art", 4), InfoEntry("ICRD", "2001", 4),
                                          InfoEntry("ITRK", "7", 2)}))
                      .Build());
    // The byte E9 stands here without a continuation byte, so this text is not valid UTF-8.
    write("info_latin1",
          audio().Chunk("LIST", Cat({Text("INFO"), InfoEntry("INAM", "Caf\xe9", 4)})).Build());
    // One byte of text follows a declared size of 0x7FFFFFFF, far past the end of the list and of
    // the file.
    write("info_past_end",
          audio().Chunk("LIST", Cat({Text("INFO"), InfoEntry("INAM", "x", 0x7FFFFFFF)})).Build());
    // Size 5 is exactly the length of the text, so no zero byte ends it.
    write("info_unterminated",
          audio().Chunk("LIST", Cat({Text("INFO"), InfoEntry("INAM", "Title", 5)})).Build());
    write("bext", audio().Chunk("bext", bext).Build());
    write("bext_short", audio().Chunk("bext", Text("Short")).Build());
    write("id3", audio().Chunk("id3 ", tag).Build());
    Bytes brokenTag = tag;
    // Bytes 6 to 9 of an ID3v2 header hold the tag size, seven bits in each; 0x7F in byte 7 counts
    // for 127 << 14 = 2080768, far more than the chunk holds.
    brokenTag[7] = 0x7F;
    write("id3_broken", audio().Chunk("ID3 ", brokenTag).Build());
    write("all_before_audio", WavBuilder()
                                  .Chunk("LIST", Cat({Text("INFO"), InfoEntry("INAM", "T", 2)}))
                                  .Chunk("bext", bext)
                                  .Chunk("id3 ", tag)
                                  .Format(WavFormat{})
                                  .Data(Bytes(64, 0))
                                  .Build());
    // The size bytes read as 0xFFFFFFF0 while only 13 bytes follow; a 32-bit sum of that size and
    // a file position of 16 or more wraps round.
    Bytes lying =
        Cat({Text("LIST"), Bytes{0xF0, 0xFF, 0xFF, 0xFF}, Text("INFO"), InfoEntry("INAM", "T", 2)});
    write("lying_list", audio().Raw(lying).Build());
    return 0;
}
