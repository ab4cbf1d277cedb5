// What a run does to the user's files when it does not simply succeed, in
// the cases that need Linux (signals, FIFOs, links, mounts, permission bits;
// RondelCmd_files_test.cpp has those of both platforms): the input and an
// MP3 already at the output path stay byte for byte as they were, or a
// complete new MP3 takes the output's place; no temporary file is left
// behind; and the console says what happened. Every case goes through the
// built program.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "cmd/FilesFixture_posix.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"

namespace {

TEST_F(FilesTest, FifoInputLeavesTheEarlierMp3AsItWas) {
    const Bytes good = PutGoodMp3(Out("a.mp3"));
    const auto before = Listing(Out(""));
    const std::string fifo = In("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunOptions options;
    // Feeds the FIFO once the program has opened it for reading.
    options.whileRunning = [&](int pid) {
        while (!ChildHasEnded(pid)) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                const std::string junk(5000, 'j');
                [[maybe_unused]] const auto written = ::write(fd, junk.data(), junk.size());
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const auto result = Convert(fifo, Out("a.mp3"), {}, options);
    EXPECT_EQ(result.exitCode, 99);
    EXPECT_EQ(LastLine(result.out).rfind("Unexpected error: ", 0), 0u) << result.out;
    EXPECT_EQ(ReadFileBytes(Out("a.mp3")), good);
    EXPECT_EQ(Listing(Out("")), before);
}

// ---------------------------------------------------------------------------
// A file system that cannot take the output

// A small file system of its own for the output folder: a tmpfs when the
// test may mount one (root), else nothing (the callers fall back to a
// file-size limit).
class SmallFileSystem {
  public:
    SmallFileSystem(const std::string& folder, const char* options) : folder_(folder) {
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return mounted_; }
    bool MakeReadOnly() const {
        return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    std::string folder_;
    bool mounted_ = false;
};

TEST_F(FilesTest, FullDiskLeavesTheEarlierMp3AsItWas) {
    // The earlier MP3 fits; ten seconds more do not.
    const SmallFileSystem small(Out(""), "size=160k");
    const Bytes good = PutGoodMp3(Out("a.mp3"));
    const auto before = Listing(Out(""));
    WriteFileBytes(In("long.wav"), MakeSweepWav(2, 44100, 44100 * 10));
    RunOptions options;
    if (!small.Mounted())
        options.fileSizeLimit = 64 * 1024;
    const auto result = Convert(In("long.wav"), Out("a.mp3"), {}, options);
    EXPECT_EQ(result.exitCode, 99);
    EXPECT_EQ(LastLine(result.out), small.Mounted() ? "Unexpected error: No space left on device."
                                                    : "Unexpected error: File too large.");
    EXPECT_EQ(ReadFileBytes(Out("a.mp3")), good);
    EXPECT_EQ(Listing(Out("")), before);
}

TEST_F(FilesTest, OutputThatCannotBeCreatedIsNamed) {
    const SmallFileSystem small(Out(""), "size=1m");
    if (small.Mounted()) {
        ASSERT_TRUE(small.MakeReadOnly());
    } else if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write any folder, and mounting is not allowed here";
    } else {
        ::chmod(Out("").c_str(), 0555);
    }
    WriteFileBytes(In("a.wav"), MakeSweepWav(2, 44100, 4410));
    const auto result = Convert(In("a.wav"), Out("a.mp3"));
    EXPECT_EQ(result.exitCode, 99);
    const std::string reason = small.Mounted() ? "Read-only file system" : "Permission denied";
    EXPECT_EQ(LastLine(result.out),
              "Unexpected error: Cannot create \"" + Out("a.mp3") + "\": " + reason + ".");
    EXPECT_TRUE(Listing(Out("")).empty());
}

// ---------------------------------------------------------------------------
// Interrupted runs

class InterruptTest : public FilesTest, public ::testing::WithParamInterface<int> {};

TEST_P(InterruptTest, LeavesTheEarlierMp3AsItWas) {
    const Bytes good = PutGoodMp3(Out("a.mp3"));
    const auto before = Listing(Out(""));
    // Long enough that the run is surely still converting when the signal comes.
    WriteFileBytes(In("long.wav"), MakeSweepWav(2, 44100, 44100 * 300));
    bool signalled = false;
    RunOptions options;
    options.env["RONDEL_THREADS"] = "1";
    options.whileRunning = [&](int pid) {
        while (!ChildHasEnded(pid)) {
            if (TemporaryFileIsWritten(Out(""))) {
                signalled = ::kill(pid, GetParam()) == 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const auto result = Convert(In("long.wav"), Out("a.mp3"), {}, options);
    ASSERT_TRUE(signalled) << result.out;
    EXPECT_EQ(result.signal, GetParam());
    EXPECT_EQ(result.out.find("Save to:"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(Out("a.mp3")), good);
    EXPECT_EQ(Listing(Out("")), before);
}

// Every signal whose default action ends the process: those a user sends,
// the timers', the limits', one of the real-time signals. SIGPIPE and
// SIGXFSZ come from another process here, not from a failed write.
INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                                           SIGRTMIN + 3),
                         [](const auto& info) { return SignalName(info.param); });

// ---------------------------------------------------------------------------
// Concurrent runs, links and permissions

TEST_F(FilesTest, ConcurrentRunsEachCommitACompleteFile) {
    // Eight runs that each give different bytes: their bit rates differ.
    const std::vector<std::string> bitRates{"48", "56", "64", "80", "96", "128", "192", "256"};
    WriteFileBytes(In("a.wav"), MakeSweepWav(2, 44100, 44100 * 5));
    std::set<Bytes> complete;
    for (const auto& bitRate : bitRates) {
        const auto result = Convert(In("a.wav"), Out("alone.mp3"), {"-B" + bitRate});
        ASSERT_EQ(result.exitCode, 0) << result.out;
        complete.insert(ReadFileBytes(Out("alone.mp3")));
    }
    fs::remove(Out("alone.mp3"));
    ASSERT_EQ(complete.size(), bitRates.size());

    std::vector<ProcessResult> results(bitRates.size());
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < bitRates.size(); ++i)
        runs.emplace_back(
            [&, i] { results[i] = Convert(In("a.wav"), Out("a.mp3"), {"-B" + bitRates[i]}); });
    for (auto& run : runs) run.join();
    for (const auto& result : results) {
        EXPECT_EQ(result.exitCode, 0) << result.out;
        EXPECT_EQ(LastLine(result.out), "Save to: " + Out("a.mp3") + " [Success]");
    }
    EXPECT_EQ(complete.count(ReadFileBytes(Out("a.mp3"))), 1u);
    ExpectValidMp3(Out("a.mp3"));
    EXPECT_EQ(Listing(Out("")), std::set<std::string>{"a.mp3"});
}

TEST_F(FilesTest, LinkedOutputReplacesItsTargetAndStays) {
    fs::create_directories(dir_.File("music"));
    const std::string target = dir_.File("music/song.mp3");
    const Bytes good = PutGoodMp3(target);
    fs::create_symlink(target, Out("a.mp3"));
    // A dangling link is made real, as a plain create through it would.
    fs::create_symlink("../music/new.mp3", Out("b.mp3"));
    WriteFileBytes(In("b.wav"), MakeSweepWav(1, 22050, 22050));
    for (const char* name : {"a.mp3", "b.mp3"}) {
        const auto result = Convert(In("b.wav"), Out(name));
        EXPECT_EQ(result.exitCode, 0) << result.out;
        EXPECT_TRUE(fs::is_symlink(Out(name)));
    }
    EXPECT_NE(ReadFileBytes(target), good);
    ExpectValidMp3(target);
    EXPECT_EQ(ReadFileBytes(dir_.File("music/new.mp3")), ReadFileBytes(target));
    EXPECT_EQ(Listing(dir_.File("music")), (std::set<std::string>{"new.mp3", "song.mp3"}));
    EXPECT_EQ(Listing(Out("")), (std::set<std::string>{"a.mp3", "b.mp3"}));
}

TEST_F(FilesTest, PermissionBitsAreThoseOfANewOrTheReplacedFile) {
    const mode_t umask = ::umask(0);
    ::umask(umask);
    WriteFileBytes(In("a.wav"), MakeSweepWav(2, 44100, 4410));
    ASSERT_EQ(Convert(In("a.wav"), Out("new.mp3")).exitCode, 0);
    EXPECT_EQ(fs::status(Out("new.mp3")).permissions(), static_cast<fs::perms>(0666 & ~umask));

    PutGoodMp3(Out("kept.mp3"));
    ::chmod(Out("kept.mp3").c_str(), 0640);
    ASSERT_EQ(Convert(In("a.wav"), Out("kept.mp3")).exitCode, 0);
    EXPECT_EQ(fs::status(Out("kept.mp3")).permissions(), static_cast<fs::perms>(0640));
}

// ---------------------------------------------------------------------------
// The per-user store

class StoreTest : public FilesTest {
  protected:
    std::string StoreFolder() const { return Home() + "/.config/tamrak-rondel"; }
    std::string Store() const { return StoreFolder() + "/user.reg"; }
    // A run that loads the settings, which creates their key when it is missing.
    ProcessResult Run() { return RunRondelCmd({}, Home()); }
};

constexpr const char* kOtherKey =
    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Other]\n\"A\"=\"b\"\n\n";

TEST_F(StoreTest, NewStoreIsPrivate) {
    EXPECT_EQ(Run().exitCode, 1);
    EXPECT_EQ(fs::status(Store()).permissions(), static_cast<fs::perms>(0600));
}

// Dotfile managers keep the file elsewhere and link it into place.
TEST_F(StoreTest, LinkedStoreIsUpdatedInItsOwnFolder) {
    fs::create_directories(StoreFolder());
    fs::create_directories(dir_.File("dotfiles"));
    const std::string target = dir_.File("dotfiles/user.reg");
    WriteFileText(target, kOtherKey);
    ::chmod(target.c_str(), 0640);
    fs::create_symlink(target, Store());
    EXPECT_EQ(Run().exitCode, 1);
    EXPECT_TRUE(fs::is_symlink(Store()));
    const Bytes text = ReadFileBytes(target);
    const std::string content(text.begin(), text.end());
    EXPECT_EQ(content.rfind(kOtherKey, 0), 0u) << content;
    EXPECT_NE(content.find("[HKEY_CURRENT_USER\\Software\\Tamrak\\Rondel\\Setting]"),
              std::string::npos);
    EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0640));
    EXPECT_EQ(Listing(dir_.File("dotfiles")), std::set<std::string>{"user.reg"});
}

// What an update ended by SIGKILL leaves beside the store goes with the next
// run, which only reads the store; the user's files of similar names stay.
TEST_F(StoreTest, LeftoverOfAKilledUpdateGoesWithTheNextRun) {
    EXPECT_EQ(Run().exitCode, 1);  // creates the store and its settings key
    const std::set<std::string> kept{"user.reg.backup", "user.reg.Ab12Cd.part.keep",
                                     "user.reg.Ab1.part"};
    for (const auto& name : kept) WriteFileText(StoreFolder() + "/" + name, "the user's");
    WriteFileText(StoreFolder() + "/user.reg.Ab12Cd.part", "half a store");
    const Bytes store = ReadFileBytes(Store());
    EXPECT_EQ(Run().exitCode, 1);
    std::set<std::string> expected = kept;
    expected.insert({"user.reg", "user.reg.lock"});
    EXPECT_EQ(Listing(StoreFolder()), expected);
    EXPECT_EQ(ReadFileBytes(Store()), store);
}

// A store large enough that its update takes a while, so that the signal
// falls while the temporary file is written: the store stays whole (the old
// or the new content) and the temporary file goes with the process, or with
// the next run after SIGKILL.
class StoreSignalTest : public StoreTest, public ::testing::WithParamInterface<int> {};

TEST_P(StoreSignalTest, DuringAnUpdateLeavesAWholeStoreAndNoTemporaryFile) {
    fs::create_directories(StoreFolder());
    std::string big = kOtherKey;
    big.pop_back();
    for (int i = 0; i < 200000; ++i)
        big += "\"v" + std::to_string(i) + "\"=\"" + std::string(40, 'x') + "\"\n";
    big += "\n";
    const auto temporaryFileExists = [&] {
        for (const auto& entry : fs::directory_iterator(StoreFolder())) {
            if (entry.path().filename().string().ends_with(".part"))
                return true;
        }
        return false;
    };
    // The window is short: a few tries until the signal falls inside it.
    bool hit = false;
    for (int attempt = 0; attempt < 10 && !hit; ++attempt) {
        WriteFileText(Store(), big);
        RunOptions options;
        options.whileRunning = [&](int pid) {
            while (!ChildHasEnded(pid)) {
                if (temporaryFileExists()) {
                    ::kill(pid, GetParam());
                    return;
                }
            }
        };
        const auto result = RunRondelCmd({}, Home(), options);
        hit = result.signal == GetParam();
        if (!hit)
            continue;
        const Bytes text = ReadFileBytes(Store());
        const std::string content(text.begin(), text.end());
        // The signal may have come just after the rename.
        EXPECT_TRUE(content == big ||
                    content.find("[HKEY_CURRENT_USER\\Software\\Tamrak\\Rondel\\Setting]") !=
                        std::string::npos);
        if (GetParam() == SIGKILL) {
            EXPECT_EQ(Run().exitCode, 1);
        }
        EXPECT_EQ(Listing(StoreFolder()), (std::set<std::string>{"user.reg", "user.reg.lock"}));
    }
    EXPECT_TRUE(hit) << "no signal fell inside an update";
}

INSTANTIATE_TEST_SUITE_P(Signals, StoreSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGKILL),
                         [](const auto& info) { return SignalName(info.param); });

