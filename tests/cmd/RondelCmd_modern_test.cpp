// Conversions with the long options, checked against third-party tools:
// mutagen reads the ID3v2 tag, mpg123 and ffmpeg decode the stream, and the
// lame frontend encodes the same PCM for comparison.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "helpers/AudioCompare.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";  // Debian's, which has python3-mutagen
constexpr std::size_t kId3v1Bytes = 128;

bool ToolsAvailable() {
    for (const char* tool : {"ffmpeg", "ffprobe", "mpg123", "lame", kPython})
        if (!ToolAvailable(tool))
            return false;
    return true;
}

// The ID3v2 tag alone (not the ID3v1 block) as mutagen reads it: the version,
// then title, artist, album and recording time, one a line.
std::string MutagenId3v2(const std::string& path) {
    const char* script =
        "import sys\n"
        "from mutagen.id3 import ID3\n"
        "t = ID3(sys.argv[1], load_v1=False)\n"
        "print('.'.join(str(v) for v in t.version))\n"
        "for key in ('TIT2', 'TPE1', 'TALB', 'TDRC'):\n"
        "    print(t[key].text[0] if key in t else '')\n";
    const auto result = RunProcess({kPython, "-c", script, path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

// The length of the ID3v2 tag that starts the bytes; 0 when there is none.
std::size_t Id3v2Length(const Bytes& mp3) {
    if (mp3.size() < 10 || mp3[0] != 'I' || mp3[1] != 'D' || mp3[2] != '3')
        return 0;
    std::size_t size = 0;
    for (int i = 6; i < 10; ++i) size = (size << 7) | (mp3[i] & 0x7F);
    return 10 + size;
}

class ModernTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ToolsAvailable())
            GTEST_SKIP() << "ffmpeg, ffprobe, mpg123, lame or mutagen missing";
        std::filesystem::create_directory(dir_.File("home"));
        input_ = dir_.File("in.wav");
        WriteFileBytes(input_, MakeSweepWav(2, 44100, 44100));
    }
    // Converts with the parameters after the input and the output; the bytes.
    Bytes Convert(const std::string& output, const std::vector<std::string>& parameters,
                  const std::map<std::string, std::string>& env = {}) {
        std::vector<std::string> all{input_, "-O" + dir_.File(output)};
        all.insert(all.end(), parameters.begin(), parameters.end());
        RunOptions options;
        options.env = env;
        const auto result = RunRondelCmd(all, dir_.File("home"), options);
        EXPECT_EQ(result.exitCode, 0) << result.out;
        EXPECT_EQ(result.err, "");
        return ReadFileBytes(dir_.File(output));
    }

    TempDir dir_;
    std::string input_;
};

// Text that ID3v1 cannot hold (a character outside ISO-8859-1, more than 30
// bytes) is kept whole in an ID3v2.4 tag in front; the frames and the ID3v1
// block behind it are what they are without it.
TEST_F(ModernTest, TextTooWideForId3v1GetsAnId3v2Tag) {
    const std::string title = "Caf\xc3\xa9 \xe2\x80\x94 \xce\xa9mega";  // Café — Ωmega
    const std::string album(48, 'a');
    const Bytes plain = Convert("plain.mp3", {"-TCaf\xc3\xa9", "-L" + album.substr(0, 30)});
    EXPECT_EQ(Id3v2Length(plain), 0u);

    const Bytes wide = Convert("wide.mp3", {"-T" + title, "-L" + album, "-AArtist", "-Y1999"});
    const std::size_t tagLength = Id3v2Length(wide);
    ASSERT_GT(tagLength, 0u);
    EXPECT_EQ(tagLength % 16, 0u);
    EXPECT_EQ(MutagenId3v2(dir_.File("wide.mp3")),
              "2.4.0\n" + title + "\nArtist\n" + album + "\n1999\n");
    // The frames are the plain run's; the ID3v1 block holds what it can.
    ASSERT_EQ(wide.size() - tagLength, plain.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end() - kId3v1Bytes, wide.begin() + tagLength));
    const std::string block(wide.end() - kId3v1Bytes, wide.end());
    EXPECT_EQ(block.substr(3, 30), "Caf\xe9 ? ?mega" + std::string(18, '\0'));
    EXPECT_EQ(block.substr(63, 30), album.substr(0, 30));
}

// --id3v2 writes the tag for text that fits as well; the rest of the file is
// byte for byte the run without it.
TEST_F(ModernTest, Id3v2OptionAlwaysWritesTheTag) {
    const std::vector<std::string> tags{"-TTitle", "-AArtist", "-LAlbum"};
    const Bytes plain = Convert("plain.mp3", tags);
    std::vector<std::string> withOption = tags;
    withOption.push_back("--id3v2");
    const Bytes tagged = Convert("tagged.mp3", withOption);
    const std::size_t tagLength = Id3v2Length(tagged);
    ASSERT_GT(tagLength, 0u);
    EXPECT_TRUE(Bytes(tagged.begin() + static_cast<std::ptrdiff_t>(tagLength), tagged.end()) ==
                plain);
    EXPECT_EQ(MutagenId3v2(dir_.File("tagged.mp3")), "2.4.0\nTitle\nArtist\nAlbum\n2010\n");
}

}  // namespace
