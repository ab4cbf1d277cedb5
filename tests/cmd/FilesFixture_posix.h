// The fixture of the tests that look at what a run does to the user's files
// on Linux: a folder for inputs and one for outputs, runs of the built
// program, and the checks those tests share.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemporarySuffix = ".part";

bool FfmpegAvailable() {
    return ToolAvailable("ffmpeg");
}

// ffmpeg decodes the whole file without a complaint.
void ExpectValidMp3(const std::string& path) {
    const auto result = RunProcess({"/usr/bin/env", "ffmpeg", "-nostdin", "-v", "error", "-f",
                                    "mp3", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(result.exitCode, 0) << path;
    EXPECT_EQ(result.err, "") << path;
}

// The names in the folder, links and hidden files included.
std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string LastLine(const std::string& out) {
    const std::size_t end = out.empty() || out.back() != '\n' ? out.size() : out.size() - 1;
    const std::size_t start = out.rfind('\n', end == 0 ? 0 : end - 1);
    return out.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

// The temporary file of the run, once it holds encoded bytes: the run is
// then in the middle of its conversion.
[[maybe_unused]] bool TemporaryFileIsWritten(const std::string& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        std::error_code error;
        if (name.ends_with(kTemporarySuffix) && fs::file_size(entry.path(), error) > 0 && !error)
            return true;
    }
    return false;
}

// "TERM" for SIGTERM; "RT<n>" for a real-time signal, which has no abbreviation.
inline std::string SignalName(int signalNumber) {
    const char* name = sigabbrev_np(signalNumber);
    return name ? std::string(name) : "RT" + std::to_string(signalNumber);
}

class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!FfmpegAvailable())
            GTEST_SKIP() << "ffmpeg is missing (make deps)";
        fs::create_directories(Out(""));
        fs::create_directories(dir_.File("in"));
    }

    std::string Out(const std::string& name) const { return dir_.File("out/" + name); }
    std::string In(const std::string& name) const { return dir_.File("in/" + name); }
    std::string Home() const { return dir_.File("home"); }

    ProcessResult Convert(const std::string& input, const std::string& output,
                          std::vector<std::string> extra = {}, RunOptions options = {}) {
        std::vector<std::string> parameters{input, "-O" + output};
        parameters.insert(parameters.end(), extra.begin(), extra.end());
        return RunRondelCmd(parameters, Home(), std::move(options));
    }

    // A good MP3 at the output path, made by the program itself.
    Bytes PutGoodMp3(const std::string& output) {
        WriteFileBytes(In("good.wav"), MakeSweepWav(2, 44100, 44100));
        const auto result = Convert(In("good.wav"), output);
        EXPECT_EQ(result.exitCode, 0) << result.out;
        ExpectValidMp3(output);
        return ReadFileBytes(output);
    }

    TempDir dir_;
};

}  // namespace