struct BrokenStore {
    const char* name;
    // Puts the broken store in place; returns what the message says about it.
    std::string (*make)(const std::string& store, const std::string& scratch);
};

void PrintTo(const BrokenStore& c, std::ostream* os) {
    *os << c.name;
}

class BrokenStoreTest : public StoreTest, public ::testing::WithParamInterface<BrokenStore> {};

TEST_P(BrokenStoreTest, IsAnErrorNamingItAndNothingIsWritten) {
    fs::create_directories(StoreFolder());
    const std::string reason = GetParam().make(Store(), dir_.File("in"));
    const auto storeBefore = Listing(StoreFolder());
    const auto scratchBefore = Listing(dir_.File("in"));
    const auto result = Run();
    EXPECT_EQ(result.exitCode, 99);
    EXPECT_EQ(result.out, "Unexpected error: Registry file \"" + Store() + "\" " + reason + ".\n");
    // The lock file beside the store is the only thing a run may add.
    auto storeAfter = Listing(StoreFolder());
    storeAfter.erase("user.reg.lock");
    EXPECT_EQ(storeAfter, storeBefore);
    EXPECT_EQ(Listing(dir_.File("in")), scratchBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BrokenStoreTest,
    ::testing::Values(
        BrokenStore{"DanglingLink",
                    [](const std::string& store, const std::string& scratch) {
                        fs::create_symlink(scratch + "/gone.reg", store);
                        return "links to \"" + scratch + "/gone.reg\", which does not exist";
                    }},
        // Stands for a device: a link to /dev/zero was read until memory ran out.
        BrokenStore{"LinkToFifo",
                    [](const std::string& store, const std::string& scratch) {
                        ::mkfifo((scratch + "/fifo").c_str(), 0600);
                        fs::create_symlink(scratch + "/fifo", store);
                        return std::string("cannot be read: it is not a regular file");
                    }},
        BrokenStore{"LargerThan16MiB",
                    [](const std::string& store, const std::string&) {
                        WriteFileText(store, kOtherKey);
                        fs::resize_file(store, 16 * 1024 * 1024 + 1);
                        return std::string(
                            "cannot be read: it is larger than 16 MiB (16777217 bytes)");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
