// The file stream on every platform: creating empties the file, and the
// access of the mode holds.
#include <gtest/gtest.h>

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

}  // namespace
