/*
 * Checks that a file is replaced as a whole or not at all. A TStagedFile creates a temporary file
 * beside its destination, the caller writes to WriteName(), and Commit() puts that file in the
 * destination's place; destruction without a commit removes it. The temporary names follow a fixed
 * pattern, by which leftovers of earlier runs are recognised and cleared. The tests compare folder
 * listings as well as contents, so a forgotten temporary file shows up.
 */
#include "os/StagedFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "helpers/TestSupport.h"
#include "os/FileSystem.h"
#include "runtime/Exception.h"

namespace {

namespace fs = std::filesystem;

// Collects bare names in a set, since directory_iterator promises no order. Names that begin with
// a dot are listed too, so staging files are seen.
std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

TEST(StagedFile, CommitPutsTheWrittenFileInPlace) {
    TempDir dir;
    const std::string destination = dir.File("a.mp3");
    WriteFileText(destination, "old");
    TStagedFile staged(destination);
    const std::string written = staged.WriteName();
    EXPECT_NE(written, destination);
    // Staging in the same folder keeps both names on one file system, where a rename can swap
    // them.
    EXPECT_EQ(ExtractFilePath(written), ExtractFilePath(destination));
    EXPECT_EQ(ReadFileBytes(written), Bytes{});  // created, empty
    WriteFileText(written, "new");
    EXPECT_EQ(ReadFileBytes(destination), Text("old"));  // untouched until the commit
    staged.Commit();
    EXPECT_EQ(ReadFileBytes(destination), Text("new"));
    EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"a.mp3"});
}

TEST(StagedFile, WithoutCommitTheDestinationStaysAndTheFileGoes) {
    TempDir dir;
    const std::string destination = dir.File("a.mp3");
    WriteFileText(destination, "old");
    {
        // The inner scope ends without a commit, as it would when an exception cuts the writing
        // short.
        TStagedFile staged(destination);
        WriteFileText(staged.WriteName(), "half");
    }
    EXPECT_EQ(ReadFileBytes(destination), Text("old"));
    EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"a.mp3"});

    // A new destination appears only with the commit.
    const std::string fresh = dir.File("b.mp3");
    {
        TStagedFile staged(fresh);
        EXPECT_FALSE(FileExists(fresh));
        // Nothing was written, so the commit puts an empty file in place.
        staged.Commit();
    }
    EXPECT_TRUE(FileExists(fresh));
}

TEST(StagedFile, TwoAtOnceHaveTheirOwnFiles) {
    TempDir dir;
    const std::string destination = dir.File("a.mp3");
    TStagedFile first(destination);
    TStagedFile second(destination);
    // With a shared name the second writer would overwrite the first one's half-written data.
    EXPECT_NE(first.WriteName(), second.WriteName());
    WriteFileText(first.WriteName(), "first");
    WriteFileText(second.WriteName(), "second");
    first.Commit();
    second.Commit();  // the last commit wins, whole
    EXPECT_EQ(ReadFileBytes(destination), Text("second"));
}

TEST(StagedFile, FailureToCreateNamesTheDestination) {
    TempDir dir;
    const std::string destination = dir.File("missing/a.mp3");
    try {
        TStagedFile staged(destination);
        FAIL() << "no error";
    } catch (const Exception& error) {
        const std::string message = error.what();
        // rfind with position 0 matches only at the start, so this tests for the prefix.
        EXPECT_EQ(message.rfind("Cannot create \"" + destination + "\": ", 0), 0u) << message;
        // The fixed text around the name takes 18 characters, 15 before it and 3 after it.
        EXPECT_GT(message.size(), destination.size() + 18);  // the system's text follows
    }
}

TEST(StagedFile, TemporaryNamesAreHiddenBesideTheTargetAndNeverRepeat) {
    const std::string name = StagingName("music/a.mp3");
    EXPECT_EQ(name.rfind("music/.a.mp3.", 0), 0u) << name;
    EXPECT_TRUE(name.ends_with(".part")) << name;
    // Between the target's name and the five characters of ".part" stand 16 that vary from call to
    // call.
    EXPECT_EQ(name.size(), std::string("music/.a.mp3.").size() + 16 + 5);
    EXPECT_NE(StagingName("music/a.mp3"), name);
    // A name too long to extend is left out rather than cut.
    const std::string longName = StagingName("m/" + std::string(240, 'x') + ".mp3");
    EXPECT_EQ(longName.size(), std::string("m/.").size() + 16 + 5) << longName;
}

TEST(StagedFile, TemporaryNamesAreKnownAgainForTheirTargetOnly) {
    const std::string name = StagingName("a.mp3");
    EXPECT_TRUE(IsStagingNameOf(name, "a.mp3"));
    EXPECT_FALSE(IsStagingNameOf(name, "b.mp3"));
    // With false the target's name is left out, so the result cannot be tied to one target and
    // matches "b.mp3" as well.
    EXPECT_TRUE(IsStagingNameOf(StagingName("a.mp3", false), "b.mp3"));
    // Each name misses the pattern in one way or another: no varying part, an X among the hex
    // digits, no leading dot, text after ".part", or 15 digits instead of 16. Such files may be
    // the user's and must not be taken for leftovers.
    for (const char* other : {".a.mp3.backup", ".a.mp3.0123456789abcdeX.part", "a.mp3.part",
                              ".a.mp3.0123456789abcdef.part.keep", ".a.mp3.0123456789abcde.part"})
        EXPECT_FALSE(IsStagingNameOf(other, "a.mp3")) << other;
}

// What a run ended without its clean-up left (SIGKILL, a power cut) goes
// when the next staged file of that target is made; a live one's file stays.
TEST(StagedFile, LinuxOnlyLeftoversGoAndALiveFileStays) {
    TempDir dir;
    const std::string destination = dir.File("a.mp3");
    const std::string leftover = StagingName(destination);
    WriteFileText(leftover, "left");
    WriteFileText(dir.File(".a.mp3.backup"), "the user's");
    // Creating the staged file does the clearing, so the leftover is gone before anything is
    // written or committed.
    TStagedFile live(destination);
    EXPECT_FALSE(FileExists(leftover));
    WriteFileText(live.WriteName(), "live");
    // This clearing meets a file whose name fits the pattern but whose owner still exists, and has
    // to leave it alone.
    TStagedFile next(destination);
    EXPECT_EQ(ReadFileBytes(live.WriteName()), Text("live"));
    EXPECT_EQ(Listing(dir.Path()).size(), 3u);  // the user's file and the two live ones
    next.Commit();
    // The second staged file was never written to, so its commit leaves an empty destination.
    EXPECT_EQ(ReadFileBytes(destination), Bytes{});
}

TEST(SameExistingFile, OneFileByTwoSpellingsAndTwoFiles) {
    TempDir dir;
    WriteFileText(dir.File("a"), "1");
    WriteFileText(dir.File("b"), "1");
    const std::string folder = ExtractFilePath(dir.File("a"));
    // The second spelling goes through "." and names the same file, so comparing the strings would
    // not be enough.
    EXPECT_TRUE(SameExistingFile(dir.File("a"), folder + "." + kPathDelimiter + "a"));
    EXPECT_FALSE(SameExistingFile(dir.File("a"), dir.File("b")));
    EXPECT_FALSE(SameExistingFile(dir.File("a"), dir.File("missing")));
    // A missing file is not the same as anything, not even when both names are equal.
    EXPECT_FALSE(SameExistingFile(dir.File("missing"), dir.File("missing")));
}

}  // namespace
