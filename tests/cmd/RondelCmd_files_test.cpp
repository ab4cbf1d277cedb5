// What a run does to the user's files when its output is its input or its
// input cannot be converted, on both platforms: the input and an MP3
// already at the output path stay byte for byte as they were, no temporary
// file is left behind, and the console says what happened. Every case goes
// through the built program; RondelCmd_files_posix_test.cpp has the cases
// that need Linux.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"
#include "os/Console.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr char kDelimiter = '\\';
#else
constexpr char kDelimiter = '/';
#endif

// The names in the folder, hidden files included.
std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The last line of standard output, without its line end.
std::string LastLine(std::string out) {
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    const std::size_t start = out.find_last_of('\n');
    return start == std::string::npos ? out : out.substr(start + 1);
}

class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(Out(""));
        fs::create_directories(In(""));
    }

    std::string Out(const std::string& name) const { return dir_.File("out") + kDelimiter + name; }
    std::string In(const std::string& name) const { return dir_.File("in") + kDelimiter + name; }
    std::string Home() const { return dir_.File("home"); }

    ProcessResult Convert(const std::string& input, const std::string& output,
                          RunOptions options = {}) {
        return RunRondelCmd({input, "-O" + output}, Home(), std::move(options));
    }

    // A good MP3 at the output path, made by the program itself.
    Bytes PutGoodMp3(const std::string& output) {
        WriteFileBytes(In("good.wav"), MakeSweepWav(2, 44100, 44100));
        const auto result = Convert(In("good.wav"), output);
        EXPECT_EQ(result.exitCode, 0) << result.out;
        return ReadFileBytes(output);
    }

    TempDir dir_;
};

// ---------------------------------------------------------------------------
// The output is the input

struct SameFileCase {
    const char* name;
    // Makes the output's spelling of the input file in.mp3 in the folder.
    std::string (*spell)(const std::string& folder);
};

void PrintTo(const SameFileCase& c, std::ostream* os) {
    *os << c.name;
}

class SameFileTest : public FilesTest, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFileTest, IsRefusedAndTouchesNothing) {
    // A WAV named like an MP3: the output checks all pass for it.
    const std::string folder = Out("");
    const Bytes wav = MakeSweepWav(2, 44100, 4410);
    WriteFileBytes(Out("in.mp3"), wav);
    const std::string output = GetParam().spell(folder);
    const auto before = Listing(folder);
    RunOptions options;
    options.workingDir = folder;
    const auto result = Convert("in.mp3", output, options);
    EXPECT_EQ(result.exitCode, 99);
    EXPECT_EQ(LastLine(result.out), "Unexpected error: The output file is the input file.");
    EXPECT_EQ(ReadFileBytes(Out("in.mp3")), wav);
    EXPECT_EQ(Listing(folder), before);
}

std::vector<SameFileCase> SameFileCases() {
    std::vector<SameFileCase> cases{
        {"Relative",
         [](const std::string&) { return "." + std::string(1, kDelimiter) + "in.mp3"; }},
        {"Absolute", [](const std::string& f) { return f + "in.mp3"; }},
        {"HardLink",
         [](const std::string& f) {
             fs::create_hard_link(f + "in.mp3", f + "hard.mp3");
             return f + "hard.mp3";
         }},
    };
#ifndef _WIN32
    // Making a link on Windows takes a privilege that users do not have.
    cases.push_back({"Symlink", [](const std::string& f) {
                         fs::create_symlink("in.mp3", f + "link.mp3");
                         return std::string("./link.mp3");
                     }});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Spellings, SameFileTest, ::testing::ValuesIn(SameFileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard input ("-") redirected from the output file is the input as well.
class StandardInputTest : public FilesTest {};

TEST_F(StandardInputTest, RedirectedFromTheOutputIsRefused) {
    const Bytes good = PutGoodMp3(Out("song.mp3"));
    const auto before = Listing(Out(""));
    RunOptions options;
    options.workingDir = Out("");
    options.stdinFile = Out("song.mp3");
    const auto result =
        RunRondelCmd({"-", "-O." + std::string(1, kDelimiter) + "song.mp3"}, Home(), options);
    EXPECT_EQ(result.exitCode, 99);
    EXPECT_EQ(LastLine(result.out), "Unexpected error: The output file is the input file.");
    EXPECT_EQ(ReadFileBytes(Out("song.mp3")), good);
    EXPECT_EQ(Listing(Out("")), before);
}

// ---------------------------------------------------------------------------
// Failing inputs over a good MP3

struct FailingInput {
    const char* name;
    Bytes bytes;
};

void PrintTo(const FailingInput& c, std::ostream* os) {
    *os << c.name;
}

Bytes WavWithFormatTag(std::uint16_t tag, std::uint16_t bits) {
    WavFormat format;
    format.formatTag = tag;
    format.bitsPerSample = bits;
    format.blockAlign = static_cast<std::uint16_t>(2 * bits / 8);
    format.avgBytesPerSec = 44100u * format.blockAlign;
    return WavBuilder().Format(format).Data(Bytes(44100, 0x55)).Build();
}

std::vector<FailingInput> FailingInputs() {
    const Bytes pcm = MakeSweepWav(2, 44100, 4410);
    return {
        {"UnknownFormatTag", WavWithFormatTag(0x1234, 16)},
        {"Gsm", WavWithFormatTag(0x31, 0)},
        {"Empty", {}},
        {"CutInTheHeader", Bytes(pcm.begin(), pcm.begin() + 30)},
        {"NotAWav", Bytes(1000, 'x')},
        {"ThreeChannels", MakePcmWav(3, 44100, 16, 4410)},
        {"SixChannels", MakePcmWav(6, 44100, 16, 4410)},
    };
}

class FailingInputTest : public FilesTest, public ::testing::WithParamInterface<FailingInput> {};

// Exact messages are the input's concern; here only the outcome counts.
TEST_P(FailingInputTest, LeavesTheEarlierMp3AsItWas) {
    const Bytes good = PutGoodMp3(Out("a.mp3"));
    const auto before = Listing(Out(""));
    WriteFileBytes(In("bad.wav"), GetParam().bytes);
    const auto result = Convert(In("bad.wav"), Out("a.mp3"));
    EXPECT_EQ(result.exitCode, 99);
    EXPECT_EQ(LastLine(result.out).rfind("Unexpected error: ", 0), 0u) << result.out;
    EXPECT_EQ(ReadFileBytes(In("bad.wav")), GetParam().bytes);
    EXPECT_EQ(ReadFileBytes(Out("a.mp3")), good);
    EXPECT_EQ(Listing(Out("")), before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FailingInputTest, ::testing::ValuesIn(FailingInputs()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
