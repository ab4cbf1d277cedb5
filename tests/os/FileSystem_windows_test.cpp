// File names on Windows: the backslash, the slash and the colon end a
// directory part.
#include <gtest/gtest.h>

#include "helpers/TestSupport.h"
#include "os/FileSystem.h"

namespace {

// The last backslash, slash or colon in a name closes its directory part, and an extension is
// looked for only after it. The separators may be mixed, and the directory part is returned as
// spelled, with its closing separator.
TEST(FileSystemWindows, BackslashSlashAndColonEndTheDirectoryPart) {
    EXPECT_EQ(ExtractFilePath("C:\\music\\a.mp3"), "C:\\music\\");
    EXPECT_EQ(ExtractFilePath("C:a.mp3"), "C:");
    EXPECT_EQ(ExtractFilePath("a.mp3"), "");
    EXPECT_EQ(ExtractFilePath("C:/music/a.mp3"), "C:/music/");
    EXPECT_EQ(ExtractFilePath("./a.mp3"), "./");
    EXPECT_EQ(ExtractFilePath("C:\\music/sub\\a.mp3"), "C:\\music/sub\\");
    // The dot belongs to the folder "music.d", so "a" has no extension.
    EXPECT_EQ(ExtractFileExt("C:/music.d/a"), "");
    EXPECT_EQ(ExtractFileExt("C:\\music\\a.MP3"), ".MP3");
    EXPECT_EQ(ExtractFileExt("C:\\music.d\\a"), "");
    // The colon ends the directory part, which leaves ".mp3" as the whole name and also as the
    // extension.
    EXPECT_EQ(ExtractFileExt("C:.mp3"), ".mp3");
    // The closing backslash comes after the dot, so nothing is left to hold an extension.
    EXPECT_EQ(ExtractFileExt("C:x.mp3\\"), "");
    EXPECT_EQ(AddTrailingBackslash("C:"), "C:\\");
}

TEST(FileSystemWindows, FilesFoldersAndTheProgramsOwnName) {
    TempDir dir;
    WriteFileText(dir.File("a.txt"), "x");
    EXPECT_TRUE(FileExists(dir.File("a.txt")));
    EXPECT_FALSE(DirectoryExists(dir.File("a.txt")));
    EXPECT_TRUE(DirectoryExists(dir.Path()));
    EXPECT_FALSE(FileExists(dir.Path()));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(DirectoryExists(""));
    const std::string exe = ExecutableFileName();
    // The expected ending has 15 characters, the backslash and the 14 of the file name.
    EXPECT_EQ(exe.substr(exe.size() - 15), "\\unit_tests.exe") << exe;
    EXPECT_TRUE(FileExists(exe));
    EXPECT_EQ(FileSizeOfNamedFile(dir.File("a.txt")), 1);
}

// Special folder 5, the current user's documents.
TEST(FileSystemWindows, TheDocumentsFolderIsTheShells) {
    const std::string documents = DocumentsFolder();
    ASSERT_FALSE(documents.empty());
    EXPECT_TRUE(DirectoryExists(documents)) << documents;
    // The folder comes without a delimiter, and GetMyDocumentsPath adds it.
    EXPECT_NE(documents.back(), '\\');
    EXPECT_EQ(GetMyDocumentsPath(), documents + "\\");
}

}  // namespace
