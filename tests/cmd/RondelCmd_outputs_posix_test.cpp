// Where the output lies in a place that others share or that refuses the
// usual way of writing it, on Linux: links and files planted by another user
// in a sticky folder, the program's own standard streams and standard input
// as the output, a run ended by SIGKILL, a file-size limit, owners, paths at
// the system's length limit, folders that refuse a new file or a rename, a
// closed standard output. Each case ends with the user's files intact (or
// the new MP3 complete in place), no temporary file left, and an exit code
// that tells what happened. The cases that act as another user or mount
// need root and skip otherwise.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <set>
#include <thread>

#include "cmd/FilesFixture_posix.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"

namespace {

// Users that exist on every Debian system and own nothing of the tests'.
constexpr uid_t kOtherUser = 65534;  // nobody
constexpr uid_t kThirdUser = 65533;

bool IsRoot() {
    return ::geteuid() == 0;
}

// Runs the shell line with the program as "$0" and the parameters as "$@".
ProcessResult RunInShell(const std::string& line, const std::vector<std::string>& parameters,
                         const std::string& home, RunOptions options = {}) {
    std::vector<std::string> argv{"/bin/sh", "-c", line, RondelCmdPath()};
    argv.insert(argv.end(), parameters.begin(), parameters.end());
    options.env.try_emplace("HOME", home);
    options.env.try_emplace("XDG_CONFIG_HOME", home + "/.config");
    return RunProcess(argv, options);
}

class OutputsTest : public FilesTest {
  protected:
    // Lets another user reach the test's folders and read its inputs.
    void OpenToOthers() {
        for (const std::string& folder : {dir_.Path(), Out(""), In("")})
            ::chmod(folder.c_str(), 0755);
        fs::create_directories(OtherHome());
        ASSERT_EQ(::chown(OtherHome().c_str(), kOtherUser, kOtherUser), 0);
    }
    std::string OtherHome() const { return dir_.File("other-home"); }

    // The program run as kOtherUser (and the groups given, else none).
    ProcessResult ConvertAsOther(const std::string& input, const std::string& output,
                                 const std::string& groups = {}) {
        RunOptions options;
        options.env["HOME"] = OtherHome();
        options.env["XDG_CONFIG_HOME"] = OtherHome() + "/.config";
        return RunProcess({"/usr/bin/setpriv", "--reuid=" + std::to_string(kOtherUser),
                           "--regid=" + std::to_string(kOtherUser),
                           groups.empty() ? "--clear-groups" : "--groups=" + groups,
                           RondelCmdPath(), input, "-O" + output},
                          options);
    }

    // What a plain run gives for the input: the bytes a run that had to take
    // another way must also give.
    Bytes Reference(const std::string& input, std::vector<std::string> extra = {}) {
        const std::string reference = dir_.File("reference.mp3");
        const auto result = Convert(input, reference, std::move(extra));
        EXPECT_EQ(result.exitCode, 0) << result.out;
        Bytes bytes = ReadFileBytes(reference);
        fs::remove(reference);
        return bytes;
    }
};

// ---------------------------------------------------------------------------
// Links and files of other users in a sticky folder that everyone may write

struct SharedFolderCase {
    const char* name;
    uid_t folderOwner;
    uid_t linkOwner;  // the link's owner; the test runs as root
    bool followed;
};

void PrintTo(const SharedFolderCase& c, std::ostream* os) {
    *os << c.name;
}

class SharedFolderLinkTest : public OutputsTest,
                             public ::testing::WithParamInterface<SharedFolderCase> {};

TEST_P(SharedFolderLinkTest, FollowsOnlyLinksOfTheUserOrTheFolderOwner) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to give the link and the folder other owners";
    const SharedFolderCase& c = GetParam();
    const std::string shared = dir_.File("shared");
    fs::create_directories(shared);
    ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
    ::chmod(shared.c_str(), 01777);
    fs::create_directories(dir_.File("victim"));
    const std::string victim = dir_.File("victim/file");
    WriteFileText(victim, "the victim's own text");
    const std::string link = shared + "/out.mp3";
    fs::create_symlink(victim, link);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    WriteFileBytes(In("a.wav"), MakeSweepWav(2, 44100, 4410));

    const auto result = Convert(In("a.wav"), link);
    if (c.followed) {
        EXPECT_EQ(result.exitCode, 0) << result.out;
        ExpectValidMp3(victim);
    } else {
        EXPECT_EQ(result.exitCode, 99);
        EXPECT_EQ(LastLine(result.out),
                  "Unexpected error: Cannot create \"" + link +
                      "\": it is another user's link in a sticky folder that everyone may "
                      "write, and such a link is not followed.");
        const Bytes text = ReadFileBytes(victim);
        EXPECT_EQ(std::string(text.begin(), text.end()), "the victim's own text");
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Listing(shared), std::set<std::string>{"out.mp3"});
    EXPECT_EQ(Listing(dir_.File("victim")), std::set<std::string>{"file"});
}

