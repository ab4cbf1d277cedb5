/*
 * Checks the memory stream and the stream over a system file handle, which share one interface for
 * reading, writing, seeking and sizing. Read may return fewer bytes than asked and gives 0 at the
 * end, while ReadBuffer and CopyFrom raise an error when they fall short. The handle stream leaves
 * its handle open, so the tests close it after the stream is gone. Files are read back separately
 * to confirm what reached the disk.
 */
#include "runtime/Streams.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "helpers/TestSupport.h"
#include "runtime/Exception.h"

namespace {

TEST(MemoryStream, WriteReadSeekAndSize) {
    TMemoryStream stream;
    const std::string text = "hello world";
    stream.WriteBuffer(text.data(), static_cast<std::int32_t>(text.size()));
    EXPECT_EQ(stream.Size(), 11);
    EXPECT_EQ(stream.Position(), 11);
    // Five back from the end of 11 bytes is position 6, the "w".
    EXPECT_EQ(stream.Seek(-5, TSeekOrigin::soEnd), 6);
    std::array<char, 8> buffer{};
    // Only 11 - 6 = 5 of the 8 bytes asked for are left.
    EXPECT_EQ(stream.Read(buffer.data(), 8), 5);
    EXPECT_EQ(std::string(buffer.data(), 5), "world");
    EXPECT_EQ(stream.Read(buffer.data(), 8), 0);
    EXPECT_EQ(stream.Seek(-1, TSeekOrigin::soBeginning), -1);  // refused
    EXPECT_EQ(stream.Position(), 11);
    // ReadBuffer takes all or raises, whereas Read at the same place returned 0.
    EXPECT_THROW(stream.ReadBuffer(buffer.data(), 1), EStreamError);
}

TEST(MemoryStream, WritePastTheEndFillsWithZeros) {
    TMemoryStream stream;
    // The position may lie past the end. The following write fills the gap, so one byte at
    // position 4 gives a size of 5.
    stream.SetPosition(4);
    const std::uint8_t byte = 0xAB;
    stream.WriteBuffer(&byte, 1);
    ASSERT_EQ(stream.Size(), 5);
    EXPECT_EQ(std::memcmp(stream.Memory(), "\0\0\0\0\xAB", 5), 0);
    stream.SetSize(2);
    // The position stood at 5 and is pulled back to the new end.
    EXPECT_EQ(stream.Position(), 2);
    EXPECT_THROW(stream.SetSize(-1), EStreamError);
    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
}

TEST(MemoryStream, CopySaveAndLoad) {
    TMemoryStream source;
    const std::string text = "0123456789";
    source.WriteBuffer(text.data(), 10);
    TMemoryStream dest;
    // A count of 0 means the whole source from its start, although its position stands at the end
    // after the write.
    EXPECT_EQ(dest.CopyFrom(source, 0), 10);  // whole source
    source.SetPosition(2);
    // A nonzero count copies from the current position: three bytes from 2 are "234", appended to
    // the ten already there.
    EXPECT_EQ(dest.CopyFrom(source, 3), 3);
    ASSERT_EQ(dest.Size(), 13);
    EXPECT_EQ(std::memcmp(dest.Memory(), "0123456789234", 13), 0);
    source.SetPosition(8);
    // From position 8 only two bytes remain, fewer than the five demanded.
    EXPECT_THROW(dest.CopyFrom(source, 5), EStreamError);

    TempDir dir;
    const std::string file = dir.File("saved.bin");
    dest.SaveToFile(file);
    EXPECT_EQ(static_cast<std::int64_t>(ReadFileBytes(file).size()), dest.Size());
    TMemoryStream loaded;
    loaded.LoadFromFile(file);
    ASSERT_EQ(loaded.Size(), dest.Size());
    EXPECT_EQ(std::memcmp(loaded.Memory(), dest.Memory(), static_cast<size_t>(dest.Size())), 0);
    EXPECT_THROW(loaded.LoadFromFile(dir.File("missing")), EFOpenError);
    // Saving does not create missing folders, and it fails with a different exception type than
    // loading.
    EXPECT_THROW(loaded.SaveToFile(dir.File("no/such/dir")), EFCreateError);
}

TEST(HandleStream, ReadsWritesSeeksAndSizesAFile) {
    TempDir dir;
    const std::string file = dir.File("data.bin");
    const TFileOpenResult created = FileCreateHandle(file);
    ASSERT_GE(created.handle, 0);
    {
        // The stream borrows the handle. The inner scope ends it before the handle is closed
        // below.
        THandleStream stream(created.handle);
        EXPECT_EQ(stream.Handle(), created.handle);
        stream.WriteBuffer("abcdef", 6);
        EXPECT_EQ(stream.Size(), 6);
        stream.SetPosition(1);
        std::array<char, 3> buffer{};
        stream.ReadBuffer(buffer.data(), 3);
        EXPECT_EQ(std::string(buffer.data(), 3), "bcd");
        stream.SetSize(2);
        EXPECT_EQ(stream.Size(), 2);
        // Reading three bytes from 1 had left the position at 4; SetSize moves it to the new end.
        EXPECT_EQ(stream.Position(), 2);
        EXPECT_EQ(stream.Read(buffer.data(), 3), 0);
        stream.SetPosition(0);
        stream.SetSize(4);  // grows with zero bytes and stands at the new end
        EXPECT_EQ(stream.Position(), 4);
        // Cuts the zero bytes off again, so the file ends up as "ab".
        stream.SetSize(2);
    }
    FileCloseHandle(created.handle);
    EXPECT_EQ(ReadFileBytes(file), (Bytes{'a', 'b'}));
}

// The end of the file reads as 0 bytes; a read the system refuses raises
// EReadError with the stream's own name for its source and the system's text.
TEST(HandleStream, FailedReadIsAnErrorNotTheEnd) {
    TempDir dir;
    const std::string file = dir.File("data.bin");
    WriteFileBytes(file, Bytes{'a', 'b'});
    // A handle opened for writing only makes the system refuse the read below, which provokes a
    // real error and not just an end of file.
    const TFileOpenResult writeOnly =
        FileOpenHandle(file, TFileAccess::faWrite, TFileShare::fsNone);
    ASSERT_GE(writeOnly.handle, 0);
    {
        // The source name appears in messages as it is given, so it brings its own quotation
        // marks.
        THandleStream stream(writeOnly.handle, "\"data.bin\"");
        std::array<char, 4> buffer{};
        try {
            stream.Read(buffer.data(), 4);
            ADD_FAILURE() << "no exception";
        } catch (const EReadError& error) {
            const std::string prefix = "Cannot read \"data.bin\": ";
            EXPECT_EQ(std::string(error.what()).rfind(prefix, 0), 0u) << error.what();
            EXPECT_GT(std::string(error.what()).size(), prefix.size()) << "no system text";
        }
    }
    FileCloseHandle(writeOnly.handle);
    const TFileOpenResult readable = FileOpenHandle(file, TFileAccess::faRead, TFileShare::fsRead);
    ASSERT_GE(readable.handle, 0);
    {
        THandleStream stream(readable.handle);
        EXPECT_EQ(stream.Source(), "the stream");
        std::array<char, 4> buffer{};
        // Two bytes out of four is a short read and no error; the next call reports the end with
        // 0.
        EXPECT_EQ(stream.Read(buffer.data(), 4), 2);
        EXPECT_EQ(stream.Read(buffer.data(), 4), 0);
    }
    FileCloseHandle(readable.handle);
}

TEST(HandleStream, OpenRefusesMissingFilesAndDirectories) {
    TempDir dir;
    const TFileOpenResult missing =
        FileOpenHandle(dir.File("missing"), TFileAccess::faRead, TFileShare::fsRead);
    EXPECT_EQ(missing.handle, -1);
    EXPECT_NE(missing.errorCode, 0);
    // On POSIX systems a plain open for reading succeeds on a directory, so the refusal has to be
    // made explicitly.
    const TFileOpenResult directory =
        FileOpenHandle(dir.Path(), TFileAccess::faRead, TFileShare::fsRead);
    EXPECT_EQ(directory.handle, -1);
    EXPECT_NE(directory.errorCode, 0);
}

}  // namespace
