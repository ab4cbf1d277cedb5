// The driver in-process: the command line split once, the two-character
// options read into the driver's options, the checks giving back their line
// and exit code, and the runs that need no start-up.
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/RondelCmd.h"
#include "cmd/myutility.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"
#include "os/FileSystem.h"

namespace {

TCommandLine CommandLineOf(std::vector<std::string> parameters) {
    parameters.insert(parameters.begin(), "RondelCmd");
    return TCommandLine(parameters, "RondelCmd ...");
}

TEST(CommandLineValue, SplitsLongOptionsFromPlainParametersOnce) {
    const TCommandLine line =
        CommandLineOf({"--vbr=2", "in.wav", "-b96", "--", "--joint", " -T x", "-Ofirst.mp3"});
    EXPECT_EQ(line.LongOptions(), std::vector<std::string>{"--vbr=2"});
    EXPECT_EQ(line.PlainCount(), 5);
    EXPECT_EQ(line.Plain(0), "RondelCmd");
    EXPECT_EQ(line.Plain(1), "in.wav");
    EXPECT_EQ(line.Plain(3), "--joint");
    EXPECT_EQ(line.Plain(6), "");
    EXPECT_EQ(line.Plain(-1), "");
    EXPECT_EQ(line.OptionValue("-B"), "96");
    EXPECT_EQ(line.OptionValue("-o"), "first.mp3");
    // " -T x" holds the option but does not begin with it.
    EXPECT_TRUE(line.HasOption("-t"));
    EXPECT_EQ(line.OptionValue("-T"), std::nullopt);
    EXPECT_TRUE(line.HasOption("-j"));
    EXPECT_EQ(line.WholeLine(), "RondelCmd ...");
}

TEST(CommandLineValue, NoArgumentsAtAll) {
    const TCommandLine line({}, "");
    EXPECT_EQ(line.PlainCount(), 0);
    EXPECT_EQ(line.Plain(0), "");
    EXPECT_FALSE(line.HasOption("-B"));
    EXPECT_EQ(line.OptionValue("-B"), std::nullopt);
}

TEST(ScanCommandLine, FirstParameterBeginningWithAnOptionWinsAndOthersKeepTheirDefault) {
    TDriverOptions options = DefaultOptions();
    ScanCommandLine(CommandLineOf({"/music/my-beats-and-tracks/a.wav", "-t", "-TLater", "-a",
                                   "-y1999", "-Y2000", "-Oa.mp3"}),
                    options);
    EXPECT_EQ(options.InputFile, "/music/my-beats-and-tracks/a.wav");
    EXPECT_EQ(options.OutFile, "a.mp3");
    EXPECT_EQ(options.BitRateText, "128");  // "-b" only inside the path
    EXPECT_EQ(options.TitleText, "");
    EXPECT_TRUE(options.TitleGiven);
    EXPECT_EQ(options.ArtistText, "");
    EXPECT_TRUE(options.ArtistGiven);
    EXPECT_EQ(options.AlbumText, "");
    EXPECT_FALSE(options.AlbumGiven);
    EXPECT_EQ(options.YearText, "1999");
    EXPECT_TRUE(options.YearGiven);
}

struct CheckCase {
    std::vector<std::string> parameters;  // "$IN" the input, "$DIR" the folder
    std::optional<ExitCode> code;         // none: every check passes
};

TEST(FirstFailedCheck, GivesTheFirstFailureInTheFixedOrder) {
    TempDir dir;
    const std::string input = dir.File("in.wav");
    WriteFileBytes(input, MakePcmWav(1, 8000, 16, 8));
    const std::string folder = dir.Path() + kPathDelimiter;
    const CheckCase cases[] = {
        {{"$IN", "-O$DIRa.mp3"}, std::nullopt},
        {{"$IN", "-O$DIRa.mp3", "-B100"}, std::nullopt},  // a warning, not a failure
        {{"-", "-O$DIRa.mp3"}, std::nullopt},
        {{"missing.wav", "-O$DIRa.wav", "-B"}, kExitOutputNameError},
        {{"missing.wav", "-B", "-Oa.MP3"}, kExitInputMissing},
        {{"$IN", "-B", "-Oa.MP3"}, kExitBitRateEmpty},
        {{"$IN", "-Ox.MP3"}, kExitFormatError},
        {{"$IN"}, kExitOutFileEmpty},
        {{"$IN", "-Oa.mp3"}, kExitOutputPathMissing},
    };
    for (const CheckCase& c : cases) {
        std::vector<std::string> parameters;
        for (std::string p : c.parameters) {
            if (p == "$IN")
                p = input;
            if (const auto at = p.find("$DIR"); at != std::string::npos)
                p.replace(at, 4, folder);
            parameters.push_back(p);
        }
        TDriverOptions options = DefaultOptions();
        ScanCommandLine(CommandLineOf(parameters), options);
        const auto failure = FirstFailedCheck(options);
        ASSERT_EQ(failure.has_value(), c.code.has_value()) << parameters.back();
        if (failure) {
            EXPECT_EQ(failure->Code, *c.code) << failure->Line;
        }
    }
    TDriverOptions options = DefaultOptions();
    ScanCommandLine(CommandLineOf({input, "-O" + folder + "nowhere" + kPathDelimiter + "a.mp3"}),
                    options);
    const auto failure = FirstFailedCheck(options);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Line, "Output path does not be found: " + options.OutFile);
}

#ifndef _WIN32
// --help, --version and a refused long option end before start-up: the run
// leaves the home folder, where the store would be made, as empty as it was.
TEST(LinuxOnlyDriverRun, HelpVersionAndBadLongOptionsWriteNoFile) {
    TempDir home;
    const std::vector<std::vector<std::string>> runs = {
        {"--help"}, {"--version"}, {"in.wav", "--nope"}, {"--vbr=x", "in.wav"}};
    for (const auto& parameters : runs) {
        const ProcessResult result = RunRondelCmd(parameters, home.Path());
        EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 2) << parameters.front();
        EXPECT_TRUE(std::filesystem::is_empty(home.Path())) << parameters.front();
    }
    // The check that the store is still made where start-up runs.
    EXPECT_EQ(RunRondelCmd({}, home.Path()).exitCode, 1);
    EXPECT_FALSE(std::filesystem::is_empty(home.Path()));
}

// The driver runs in-process too; a refused long option is reported and its
// code comes back to the caller instead of ending the process.
TEST(LinuxOnlyDriverRun, RefusedLongOptionGivesItsCodeBack) {
    ::testing::internal::CaptureStdout();
    const int code = RunRondelCmd(CommandLineOf({"in.wav", "--nope"}));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, kExitBadLongOption);
    EXPECT_EQ(out, "Unknown option: --nope. Please run RondelCmd to get help.\n");
}
#endif

}  // namespace
