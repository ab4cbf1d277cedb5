// The long options on the command line: taken out before the two-character
// options are looked for, refused with exit code 2 when unknown or given a
// value they do not take, and --help and --version.
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/myutility.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"
#include "os/CommandLine.h"
#include "os/Console.h"
#include "os/FileSystem.h"

namespace {

class LongOptionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        input_ = dir_.File("in.wav");
        WriteFileBytes(input_, MakePcmWav(2, 44100, 16, 4410));
        std::filesystem::create_directory(dir_.File("home"));
    }
    // "$IN" stands for the input file, "$OUT" for an output file beside it.
    std::vector<std::string> Expand(const std::vector<std::string>& parameters) const {
        std::vector<std::string> expanded;
        for (const std::string& p : parameters) {
            if (p == "$IN")
                expanded.push_back(input_);
            else if (p == "-O$OUT")
                expanded.push_back("-O" + dir_.File("a.mp3"));
            else
                expanded.push_back(p);
        }
        return expanded;
    }
    ProcessResult Run(const std::vector<std::string>& parameters) {
        RunOptions options;
        options.workingDir = dir_.Path();
        return RunRondelCmd(parameters, dir_.File("home"), options);
    }
    std::string CommandLine(const std::vector<std::string>& parameters) const {
        std::vector<std::string> argv{RondelCmdPath()};
        argv.insert(argv.end(), parameters.begin(), parameters.end());
        return "Command: " + ExpectedCommandLine(argv) + "\n";
    }

    TempDir dir_;
    std::string input_;
};

struct RefusedCase {
    std::vector<std::string> parameters;
    std::string line;
};

// A bad long option ends the run before anything else is printed, wherever
// it stands and however many other parameters there are.
TEST_F(LongOptionTest, BadLongOptionsEndWithExitCodeTwo) {
    const std::string help = " Please run RondelCmd to get help.\n";
    const RefusedCase cases[] = {
        {{"$IN", "-O$OUT", "--xyz"}, "Unknown option: --xyz." + help},
        {{"--xyz=3", "$IN", "-O$OUT"}, "Unknown option: --xyz." + help},
        // A long option is never read as a two-character one.
        {{"$IN", "-O$OUT", "--B96"}, "Unknown option: --B96." + help},
        {{"$IN", "-O$OUT", "--GAPLESS"}, "Unknown option: --GAPLESS." + help},
        {{"$IN", "-O$OUT", "--vbr=10"}, "Option --vbr needs a number from 0 to 9." + help},
        {{"$IN", "-O$OUT", "--vbr="}, "Option --vbr needs a number from 0 to 9." + help},
        {{"$IN", "-O$OUT", "--vbr=x"}, "Option --vbr needs a number from 0 to 9." + help},
        {{"$IN", "-O$OUT", "--vbr"}, "Option --vbr needs a number from 0 to 9." + help},
        {{"$IN", "-O$OUT", "--vbr=-1"}, "Option --vbr needs a number from 0 to 9." + help},
        {{"$IN", "-O$OUT", "--gapless=1"}, "Option --gapless takes no value." + help},
        // The first bad one is reported, and before the parameter count.
        {{"--vbr=q", "--nope", "a", "b", "c", "d", "e", "f", "g", "h"},
         "Option --vbr needs a number from 0 to 9." + help},
    };
    for (const RefusedCase& c : cases) {
        const auto result = Run(Expand(c.parameters));
        EXPECT_EQ(result.exitCode, 2) << c.line;
        EXPECT_EQ(result.out, Lines(c.line));
        EXPECT_EQ(result.err, "");
    }
}

