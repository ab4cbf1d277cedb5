/*
 * Exercises the handle functions, the owning handle wrapper and the mapped view on temporary and
 * in-memory files. The free functions work on a plain handle and report failure by -1 or false, so
 * the tests check return values and not exceptions. TFileHandle owns the handle passed to them,
 * and TFileMapView exposes the file's bytes for direct writing.
 */
#include "os/FileHandle.h"

#include <gtest/gtest.h>

#include "helpers/TestSupport.h"

namespace {

using ByteVector = std::vector<std::uint8_t>;

TEST(FileHandle, ReadWriteSeekAndSize) {
    TempDir dir;
    const std::string name = dir.File("f.bin");
    TFileHandle file(FileCreate(name));
    ASSERT_TRUE(file.Valid());
    const ByteVector bytes{1, 2, 3, 4, 5};
    EXPECT_EQ(FileWrite(file.Get(), bytes), 5);
    EXPECT_EQ(FilePosition(file.Get()), 5);
    EXPECT_EQ(FileGetSize(file.Get()), 5);
    // Two back from the end of five bytes is position 3, which leaves 4 and 5 to read.
    EXPECT_EQ(FileSeek(file.Get(), -2, TFileSeekOrigin::fsoEnd), 3);
    ByteVector buffer(4, 0);
    EXPECT_EQ(FileRead(file.Get(), buffer), 2);  // fewer only at the end
    EXPECT_EQ(buffer, (ByteVector{4, 5, 0, 0}));
    // Five bytes less six would land before the start, so the seek is refused.
    EXPECT_EQ(FileSeek(file.Get(), -6, TFileSeekOrigin::fsoEnd), -1);
    EXPECT_EQ(FileSeek(file.Get(), 1, TFileSeekOrigin::fsoBeginning), 1);
    EXPECT_EQ(FileSeek(file.Get(), 2, TFileSeekOrigin::fsoCurrent), 3);

    EXPECT_TRUE(FileSetSize(file.Get(), 8));
    EXPECT_EQ(FileGetSize(file.Get()), 8);
    EXPECT_EQ(FilePosition(file.Get()), 3);  // not moved
    // Shrinking to 2 drops the zeros added above as well as 3, 4 and 5.
    EXPECT_TRUE(FileSetSize(file.Get(), 2));
    file.Reset();
    EXPECT_EQ(ReadFileBytes(name), (Bytes{1, 2}));
}

TEST(FileHandle, NoFileAndFailures) {
    ByteVector buffer(1);
    EXPECT_EQ(FileRead(kNoFileHandle, buffer), -1);
    EXPECT_EQ(FileWrite(kNoFileHandle, buffer), -1);
    EXPECT_EQ(FileSeek(kNoFileHandle, 0, TFileSeekOrigin::fsoBeginning), -1);
    EXPECT_EQ(FileGetSize(kNoFileHandle), -1);
    EXPECT_FALSE(FileSetSize(kNoFileHandle, 0));
    // An invalid handle gives an invalid view, so callers must ask Valid() before they touch
    // Bytes().
    EXPECT_FALSE(TFileMapView(kNoFileHandle, 10).Valid());
    EXPECT_EQ(FileOpenReadOnly("/nonexistent/dir/file"), kNoFileHandle);

    TempDir dir;
    WriteFileBytes(dir.File("ro"), Bytes{9});
    TFileHandle readOnly(FileOpenReadOnly(dir.File("ro")));
    EXPECT_EQ(FileWrite(readOnly.Get(), buffer), -1);
    EXPECT_FALSE(FileSetSize(readOnly.Get(), 5));
    EXPECT_FALSE(TFileMapView(readOnly.Get(), 1).Valid());  // read-only files map for reading only
}

TEST(FileHandle, MappedViewWritesThroughToTheFile) {
    TFileHandle file(MemoryFileCreate());
    ASSERT_TRUE(file.Valid());
    ASSERT_TRUE(FileSetSize(file.Get(), 4));
    {
        TFileMapView view(file.Get(), 4);
        ASSERT_TRUE(view.Valid());
        ASSERT_EQ(view.Bytes().size(), 4u);
        view.Bytes()[1] = 0xAB;
        EXPECT_TRUE(view.Flush());
    }
    ByteVector content(4);
    // Writing through the view does not use the file position, so the read is given an explicit
    // start.
    FileSeek(file.Get(), 0, TFileSeekOrigin::fsoBeginning);
    EXPECT_EQ(FileRead(file.Get(), content), 4);
    EXPECT_EQ(content, (ByteVector{0, 0xAB, 0, 0}));
    // A view of zero bytes counts as invalid even on a good file.
    EXPECT_FALSE(TFileMapView(file.Get(), 0).Valid());
}

TEST(FileHandle, TheTestHookMakesMappingsFail) {
    TFileHandle file(MemoryFileCreate());
    ASSERT_TRUE(FileSetSize(file.Get(), 16));
    SetFileMappingFailsForTesting(true);
    // The result is stored so that the hook is off again before anything is checked. It belongs to
    // no handle, and left on it would reach later mappings too.
    const bool validWhileFailing = TFileMapView(file.Get(), 16).Valid();
    SetFileMappingFailsForTesting(false);
    EXPECT_FALSE(validWhileFailing);
    EXPECT_TRUE(TFileMapView(file.Get(), 16).Valid());
}

TEST(FileHandle, OwnershipMoves) {
    TFileHandle a(MemoryFileCreate());
    const int handle = a.Get();
    TFileHandle b(std::move(a));
    // The source must give up the handle, or two owners would close it.
    EXPECT_FALSE(a.Valid());
    EXPECT_EQ(b.Get(), handle);
    TFileHandle c;
    c = std::move(b);
    EXPECT_EQ(c.Get(), handle);
    // Release hands the handle back without closing it, so the test has to close it itself.
    EXPECT_EQ(c.Release(), handle);
    FileClose(handle);
}

}  // namespace
