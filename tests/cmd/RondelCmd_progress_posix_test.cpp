// Progress on standard error: shown through a pseudo-terminal, wiped at the
// end, turned off by --quiet, and never written when standard error is not a
// terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Runs the program with standard error on a pseudo-terminal and standard
// output on a pipe; the terminal's bytes go to the file named first.
constexpr const char* kOnTerminal =
    "import os, pty, subprocess, sys\n"
    "master, slave = pty.openpty()\n"
    "child = subprocess.Popen(sys.argv[2:], stdin=subprocess.DEVNULL, stderr=slave)\n"
    "os.close(slave)\n"
    "seen = b''\n"
    "while True:\n"
    "    try:\n"
    "        data = os.read(master, 4096)\n"
    "    except OSError:\n"
    "        break\n"
    "    if not data:\n"
    "        break\n"
    "    seen += data\n"
    "open(sys.argv[1], 'wb').write(seen)\n"
    "sys.exit(child.wait())\n";

class ProgressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ToolAvailable(kPython))
            GTEST_SKIP() << "python3 missing";
        std::filesystem::create_directory(dir_.File("home"));
        WriteFileBytes(dir_.File("in.wav"), MakeSweepWav(2, 44100, 44100 * 4));
    }
    // Standard output and what the terminal received.
    std::pair<ProcessResult, std::string> RunOnTerminal(const std::vector<std::string>& extra) {
        std::vector<std::string> argv{kPython,
                                      "-c",
                                      kOnTerminal,
                                      dir_.File("terminal"),
                                      RondelCmdPath(),
                                      dir_.File("in.wav"),
                                      "-O" + dir_.File("out.mp3")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        RunOptions options;
        options.env["HOME"] = dir_.File("home");
        options.env["XDG_CONFIG_HOME"] = dir_.File("home");
        const ProcessResult result = RunProcess(argv, options);
        const Bytes terminal = ReadFileBytes(dir_.File("terminal"));
        return {result, std::string(terminal.begin(), terminal.end())};
    }

    TempDir dir_;
};

TEST_F(ProgressTest, ShownOnATerminalAndWipedAtTheEnd) {
    const auto [result, terminal] = RunOnTerminal({});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_NE(result.out.find(" [Success]\n"), std::string::npos);
    EXPECT_EQ(result.out.find('\r'), std::string::npos);  // standard output keeps its lines
    // Updates, each rewriting the line, then blanks over it and the cursor back.
    const std::regex shape(R"((\r +\d+%  \d+:\d\d  \d+\.\dx *)+\r +\r)");
    EXPECT_TRUE(std::regex_match(terminal, shape)) << terminal;
}

TEST_F(ProgressTest, QuietShowsNothing) {
    const auto [result, terminal] = RunOnTerminal({"--quiet"});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(terminal, "");
}

// Without a terminal standard error stays empty, whatever the options.
TEST_F(ProgressTest, NothingWithoutATerminal) {
    const auto result = RunRondelCmd(
        {dir_.File("in.wav"), "-O" + dir_.File("out.mp3"), "--gapless", "--joint", "--id3v2"},
        dir_.File("home"));
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(result.err, "");
}

}  // namespace
