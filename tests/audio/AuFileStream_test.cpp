// The file stream on every platform: creating empties the file, and the
// access of the mode holds.
#include <gtest/gtest.h>

#include <array>

#include "audio/AuClasses.h"
#include "helpers/TestSupport.h"
#include "os/CodePage.h"

namespace {

TEST(AuFileStream, CreateEmptiesAndReadOpensExisting) {
    TempDir dir;
    const std::string path = dir.File("f.bin");
    WriteFileBytes(path, Bytes(100, 1));
    {
        TAuFileStream created(SystemToWide(path), fmCreate);
        EXPECT_EQ(created.Size(), 0);
        created.WriteBuffer("abc", 3);
    }
    {
        // Closed before the writer opens: on Windows it denies writers.
        TAuFileStream reader(SystemToWide(path), fmOpenRead | fmShareDenyWrite);
        EXPECT_EQ(reader.Size(), 3);
        EXPECT_EQ(reader.Write("x", 1), 0);  // opened for reading only
    }
    TAuFileStream writer(SystemToWide(path), fmOpenReadWrite | fmShareDenyNone);
    writer.SetPosition(3);
    writer.WriteBuffer("d", 1);
    EXPECT_EQ(ReadFileBytes(path), (Bytes{'a', 'b', 'c', 'd'}));
}

// A read the system refuses (here: a file opened for writing only) is an
// error naming the file, never the end of its data.
TEST(AuFileStream, ReadThatFailsNamesTheFile) {
    TempDir dir;
    const std::string path = dir.File("f.bin");
    WriteFileBytes(path, Bytes(100, 1));
    TAuFileStream writer(SystemToWide(path), fmOpenWrite | fmShareDenyNone);
    std::array<char, 10> buffer{};
    try {
        writer.Read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
        FAIL() << "no exception";
    } catch (const EReadError& error) {
        const std::string prefix = "Cannot read \"" + path + "\": ";
        EXPECT_EQ(std::string(error.what()).rfind(prefix, 0), 0u) << error.what();
        EXPECT_GT(std::string(error.what()).size(), prefix.size()) << "no system text";
    }
}

}  // namespace
