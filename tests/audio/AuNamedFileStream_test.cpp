// The messages a user reads when a file cannot be opened or created say
// which file it was; the bare stream keeps the system's text alone.
#include <gtest/gtest.h>

#include "audio/AuClasses.h"
#include "audio/wave/AuWave.h"
#include "helpers/TestSupport.h"
#include "os/CodePage.h"

namespace {

// The bare stream's message for the same failure.
std::string BareFailure(const std::string& name, std::uint16_t mode) {
    try {
        TAuFileStream stream(SystemToWide(name), mode);
    } catch (const EAuException& error) {
        return error.what();
    }
    return "opened";
}

TEST(AuNamedFileStream, OpenAndCreateFailuresNameTheFile) {
    TempDir dir;
    const std::string missing = dir.File("missing.wav");
    const std::string uncreatable = dir.File("no-folder") + "/a.mp3";
    const struct {
        std::string name;
        std::uint16_t mode;
        std::string verb;
    } cases[] = {{missing, fmOpenRead | fmShareDenyWrite, "Cannot open"},
                 {uncreatable, fmCreate, "Cannot create"}};
    for (const auto& c : cases) {
        const std::string bare = BareFailure(c.name, c.mode);
        ASSERT_NE(bare, "opened");
        try {
            OpenNamedAuFileStream(SystemToWide(c.name), c.mode);
            FAIL() << c.name;
        } catch (const EAuException& error) {
            EXPECT_EQ(std::string(error.what()), c.verb + " \"" + c.name + "\": " + bare);
        }
    }
}

TEST(AuNamedFileStream, WaveInputNamesItsFile) {
    TempDir dir;
    const std::string missing = dir.File("missing.wav");
    TWaveIn input(nullptr);
    input.SetFileName(missing);
    try {
        input.Init();
        FAIL() << "no error";
    } catch (const EAuException& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot open \"" + missing + "\": " + BareFailure(missing, fmOpenRead));
    }
}

}  // namespace
