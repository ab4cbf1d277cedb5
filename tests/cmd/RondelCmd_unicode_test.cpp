// Names and tags in any script: the file the user typed is the file that is
// read and written, character for character, never a look-alike; typed tags
// keep every character; '/' separates folders wherever the system takes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>

#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"

namespace {

#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

// The names in the folder, in UTF-8.
std::set<std::string> FolderNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(NativePath(folder))) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace(name.begin(), name.end());
    }
    return names;
}

// The last line of the program's standard output, with its line end.
std::string LastLine(const std::string& out) {
    if (out.size() < 2)
        return out;
    const auto start = out.rfind('\n', out.size() - 2);
    return start == std::string::npos ? out : out.substr(start + 1);
}

bool Contains(const Bytes& bytes, const std::string& text) {
    const Bytes wanted(text.begin(), text.end());
    return std::search(bytes.begin(), bytes.end(), wanted.begin(), wanted.end()) != bytes.end();
}

struct ScriptCase {
    const char* script;
    const char* stem;  // UTF-8
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.script;
}

class UnicodeNames : public ::testing::TestWithParam<ScriptCase> {
  protected:
    void SetUp() override { std::filesystem::create_directory(NativePath(dir_.File("home"))); }
    ProcessResult Run(const std::vector<std::string>& parameters, RunOptions options = {}) {
        return RunRondelCmd(parameters, dir_.File("home"), options);
    }
    TempDir dir_;
};

TEST_P(UnicodeNames, ConvertToExactlyTheTypedName) {
    const std::string stem = GetParam().stem;
    const std::string input = dir_.File(stem + ".wav");
    const std::string output = dir_.File(stem + ".mp3");
    WriteFileBytes(input, MakeSweepWav(2, 44100, 22050));
    const ProcessResult result = Run({input, "-O" + output, "-T" + stem, "-A" + stem});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(FolderNames(dir_.Path()),
              (std::set<std::string>{"home", stem + ".wav", stem + ".mp3"}));
    EXPECT_EQ(LastLine(result.out), RedirectedText("Save to: " + output + " [Success]") + kLineEnd);
    // The text is no ISO-8859-1: an ID3v2 tag in front holds it in UTF-8.
    const Bytes mp3 = ReadFileBytes(output);
    ASSERT_GT(mp3.size(), 10u);
    EXPECT_EQ(std::string(mp3.begin(), mp3.begin() + 3), "ID3");
    EXPECT_TRUE(Contains(Bytes(mp3.begin(), mp3.begin() + 256), stem));
}

INSTANTIATE_TEST_SUITE_P(Scripts, UnicodeNames,
                         ::testing::Values(ScriptCase{"Greek", "\xce\xa9mega"},
                                           ScriptCase{"Chinese", "\xe4\xb8\xad\xe6\x96\x87"},
                                           ScriptCase{"Emoji", "song\xf0\x9f\x8e\xb5"},
                                           ScriptCase{"Cyrillic",
                                                      "\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f"}),
                         [](const auto& info) { return std::string(info.param.script); });

class NamesAsTyped : public UnicodeNames {};

// Beside Omega.wav and Omega.mp3, a conversion of Ωmega.wav to Ωmega.mp3
// reads and writes those two and leaves the look-alikes as they were.
TEST_F(NamesAsTyped, ALookAlikeIsNeverTaken) {
    const std::string omega = "\xce\xa9mega";
    const Bytes lookAlikeWav = MakeSweepWav(1, 22050, 22050);
    const Bytes lookAlikeMp3{'k', 'e', 'e', 'p'};
    WriteFileBytes(dir_.File("Omega.wav"), lookAlikeWav);
    WriteFileBytes(dir_.File("Omega.mp3"), lookAlikeMp3);
    const Bytes wav = MakeSweepWav(2, 44100, 44100);
    WriteFileBytes(dir_.File(omega + ".wav"), wav);
    WriteFileBytes(dir_.File("plain.wav"), wav);

    const ProcessResult result =
        Run({dir_.File(omega + ".wav"), "-O" + dir_.File(omega + ".mp3"), "-TT"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(ReadFileBytes(dir_.File("Omega.mp3")), lookAlikeMp3);
    EXPECT_EQ(ReadFileBytes(dir_.File("Omega.wav")), lookAlikeWav);
    // What was written is the conversion of Ωmega.wav.
    ASSERT_EQ(Run({dir_.File("plain.wav"), "-O" + dir_.File("plain.mp3"), "-TT"}).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(dir_.File(omega + ".mp3")), ReadFileBytes(dir_.File("plain.mp3")));
}

// The title and artist typed keep every character in the ID3v2 tag; the echo
// lines show them as the output shows any text.
TEST_F(NamesAsTyped, TypedTagsKeepEveryCharacter) {
    const std::string title = "Caf\xc3\xa9 \xe2\x80\x94 \xce\xa9mega";  // Café — Ωmega
    const std::string artist = "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x8e\xb5 M\xc3\xbcller";
    WriteFileBytes(dir_.File("in.wav"), MakeSweepWav(2, 44100, 22050));
    const ProcessResult result =
        Run({dir_.File("in.wav"), "-O" + dir_.File("out.mp3"), "-T" + title, "-A" + artist});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find(RedirectedText("Set Title to: " + title) + kLineEnd),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(RedirectedText("Set Artist to: " + artist) + kLineEnd),
              std::string::npos)
        << result.out;
    const Bytes mp3 = ReadFileBytes(dir_.File("out.mp3"));
    const Bytes front(mp3.begin(), mp3.begin() + std::min<std::size_t>(mp3.size(), 512));
    EXPECT_TRUE(Contains(front, title));
    EXPECT_TRUE(Contains(front, artist));
}

// "./out.mp3" and "sub/out.mp3" name files in the working folder and below
// it, with '/' as the separator on every platform.
TEST_F(NamesAsTyped, SlashSeparatesFolders) {
    std::filesystem::create_directory(NativePath(dir_.File("sub")));
    WriteFileBytes(dir_.File("in.wav"), MakeSweepWav(2, 44100, 22050));
    RunOptions inFolder;
    inFolder.workingDir = dir_.Path();
    for (const std::string output : {"./out.mp3", "sub/out.mp3"}) {
        const ProcessResult result = Run({"./in.wav", "-O" + output}, inFolder);
        EXPECT_EQ(result.exitCode, 0) << output << "\n" << result.out << result.err;
        EXPECT_EQ(LastLine(result.out), "Save to: " + output + " [Success]" + kLineEnd);
    }
    EXPECT_TRUE(std::filesystem::exists(NativePath(dir_.File("out.mp3"))));
    EXPECT_TRUE(std::filesystem::exists(NativePath(dir_.File("sub") + "/out.mp3")));
}

}  // namespace