INSTANTIATE_TEST_SUITE_P(Owners, SharedFolderLinkTest,
                         ::testing::Values(SharedFolderCase{"OtherUsersLink", 0, kOtherUser, false},
                                           SharedFolderCase{"UsersOwnLink", kOtherUser, 0, true},
                                           SharedFolderCase{"FolderOwnersLink", kOtherUser,
                                                            kOtherUser, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputsTest, AnotherUsersFileInASharedStickyFolderIsNotWritten) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to give the file another owner";
    const std::string shared = dir_.File("shared");
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    const std::string planted = shared + "/out.mp3";
    WriteFileText(planted, "planted");
    ::chmod(planted.c_str(), 0666);
    ASSERT_EQ(::chown(planted.c_str(), kOtherUser, kOtherUser), 0);
    WriteFileBytes(In("a.wav"), MakeSweepWav(2, 44100, 4410));
    const auto result = Convert(In("a.wav"), planted);
    EXPECT_EQ(result.exitCode, 99);
    EXPECT_EQ(LastLine(result.out), "Unexpected error: Cannot create \"" + planted +
                                        "\": it is another user's file in a sticky folder that "
                                        "everyone may write, and such a file is not written.");
    EXPECT_EQ(ReadFileBytes(planted), Bytes({'p', 'l', 'a', 'n', 't', 'e', 'd'}));
    EXPECT_EQ(Listing(shared), std::set<std::string>{"out.mp3"});
}

// ---------------------------------------------------------------------------
// The program's own standard streams as the output

struct OwnStreamCase {
    const char* name;
    const char* linkTarget;   // what out.mp3 links to
    const char* redirection;  // of the program's standard streams, into log.txt
};

void PrintTo(const OwnStreamCase& c, std::ostream* os) {
    *os << c.name;
}

class OwnStreamTest : public OutputsTest, public ::testing::WithParamInterface<OwnStreamCase> {};

TEST_P(OwnStreamTest, IsRefusedAndTheFileBehindItKeepsItsText) {
    const OwnStreamCase& c = GetParam();
    const std::string log = Out("log.txt");
    WriteFileText(log, "earlier text\n");
    const std::string link = Out("out.mp3");
    fs::create_symlink(c.linkTarget, link);
    WriteFileBytes(In("a.wav"), MakeSweepWav(2, 44100, 4410));
    const auto result =
        RunInShell(std::string("exec \"$0\" \"$@\" ") + c.redirection + " \"" + log + "\"",
                   {In("a.wav"), "-O" + link}, Home());
    EXPECT_EQ(result.exitCode, 99);
    const Bytes text = ReadFileBytes(log);
    const std::string content(text.begin(), text.end());
    EXPECT_EQ(content.rfind("earlier text\n", 0), 0u) << content;
    const std::string refusal = "Unexpected error: Cannot create \"" + link +
                                "\": it is the program's own standard output or standard error "
                                "(--stdout writes the MP3 there).";
    EXPECT_NE((content + result.out).find(refusal), std::string::npos) << content << result.out;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Listing(Out("")), (std::set<std::string>{"log.txt", "out.mp3"}));
}