// Long options do not count toward the seven parameters and may stand first;
// the command line echoed is the whole one.
TEST_F(LongOptionTest, LongOptionsStandAnywhereAndDoNotCount) {
    const std::vector<std::string> parameters =
        Expand({"--joint", "$IN", "-O$OUT", "-B96", "-TT", "-AA", "-LL", "--gapless", "-Y1999",
                "--quiet"});
    const auto result = Run(parameters);
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(result.out, Lines(CommandLine(parameters) +
                                "Set the bit rate to: 96\nSet Title to: T\nSet Artist to: A\n"
                                "Set Album to: L\nSet Year to: 1999\nSave to: " +
                                dir_.File("a.mp3") + " [Success]\n"));
    EXPECT_EQ(result.err, "");
}

TEST_F(LongOptionTest, OnlyLongOptionsIsNoParameterAtAll) {
    const auto result = Run({"--joint"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out.rfind("Tamrak Rondel Command Line Usage:", 0), 0u);
}

// After a lone "--" every parameter is a plain one, so a file whose name
// begins with two minus signs can be given.
TEST_F(LongOptionTest, DoubleDashEndsTheLongOptions) {
    const std::vector<std::string> parameters = Expand({"--", "--in.wav", "-O$OUT"});
    const auto result = Run(parameters);
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.out,
              Lines(CommandLine(parameters) + "Input Wav File does not found: --in.wav\n"));
}

TEST_F(LongOptionTest, HelpAndVersion) {
    const auto help = Run(Expand({"$IN", "--help", "-O$OUT"}));
    EXPECT_EQ(help.exitCode, 0);
    const std::string text = help.out;
    EXPECT_EQ(text.rfind("Tamrak Rondel Command Line Usage:", 0), 0u);
    std::string expectedTail = Lines("\nLong options:\n");
    for (const std::string& line : LongOptionHelpLines())
        expectedTail += line + std::string(kLineEnd);
    ASSERT_GE(text.size(), expectedTail.size());
    EXPECT_EQ(text.substr(text.size() - expectedTail.size()), expectedTail);
    for (const char* option :
         {"--gapless:", "--joint:", "--vbr=N:", "--id3v2:", "--copy-tags:", "--quiet:"})
        EXPECT_NE(text.find(std::string(kLineEnd) + option), std::string::npos) << option;
    EXPECT_FALSE(FileExists(dir_.File("a.mp3")));

    const auto version = Run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, Lines("RondelCmd " RONDEL_VERSION "\n"));
}

void SetParameters(std::vector<std::string> parameters) {
    parameters.insert(parameters.begin(), "RondelCmd");
    std::vector<const char*> argv;
    for (const auto& p : parameters) argv.push_back(p.c_str());
    InitCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(LongOptionScan, ReadsTheTableAndLeavesThePlainParameters) {
    SetParameters({"--vbr=0", "in.wav", "--copy-tags", "-Oa.mp3", "--", "--id3v2", "--joint"});
    TLongOptionScan scan = ScanLongOptions();
    EXPECT_EQ(scan.Error, "");
    EXPECT_EQ(scan.Options.VbrQuality, std::uint8_t{0});
    EXPECT_TRUE(scan.Options.CopyTags);
    EXPECT_FALSE(scan.Options.Id3v2);
    EXPECT_FALSE(scan.Options.Joint);
    EXPECT_EQ(OptionParamCount(), 4);
    EXPECT_EQ(OptionParamStr(1), "in.wav");
    EXPECT_EQ(OptionParamStr(3), "--id3v2");
    EXPECT_EQ(OptionParamStr(5), "");
    EXPECT_EQ(GetOptionValue("-O"), "a.mp3");
    EXPECT_TRUE(HasOption("-j"));  // inside the plain "--joint"

    SetParameters({"in.wav", "--vbr=9", "--gapless", "--quiet", "--id3v2", "--joint"});
    scan = ScanLongOptions();
    EXPECT_EQ(scan.Options.VbrQuality, std::uint8_t{9});
    EXPECT_TRUE(scan.Options.Gapless && scan.Options.Quiet && scan.Options.Id3v2 &&
                scan.Options.Joint);
    EXPECT_EQ(OptionParamCount(), 1);
    EXPECT_FALSE(HasOption("-q"));
}

}  // namespace
