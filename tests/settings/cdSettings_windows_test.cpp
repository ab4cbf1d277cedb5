// The converter settings on the system's registry.
#include <gtest/gtest.h>

#include "helpers/TestSupport.h"
#include "os/FileSystem.h"
#include "settings/cdSettings.h"
#include "store/Registry.h"

namespace {

// The save and load test has a key of its own, apart from the one the program reads at start-up.
const std::string kTestKey = "Software\\Tamrak\\RondelSettingsTest";

// The system's registry outlives the process, so both keys are cleared around each test. That
// includes the converter's own key: settings stored there do not survive a run of these tests.
class SystemSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clearing up front as well removes what a run that stopped before its TearDown left
        // behind.
        DeleteRegistryTree(kTestKey);
        DeleteRegistryTree(kConverterSettingsKey);
    }
    void TearDown() override {
        DeleteRegistryTree(kTestKey);
        DeleteRegistryTree(kConverterSettingsKey);
    }
};

TEST_F(SystemSettingsTest, DefaultsComeFromTheDocumentsFolderAndTheExecutable) {
    TcdSettings s;
    s.SetAutoLoad(false);
    // Without a documents folder the path check below could pass on the bare folder name alone.
    ASSERT_FALSE(DocumentsFolder().empty());
    EXPECT_EQ(s.SavePath(), GetMyDocumentsPath() + "Tamrak Rondel Converter");
    EXPECT_EQ(s.Applocation(), ExecutableFileName());
    EXPECT_EQ(ExtractFileExt(s.Applocation()), ".exe");
}

TEST_F(SystemSettingsTest, SavingWritesElevenValuesOfTheirKindsAndLoadingReadsThem) {
    {
        TcdSettings s;
        s.SetAutoLoad(false);
        s.SetRegistryKey(kTestKey);
        s.SetMBitRate(7);
        s.SetSubDir(true);
        // The single byte E9 followed by "t" is not valid UTF-8, so the round trip shows that a
        // text in a one-byte code page comes back unchanged.
        s.SetMTitle("T\xe9tre");
        s.SaveSettings();
    }
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(kTestKey));
    // These two lists name the eleven stored values, two numbers and nine texts; the third list
    // holds the base properties, which must stay out.
    for (const char* name : {"MBitRate", "SubDir"})
        EXPECT_EQ(registry.GetDataType(name), TRegDataType::rdInteger) << name;
    for (const char* name : {"MTitle", "MArtist", "MAlbum", "MYear", "LogDir", "Indir", "OutDir",
                             "SavePath", "Applocation"})
        EXPECT_EQ(registry.GetDataType(name), TRegDataType::rdString) << name;
    for (const char* name : {"RegistryKey", "AutoLoad", "Name", "Tag"})
        EXPECT_FALSE(registry.ValueExists(name)) << name;
    EXPECT_EQ(registry.ReadInteger("SubDir"), 1);

    // A new object starts with a bit rate of 5, so the 7 below can only come from the registry.
    TcdSettings loaded;
    loaded.SetAutoLoad(false);
    loaded.SetRegistryKey(kTestKey);
    loaded.LoadSettings();
    EXPECT_EQ(loaded.MBitRate(), 7);
    EXPECT_TRUE(loaded.SubDir());
    EXPECT_EQ(loaded.MTitle(), "T\xe9tre");
}

// A value of the wrong type stops the start-up with exit code 99, and the
// value stays as it was.
TEST_F(SystemSettingsTest, AValueOfTheWrongTypeEndsTheStartUp) {
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(kConverterSettingsKey, true));
        registry.WriteString("MBitRate", "128");
    }
    const ProcessResult result = RunRondelCmd({}, "");
    EXPECT_EQ(result.exitCode, 99);
    EXPECT_EQ(result.out, "Unexpected error: Invalid data type for 'MBitRate'.\r\n");
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(kConverterSettingsKey));
    // ReadString succeeding shows that the value is still a text and was not converted to a
    // number.
    EXPECT_EQ(registry.ReadString("MBitRate"), "128");
}

}  // namespace