INSTANTIATE_TEST_SUITE_P(Spellings, OwnStreamTest,
                         ::testing::Values(OwnStreamCase{"DevStdoutAppended", "/dev/stdout", ">>"},
                                           OwnStreamCase{"ProcSelfFd1", "/proc/self/fd/1", ">>"},
                                           OwnStreamCase{"DevStderr", "/dev/stderr", "2>>"},
                                           OwnStreamCase{"LinkToTheLogItself", "log.txt", ">>"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Temporary files that SIGKILL left

// A temporary file of a.mp3 that holds bytes and is not one of those named.
bool NewTemporaryFileIsWritten(const std::string& folder, const std::set<std::string>& known) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        std::error_code error;
        if (name.starts_with(".a.mp3.") && name.ends_with(kTemporarySuffix) && !known.count(name) &&
            fs::file_size(entry.path(), error) > 0 && !error)
            return true;
    }
    return false;
}

TEST_F(OutputsTest, NextRunRemovesWhatSigkillLeftButNotALiveRunsFile) {
    const Bytes good = PutGoodMp3(Out("a.mp3"));
    WriteFileBytes(In("long.wav"), MakeSweepWav(2, 44100, 44100 * 300));
    WriteFileBytes(In("short.wav"), MakeSweepWav(1, 22050, 22050));
    RunOptions options;
    options.env["RONDEL_THREADS"] = "1";
    bool signalled = false;
    options.whileRunning = [&](int pid) {
        while (!ChildHasEnded(pid)) {
            if (NewTemporaryFileIsWritten(Out(""), {})) {
                signalled = ::kill(pid, SIGKILL) == 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const auto killed = Convert(In("long.wav"), Out("a.mp3"), {}, options);
    ASSERT_TRUE(signalled);
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_EQ(ReadFileBytes(Out("a.mp3")), good);
    ASSERT_EQ(Listing(Out("")).size(), 2u);  // the MP3 and the killed run's temporary file
    // Files of other names stay, whatever they look like.
    const std::set<std::string> others{".b.mp3.0123456789abcdef.part", ".a.mp3.backup",
                                       ".a.mp3.0123456789abcdeX.part"};
    for (const auto& name : others) WriteFileText(Out(name), "the user's");
    std::set<std::string> expected = others;
    expected.insert("a.mp3");

    const auto next = Convert(In("short.wav"), Out("a.mp3"));
    EXPECT_EQ(next.exitCode, 0) << next.out;
    EXPECT_EQ(Listing(Out("")), expected);

    // A run that is alive while another starts keeps its file.
    std::set<std::string> duringOther;
    ProcessResult other;
    options.whileRunning = [&](int pid) {
        while (!ChildHasEnded(pid)) {
            if (NewTemporaryFileIsWritten(Out(""), others)) {
                other = Convert(In("short.wav"), Out("a.mp3"));
                duringOther = Listing(Out(""));
                ::kill(pid, SIGTERM);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const auto live = Convert(In("long.wav"), Out("a.mp3"), {}, options);
    EXPECT_EQ(live.signal, SIGTERM);
    EXPECT_EQ(other.exitCode, 0) << other.out;
    EXPECT_EQ(duringOther.size(), expected.size() + 1);  // the live run's file
    EXPECT_EQ(Listing(Out("")), expected);
    ExpectValidMp3(Out("a.mp3"));
}

// ---------------------------------------------------------------------------
// A file-size limit with the default action of SIGXFSZ, as a shell sets it

TEST_F(OutputsTest, FileSizeLimitEndsNoRunWhoseMp3Fits) {
    // Fifteen seconds cut in stretches for several workers, whose streams
    // would open in library copies larger than the limit.
    WriteFileBytes(In("a.wav"), MakeSweepWav(2, 44100, 44100 * 15));
    const Bytes reference = Reference(In("a.wav"), {"-B48"});
    ASSERT_LT(reference.size(), 190u * 1024);
    RunOptions options;
    options.env["RONDEL_THREADS"] = "4";
    // 400 blocks of 512 bytes: 200 KiB, below the size of the library.
    const auto result = RunInShell("ulimit -f 400 && exec \"$0\" \"$@\"",
                                   {In("a.wav"), "-O" + Out("a.mp3"), "-B48"}, Home(), options);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(ReadFileBytes(Out("a.mp3")), reference);
    EXPECT_EQ(Listing(Out("")), std::set<std::string>{"a.mp3"});
}

TEST_F(OutputsTest, FileSizeLimitThatTheMp3ExceedsFailsAndKeepsTheOldOne) {
    const Bytes good = PutGoodMp3(Out("a.mp3"));
    WriteFileBytes(In("long.wav"), MakeSweepWav(2, 44100, 44100 * 10));
    const auto result = RunInShell("ulimit -f 128 && exec \"$0\" \"$@\"",
                                   {In("long.wav"), "-O" + Out("a.mp3")}, Home());
    EXPECT_EQ(result.exitCode, 99) << result.out;
    EXPECT_EQ(LastLine(result.out), "Unexpected error: File too large.");
    EXPECT_EQ(ReadFileBytes(Out("a.mp3")), good);
    EXPECT_EQ(Listing(Out("")), std::set<std::string>{"a.mp3"});
}

// ---------------------------------------------------------------------------
// Owners of a replaced file

TEST_F(OutputsTest, ReplacedFileKeepsItsOwnerAndGroupWhereTheyCanBeGiven) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to give files other owners and to act as another user";
    OpenToOthers();
    WriteFileBytes(In("a.wav"), MakeSweepWav(2, 44100, 4410));
    const auto ownerOf = [](const std::string& name) {
        struct stat info {};
        ::stat(name.c_str(), &info);
        return std::pair<uid_t, gid_t>(info.st_uid, info.st_gid);
    };
    // Root gives back owner and group.
    PutGoodMp3(Out("root.mp3"));
    ASSERT_EQ(::chown(Out("root.mp3").c_str(), kOtherUser, kThirdUser), 0);
    EXPECT_EQ(Convert(In("a.wav"), Out("root.mp3")).exitCode, 0);
    EXPECT_EQ(ownerOf(Out("root.mp3")), std::make_pair(kOtherUser, kThirdUser));

    // A user gives back a group of their own; the folder is theirs to write.
    ASSERT_EQ(::chown(Out("").c_str(), kOtherUser, kOtherUser), 0);
    PutGoodMp3(Out("group.mp3"));
    ASSERT_EQ(::chown(Out("group.mp3").c_str(), kOtherUser, kThirdUser), 0);
    auto result = ConvertAsOther(In("a.wav"), Out("group.mp3"), std::to_string(kThirdUser));
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(ownerOf(Out("group.mp3")), std::make_pair(kOtherUser, kThirdUser));

    // Another user's file, writable by the user, becomes the user's own: the
    // owner cannot be given back.
    PutGoodMp3(Out("others.mp3"));
    ::chmod(Out("others.mp3").c_str(), 0666);
    ASSERT_EQ(::chown(Out("others.mp3").c_str(), kThirdUser, kThirdUser), 0);
    result = ConvertAsOther(In("a.wav"), Out("others.mp3"));
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(ownerOf(Out("others.mp3")), std::make_pair(kOtherUser, kOtherUser));
    EXPECT_EQ(Listing(Out("")), (std::set<std::string>{"group.mp3", "others.mp3", "root.mp3"}));
}

// ---------------------------------------------------------------------------
// Paths at the system's length limit

class LongPathTest : public OutputsTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(LongPathTest, TemporaryNameDoesNotPushThePathOverTheLimit) {
    // Folders of 200 characters down to the length, then a name that fills it.
    const std::size_t length = GetParam();
    std::string folder = Out("");
    while (folder.size() + 201 + 40 < length) folder += std::string(200, 'd') + "/";
    fs::create_directories(folder);
    const std::string output = folder + std::string(length - folder.size() - 4, 'n') + ".mp3";
    ASSERT_EQ(output.size(), length);
    WriteFileBytes(In("a.wav"), MakeSweepWav(2, 44100, 4410));
    const auto result = Convert(In("a.wav"), output);
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(LastLine(result.out), "Save to: " + output + " [Success]");
    ExpectValidMp3(output);
    EXPECT_EQ(Listing(folder).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongPathTest,
                         ::testing::Values(PATH_MAX - 1 - 22, PATH_MAX - 6, PATH_MAX - 1));

// ---------------------------------------------------------------------------
// Folders that refuse a new file or the rename

struct RefusingFolder {
    const char* name;
    // Prepares Out("") and its a.mp3 (which holds an MP3 already); false
    // when the case cannot be made here.
    bool (*make)(const std::string& folder, const std::string& output);
};

void PrintTo(const RefusingFolder& c, std::ostream* os) {
    *os << c.name;
}

class RefusingFolderTest : public OutputsTest,
                           public ::testing::WithParamInterface<RefusingFolder> {};

TEST_P(RefusingFolderTest, StagesElsewhereAndWritesTheOutputInPlace) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to act as another user and to mount";
    OpenToOthers();
    WriteFileBytes(In("a.wav"), MakeSweepWav(2, 44100, 44100 * 3));
    const Bytes reference = Reference(In("a.wav"));
    PutGoodMp3(Out("a.mp3"));
    ::chmod(Out("a.mp3").c_str(), 0666);
    // Unmounts a bound output whatever the outcome; nothing where none is.
    struct TUnmount {
        std::string path;
        ~TUnmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{Out("a.mp3")};
    if (!GetParam().make(Out(""), Out("a.mp3")))
        GTEST_SKIP() << "the case cannot be made here (mount refused)";
    struct stat before {};
    ::stat(Out("a.mp3").c_str(), &before);
    const auto result = ConvertAsOther(In("a.wav"), Out("a.mp3"));
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(LastLine(result.out), "Save to: " + Out("a.mp3") + " [Success]");
    EXPECT_EQ(ReadFileBytes(Out("a.mp3")), reference);
    struct stat after {};
    ::stat(Out("a.mp3").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);  // written in place
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(Listing(Out("")), std::set<std::string>{"a.mp3"});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusingFolderTest,
    ::testing::Values(RefusingFolder{"ReadOnlyFolder",
                                     [](const std::string& folder, const std::string&) {
                                         return ::chmod(folder.c_str(), 0555) == 0;
                                     }},
                      // The folder is shared by a group; the file is root's.
                      RefusingFolder{"StickyFolderOfAGroup",
                                     [](const std::string& folder, const std::string&) {
                                         return ::chown(folder.c_str(), 0, kOtherUser) == 0 &&
                                                ::chmod(folder.c_str(), 01770) == 0;
                                     }},
                      RefusingFolder{"BindMountedOutput",
                                     [](const std::string& folder, const std::string& output) {
                                         const std::string source = folder + "../bound.mp3";
                                         fs::copy_file(output, source);
                                         ::chmod(source.c_str(), 0666);
                                         return ::chmod(folder.c_str(), 0777) == 0 &&
                                                ::mount(source.c_str(), output.c_str(), nullptr,
                                                        MS_BIND, nullptr) == 0;
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputsTest, OutputThatCannotBeWrittenEitherFailsBeforeTheConversion) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to act as another user";
    OpenToOthers();
    const Bytes good = PutGoodMp3(Out("a.mp3"));
    ::chmod(Out("a.mp3").c_str(), 0644);  // root's, not writable by the user
    ::chmod(Out("").c_str(), 0555);
    WriteFileBytes(In("a.wav"), MakeSweepWav(2, 44100, 4410));
    const auto result = ConvertAsOther(In("a.wav"), Out("a.mp3"));
    EXPECT_EQ(result.exitCode, 99);
    EXPECT_EQ(LastLine(result.out),
              "Unexpected error: Cannot create \"" + Out("a.mp3") + "\": Permission denied.");
    EXPECT_EQ(ReadFileBytes(Out("a.mp3")), good);
}

TEST_F(OutputsTest, FolderRenamedDuringTheRunKeepsItsOldMp3AndNoTemporaryFile) {
    const Bytes good = PutGoodMp3(Out("a.mp3"));
    WriteFileBytes(In("long.wav"), MakeSweepWav(2, 44100, 44100 * 60));
    const std::string moved = dir_.File("moved");
    RunOptions options;
    options.env["RONDEL_THREADS"] = "1";
    bool renamed = false;
    options.whileRunning = [&](int pid) {
        while (!ChildHasEnded(pid)) {
            if (TemporaryFileIsWritten(Out(""))) {
                renamed = ::rename(Out("").c_str(), moved.c_str()) == 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const auto result = Convert(In("long.wav"), Out("a.mp3"), {}, options);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(result.exitCode, 99);
    EXPECT_EQ(LastLine(result.out), "Unexpected error: Cannot replace \"" + Out("a.mp3") +
                                        "\": its folder was moved or removed during the "
                                        "conversion.");
    EXPECT_EQ(ReadFileBytes(moved + "/a.mp3"), good);
    EXPECT_EQ(Listing(moved), std::set<std::string>{"a.mp3"});
}

// ---------------------------------------------------------------------------
// A closed standard output

TEST_F(OutputsTest, ClosedStandardOutputDoesNotChangeTheResult) {
    WriteFileBytes(In("a.wav"), MakeSweepWav(2, 44100, 44100 * 3));
    const Bytes reference = Reference(In("a.wav"));
    PutGoodMp3(Out("a.mp3"));
    // Standard output is a pipe whose reader has gone before the first line.
    const std::string script =
        "import os, subprocess, sys\n"
        "r, w = os.pipe()\n"
        "os.close(r)\n"
        "run = subprocess.run(sys.argv[1:], stdout=w)\n"
        "print(run.returncode)\n";
    RunOptions options;
    options.env["HOME"] = Home();
    options.env["XDG_CONFIG_HOME"] = Home() + "/.config";
    const auto result = RunProcess(
        {"/usr/bin/python3", "-c", script, RondelCmdPath(), In("a.wav"), "-O" + Out("a.mp3")},
        options);
    EXPECT_EQ(result.out, "0\n") << result.err;
    EXPECT_EQ(ReadFileBytes(Out("a.mp3")), reference);
    EXPECT_EQ(Listing(Out("")), std::set<std::string>{"a.mp3"});

    // Started with standard output closed: no file opened later takes its
    // place and the console lines.
    PutGoodMp3(Out("a.mp3"));
    const auto closed =
        RunInShell("exec \"$0\" \"$@\" >&-", {In("a.wav"), "-O" + Out("a.mp3")}, Home());
    EXPECT_EQ(closed.exitCode, 0) << closed.err;
    EXPECT_EQ(ReadFileBytes(Out("a.mp3")), reference);
    EXPECT_EQ(Listing(Out("")), std::set<std::string>{"a.mp3"});
}

}  // namespace
