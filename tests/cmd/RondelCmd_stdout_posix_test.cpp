// Where --stdout makes its MP3 before it copies it to standard output, on
// Linux: a file of the run's own in the temporary folder (TMPDIR here, a
// folder of the test's), under a name no other run has. Runs at once do not
// meet, files and links that others left in the folder are neither touched
// nor in the way, and the file goes with every end of the run.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "cmd/FilesFixture_posix.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"

namespace {

// The fixed name the staged MP3 once had, which anyone could plant first.
constexpr const char* kOldStagingName = "RondelCmd-standard-output.mp3";
constexpr uid_t kOtherUser = 65534;  // nobody

class StdoutStagingTest : public FilesTest {
  protected:
    void SetUp() override {
        FilesTest::SetUp();
        if (IsSkipped())
            return;
        // Shared and sticky, as /tmp is.
        fs::create_directories(Tmp(""));
        ::chmod(Tmp("").c_str(), 01777);
        WriteFileBytes(In("short.wav"), MakeSweepWav(2, 44100, 44100));
    }

    std::string Tmp(const std::string& name) const { return dir_.File("tmp/" + name); }

    RunOptions WithTemporaryFolder(RunOptions options = {}) const {
        options.env["TMPDIR"] = Tmp("");
        options.env["HOME"] = Home();
        options.env["XDG_CONFIG_HOME"] = Home() + "/.config";
        return options;
    }

    ProcessResult ToStdout(const std::string& input, RunOptions options = {}) {
        return RunRondelCmd({input, "--stdout"}, Home(), WithTemporaryFolder(std::move(options)));
    }

    // What the run writes into a file of that name.
    Bytes Reference(const std::string& input, RunOptions options = {}) {
        const auto result = Convert(input, Out("reference.mp3"), {}, std::move(options));
        EXPECT_EQ(result.exitCode, 0) << result.out;
        return ReadFileBytes(Out("reference.mp3"));
    }

    // True when a file of the run in the temporary folder holds encoded
    // bytes: one with a name there, or one without a name (O_TMPFILE) that
    // the run holds open, which /proc shows as "<folder>/#<inode> (deleted)".
    bool StagedBytesWritten(int pid) const {
        std::error_code error;
        for (fs::directory_iterator entry(Tmp(""), error), end; !error && entry != end;
             entry.increment(error)) {
            std::error_code sizeError;
            if (fs::file_size(entry->path(), sizeError) > 0 && !sizeError)
                return true;
        }
        const std::string folder = fs::path(Tmp("")).parent_path().string() + "/";
        for (fs::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end;
             !error && entry != end; entry.increment(error)) {
            std::error_code linkError;
            std::error_code sizeError;
            const std::string target = fs::read_symlink(entry->path(), linkError).string();
            if (!linkError && target.rfind(folder, 0) == 0 &&
                fs::file_size(entry->path(), sizeError) > 0 && !sizeError)
                return true;
        }
        return false;
    }

