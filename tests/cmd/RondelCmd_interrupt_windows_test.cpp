// Ctrl+C in the middle of a conversion on Windows: the run's temporary file
// goes with it, the output is not made, and the run ends with the status of
// a process ended by Ctrl+C, never with 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "helpers/TestSupport.h"

namespace {

// Z:\... as the build names the probe.
std::string WindowsName(std::string path) {
    if (!path.empty() && path.front() == '/')
        path = "Z:" + path;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

constexpr unsigned long kControlCExit = 0xC000013Aul;

TEST(InterruptedRun, CtrlCRemovesTheTemporaryFileAndEndsWithTheControlCStatus) {
    TempDir dir;
    const std::string folder = dir.File("out");
    std::filesystem::create_directory(NativePath(folder));
    const ProcessResult probe = RunProcess(
        {WindowsName(INTERRUPT_PROBE_PATH), RondelCmdPath(), folder, dir.File("result.txt")});
    ASSERT_EQ(probe.exitCode, 0) << probe.out << probe.err;
    const Bytes result = ReadFileBytes(dir.File("result.txt"));
    EXPECT_EQ(std::string(result.begin(), result.end()),
              "exit " + std::to_string(kControlCExit) + "\nleft \n");
    EXPECT_TRUE(std::filesystem::is_empty(NativePath(folder)));
}

}  // namespace
