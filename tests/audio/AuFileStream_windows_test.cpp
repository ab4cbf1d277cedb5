// The file stream on Windows: the access and sharing bits of the mode are the
// system's, so sharing is enforced between openers.
#include <gtest/gtest.h>

#include "audio/AuClasses.h"
#include "helpers/TestSupport.h"
#include "os/CodePage.h"
#include "os/FileSystem.h"

namespace {

constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kAccessDenied = 5;
constexpr int kSharingViolation = 32;
constexpr int kInvalidParameter = 87;

std::u16string Wide(const std::string& name) {
    return SystemToWide(name);
}

// The message of the failure to open the file, or "opened".
std::string OpenFailure(const std::string& name, std::uint16_t mode) {
    try {
        TAuFileStream stream(Wide(name), mode);
        return "opened";
    } catch (const EAuException& failure) {
        return failure.Message();
    }
}

// Creating and reading are checked on every platform (AuFileStream_test.cpp);
// here the modes that only Windows enforces.
TEST(AuFileStreamWindows, CreateEmptiesAndOpensWithTheAccessOfTheMode) {
    TempDir dir;
    const std::string path = dir.File("f.bin");
    WriteFileBytes(path, Bytes{'a', 'b', 'c'});
    {
        TAuFileStream reader(Wide(path), fmOpenRead | fmShareDenyNone);
        EXPECT_EQ(reader.Size(), 3);
        EXPECT_EQ(reader.Write("x", 1), 0);  // opened for reading only
    }
    TAuFileStream writer(Wide(path), fmOpenReadWrite | fmShareExclusive);
    writer.SetPosition(3);
    writer.WriteBuffer("d", 1);
    writer.SetSize(2);
    EXPECT_EQ(writer.Position(), 2);
    EXPECT_EQ(writer.Size(), 2);
}

TEST(AuFileStreamWindows, SharingIsEnforced) {
    TempDir dir;
    const std::string path = dir.File("f.bin");
    WriteFileBytes(path, Bytes(10, 1));
    const std::string violation = SystemErrorMessage(kSharingViolation);
    {
        TAuFileStream exclusive(Wide(path), fmOpenRead | fmShareExclusive);
        EXPECT_EQ(OpenFailure(path, fmOpenRead | fmShareDenyNone), violation);
    }
    {
        TAuFileStream denyWrite(Wide(path), fmOpenRead | fmShareDenyWrite);
        EXPECT_EQ(OpenFailure(path, fmOpenRead | fmShareDenyNone), "opened");
        EXPECT_EQ(OpenFailure(path, fmOpenReadWrite | fmShareDenyNone), violation);
    }
    {
        TAuFileStream created(Wide(path), fmCreate);  // the creator's alone
        EXPECT_EQ(OpenFailure(path, fmOpenRead | fmShareDenyNone), violation);
    }
}

TEST(AuFileStreamWindows, FailuresCarryTheSystemText) {
    TempDir dir;
    const std::string existing = dir.File("e.bin");
    WriteFileBytes(existing, Bytes(4, 0));
    EXPECT_EQ(OpenFailure(dir.File("missing.bin"), fmOpenRead), SystemErrorMessage(kFileNotFound));
    EXPECT_EQ(OpenFailure(dir.Path(), fmOpenRead), SystemErrorMessage(kAccessDenied));
    EXPECT_EQ(OpenFailure(dir.File("no\\such\\f.bin"), fmCreate),
              SystemErrorMessage(kPathNotFound));
    EXPECT_EQ(OpenFailure(existing, 0x0003), SystemErrorMessage(kInvalidParameter));
    EXPECT_EQ(OpenFailure(existing, fmOpenRead | 0x0050), SystemErrorMessage(kInvalidParameter));
    EXPECT_FALSE(SystemErrorMessage(kFileNotFound).empty());
    EXPECT_FALSE(FileExists(dir.File("missing.bin")));  // a read-mode open creates nothing
}

}  // namespace