    // Waits while the run lives until its temporary file holds encoded bytes.
    bool WaitForStagedBytes(int pid) const {
        while (!ChildHasEnded(pid)) {
            if (StagedBytesWritten(pid))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

std::string TextOf(const std::string& path) {
    const Bytes bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

Bytes StdoutBytes(const ProcessResult& result) {
    return Bytes(result.out.begin(), result.out.end());
}

// A second run while the first one writes its MP3: each gets its own file
// and its own bytes, and neither leaves anything behind.
TEST_F(StdoutStagingTest, RunsAtOnceDoNotMeet) {
    WriteFileBytes(In("long.wav"), MakeSweepWav(2, 44100, 44100 * 60));
    RunOptions options;
    options.env["RONDEL_THREADS"] = "1";
    const Bytes longReference = Reference(In("long.wav"), options);
    const Bytes shortReference = Reference(In("short.wav"));
    ProcessResult second;
    bool overlapped = false;
    options.whileRunning = [&](int pid) {
        if (!WaitForStagedBytes(pid))
            return;
        second = ToStdout(In("short.wav"));
        overlapped = !ChildHasEnded(pid);
        while (!ChildHasEnded(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    const ProcessResult first = ToStdout(In("long.wav"), options);
    ASSERT_TRUE(overlapped) << "the second run ended after the first";
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(StdoutBytes(first), longReference);
    EXPECT_EQ(StdoutBytes(second), shortReference);
    EXPECT_EQ(Listing(Tmp("")), std::set<std::string>{});
}

struct PlantedCase {
    const char* name;
    bool link;
    bool dangling;  // a link to a name that does not exist
};

void PrintTo(const PlantedCase& c, std::ostream* os) {
    *os << c.name;
}

class PlantedNameTest : public StdoutStagingTest,
                        public ::testing::WithParamInterface<PlantedCase> {};

// Whatever lies under the old fixed name (another user's file where the test
// may make one, a link to a file of the user's, a link to nowhere) stays as
// it was and does not stop the run.
TEST_P(PlantedNameTest, StaysAsItWasAndTheRunConverts) {
    const PlantedCase& planted = GetParam();
    const std::string precious = In("precious.txt");
    const std::string planting = Tmp(kOldStagingName);
    if (planted.link) {
        if (!planted.dangling) {
            WriteFileText(precious, "the user's own");
        }
        fs::create_symlink(precious, planting);
    } else {
        WriteFileText(planting, "someone else's");
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(planting.c_str(), kOtherUser, kOtherUser), 0);
        }
    }
    const Bytes reference = Reference(In("short.wav"));

    const ProcessResult result = ToStdout(In("short.wav"));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(StdoutBytes(result), reference);
    EXPECT_EQ(Listing(Tmp("")), std::set<std::string>{kOldStagingName});
    if (!planted.link) {
        EXPECT_EQ(TextOf(planting), "someone else's");
    } else {
        EXPECT_EQ(fs::read_symlink(planting).string(), precious);
        EXPECT_EQ(fs::exists(precious), !planted.dangling);
    }
    if (planted.link && !planted.dangling) {
        EXPECT_EQ(TextOf(precious), "the user's own");
    }
}

INSTANTIATE_TEST_SUITE_P(Plantings, PlantedNameTest,
                         ::testing::Values(PlantedCase{"File", false, false},
                                           PlantedCase{"LinkToAFile", true, false},
                                           PlantedCase{"DanglingLink", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run that fails after its file was made (an input the encoder cannot
// take; a reader that went away before the copy) leaves nothing.
TEST_F(StdoutStagingTest, FailedRunLeavesNothing) {
    WriteFileBytes(In("six.wav"), MakePcmWav(6, 44100, 16, 44100));
    const ProcessResult sixChannels = ToStdout(In("six.wav"));
    EXPECT_NE(sixChannels.exitCode, 0) << sixChannels.err;
    EXPECT_EQ(sixChannels.out, "");
    EXPECT_EQ(Listing(Tmp("")), std::set<std::string>{});

    const ProcessResult readerGone =
        RunProcess({"/bin/bash", "-c", "set -o pipefail; \"$0\" \"$@\" | true", RondelCmdPath(),
                    In("short.wav"), "--stdout"},
                   WithTemporaryFolder());
    EXPECT_EQ(readerGone.exitCode, 99) << readerGone.err;
    EXPECT_EQ(
        LastLine(readerGone.err).rfind("Unexpected error: Cannot write to standard output", 0), 0u)
        << readerGone.err;
    EXPECT_EQ(Listing(Tmp("")), std::set<std::string>{});
}

class EndingSignalTest : public StdoutStagingTest, public ::testing::WithParamInterface<int> {};

// A signal in the middle of the conversion takes the file along: SIGTERM
// through the interrupt removal, and even SIGKILL, which nothing can catch,
// where the file has no name.
TEST_P(EndingSignalTest, LeavesNothing) {
    const int signalNumber = GetParam();
    WriteFileBytes(In("long.wav"), MakeSweepWav(2, 44100, 44100 * 300));
    RunOptions options;
    options.env["RONDEL_THREADS"] = "1";
    bool signalled = false;
    options.whileRunning = [&](int pid) {
        if (WaitForStagedBytes(pid))
            signalled = ::kill(pid, signalNumber) == 0;
    };
    const ProcessResult result = ToStdout(In("long.wav"), options);
    ASSERT_TRUE(signalled);
    EXPECT_EQ(result.signal, signalNumber);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Listing(Tmp("")), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) { return SignalName(info.param); });

}  // namespace
