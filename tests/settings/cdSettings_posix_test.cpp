/*
 * Checks the converter's settings on the file store, first inside the test process and then
 * through whole runs of the program. The fixture tests point the environment at a temporary folder
 * and compare defaults, loading and saving. The run tests give a child process its own home
 * folder, often with a prepared store file, and then compare the exit code, the output and the
 * exact bytes of the file. The last two start sixteen processes together to show that the store
 * survives concurrent use.
 */
#include "settings/cdSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <thread>

#include "helpers/TestSupport.h"
#include "os/FileSystem.h"
#include "settings/PropertyReflection.h"
#include "store/Registry.h"

namespace {

// Both constants use bare line feeds, as the store writes them, so a text built from them can be
// compared byte for byte with a file the program wrote.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00\n\n";
constexpr std::string_view kSettingKeyLine =
    "[HKEY_CURRENT_USER\\Software\\Tamrak\\Rondel\\Setting]\n";

std::string StoreFileIn(const std::string& home) {
    return home + "/.config/tamrak-rondel/user.reg";
}

// The bytes are taken as they are, so a change of line endings alone makes a comparison fail.
std::string ReadText(const std::string& path) {
    const Bytes bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Creating folders that already exist is no error, so a test can call this repeatedly on one home
// folder, as the start-up failure test does.
void WriteStore(const std::string& home, const std::string& text) {
    std::filesystem::create_directories(home + "/.config/tamrak-rondel");
    WriteFileText(StoreFileIn(home), text);
}

// Only the store and its lock file are in the store's folder.
bool OnlyStoreFiles(const std::string& home) {
    // A temporary file left behind by an interrupted or failed write would show up here as a third
    // name.
    for (const auto& entry : std::filesystem::directory_iterator(home + "/.config/tamrak-rondel")) {
        const std::string name = entry.path().filename().string();
        if (name != "user.reg" && name != "user.reg.lock")
            return false;
    }
    return true;
}

// A store with other keys and values of every kind, in the form the store writes.
std::string StoreWithOtherKeys() {
    TRegHive hive;
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    // The key name holds quotes, an equals sign and a closing bracket, which also have a meaning
    // in the file's syntax. The numbers are little-endian bytes: the eight bytes under "q" stand
    // for 4294967296, which does not fit in 32 bits.
    hive.ListKey("Software\\Other \"Vendor\" = ]").Values = {
        {"q\"uo\\te=]", kRegSz, "v\\al\"ue"},
        {"\xC3\xA4\xE2\x82\xAC", kRegSz, "line one\r\nline two"},
        {"bytes", kRegBinary, everyByte},
        {"n", kRegDword, std::string("\x01\x02\x03\x04", 4)},
        {"q", kRegQword, std::string("\x00\x00\x00\x00\x01\x00\x00\x00", 8)},
        {"multi", kRegMultiSz, std::string("a\0\0", 3)},
    };
    // This is the parent of the settings key. The settings key itself is left out, so a run has to
    // add it.
    hive.ListKey("Software\\Tamrak\\Rondel").Values = {{"Language", kRegSz, "French"}};
    return FormatRegFile(hive);
}

// The folder is declared first because both environment guards build their paths from it. Members
// are destroyed in reverse order, so the guards go before the folder does.
class ConverterSettingsTest : public ::testing::Test {
  protected:
    TempDir dir_;
    ScopedEnv config_{"XDG_CONFIG_HOME", dir_.File("cfg")};
    ScopedEnv home_{"HOME", dir_.File("home")};
};

// Fifteen properties are published: the eleven of the converter follow Name, Tag, AutoLoad and
// RegistryKey, which come from the base classes. The position in the list is checked as well as
// the name.
TEST_F(ConverterSettingsTest, PublishesElevenPropertiesInOrderWithTheirDefaults) {
    TcdSettings s;
    EXPECT_TRUE(s.AutoLoad());
    s.SetAutoLoad(false);
    const char* names[] = {"Name",   "Tag",     "AutoLoad", "RegistryKey", "MBitRate",
                           "MTitle", "MArtist", "MAlbum",   "MYear",       "LogDir",
                           "Indir",  "OutDir",  "SubDir",   "SavePath",    "Applocation"};
    ASSERT_EQ(GetPropertyCount(s), 15);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(GetPropertyName(s, i), names[i]);
    EXPECT_EQ(s.MBitRate(), 5);
    EXPECT_EQ(s.MTitle(), "%Title%");
    EXPECT_EQ(s.MArtist(), "%Artist%");
    EXPECT_EQ(s.MAlbum(), "%Album%");
    EXPECT_EQ(s.MYear(), "%Year%");
    EXPECT_EQ(s.LogDir(), "");
    EXPECT_EQ(s.Indir(), "");
    EXPECT_EQ(s.OutDir(), "");
    EXPECT_FALSE(s.SubDir());
    // No user-dirs.dirs exists in the config folder here, so the path falls back to Documents
    // below HOME. Neither folder has to exist for that.
    EXPECT_EQ(s.SavePath(), dir_.File("home/Documents/Tamrak Rondel Converter"));
    EXPECT_EQ(s.Applocation(), ExecutableFileName());
    EXPECT_EQ(s.RegistryKey(), "");
}

TEST_F(ConverterSettingsTest, SavePathStartsInTheDocumentsFolder) {
    std::filesystem::create_directories(dir_.File("cfg"));
    // The entry refers to $HOME, which the fixture has set, so "$HOME/My Docs" has to come out as
    // the "home/My Docs" folder of the temporary directory.
    WriteFileText(dir_.File("cfg/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"$HOME/My Docs\"\n");
    {
        TcdSettings s;
        s.SetAutoLoad(false);
        EXPECT_EQ(s.SavePath(), dir_.File("home/My Docs/Tamrak Rondel Converter"));
    }
    // These guards hide the fixture's values until the test ends. They stand before the second
    // settings object so that it is built without either variable.
    const ScopedEnv noConfig("XDG_CONFIG_HOME", std::nullopt);
    const ScopedEnv noHome("HOME", std::nullopt);
    TcdSettings s;
    s.SetAutoLoad(false);
    EXPECT_EQ(s.SavePath(), "Tamrak Rondel Converter");  // no documents folder at all
}

TEST_F(ConverterSettingsTest, AKeyWithOnlySavePathLoadsItAndKeepsTheOtherDefaults) {
    {
        // The inner scope ends this registry object before the settings open the same key.
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(kConverterSettingsKey, true));
        registry.WriteString("SavePath", "/music/out");
    }
    TcdSettings s;
    s.SetAutoLoad(false);
    // The key has to be set before the load, because settings with an empty key do not go to the
    // store.
    s.SetRegistryKey(kConverterSettingsKey);
    s.LoadSettings();
    EXPECT_EQ(s.SavePath(), "/music/out");
    EXPECT_EQ(s.MBitRate(), 5);
    EXPECT_EQ(s.MTitle(), "%Title%");
    EXPECT_EQ(s.MYear(), "%Year%");
    EXPECT_FALSE(s.SubDir());
    EXPECT_EQ(s.Applocation(), ExecutableFileName());
}

TEST_F(ConverterSettingsTest, SavingWritesElevenValues) {
    TcdSettings s;
    s.SetRegistryKey(kConverterSettingsKey);
    s.SetSubDir(true);
    s.SaveSettings();
    s.SetAutoLoad(false);
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(kConverterSettingsKey));
    EXPECT_EQ(registry.ReadInteger("MBitRate"), 5);
    // A boolean is stored as a number, so true reads back as 1.
    EXPECT_EQ(registry.ReadInteger("SubDir"), 1);
    EXPECT_EQ(registry.ReadString("MTitle"), "%Title%");
    // Reading the whole hive gives the number of values under the key. A stored base property such
    // as AutoLoad would raise it above eleven.
    const TRegHive hive = TRegistryStore().Read();
    EXPECT_EQ(hive.FindKey(kConverterSettingsKey)->Values.size(), 11u);
}

TEST(ConverterSettingsRun, FirstRunCreatesTheEmptyKey) {
    const TempDir home;
    const ProcessResult result = RunRondelCmd({}, home.Path());
    // A run that gets past its settings ends with 1 here, whereas the failing start-ups further
    // down end with 99.
    EXPECT_EQ(result.exitCode, 1);
    // The expected file is the header, a blank line, the key line and the blank line that closes a
    // key, with no values: the defaults are not written out.
    EXPECT_EQ(ReadText(StoreFileIn(home.Path())),
              std::string(kHeader) + std::string(kSettingKeyLine) + "\n");
}

TEST(ConverterSettingsRun, ARunNeverAddsOrChangesValues) {
    const TempDir home;
    // The text uses CRLF and has no blank line after the key, whereas the store writes LF and adds
    // one. Even a rewrite that kept the values would therefore change the bytes and be noticed.
    const std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Tamrak\\Rondel\\Setting]\r\n"
        "\"SavePath\"=\"/music/out\"\r\n"
        "\"MBitRate\"=dword:00000007\r\n";
    WriteStore(home.Path(), text);
    const ProcessResult result = RunRondelCmd({}, home.Path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(ReadText(StoreFileIn(home.Path())), text);
}

// One prepared store and the error it must cause. The message leaves out the final period, which
// the test adds along with the prefix; "what" only labels a failed check.
struct StartupFailure {
    const char* what;
    std::string store;
    std::string message;  // after "Unexpected error: "
};

TEST(ConverterSettingsRun, StartupFailuresExit99AndLeaveTheStoreAlone) {
    const TempDir home;
    const std::string file = StoreFileIn(home.Path());
    const std::string key = std::string(kHeader) + std::string(kSettingKeyLine);
    const StartupFailure cases[] = {
        {"MBitRate as a string", key + "\"MBitRate\"=\"128\"\n",
         "Invalid data type for 'MBitRate'"},
        {"SubDir as a string", key + "\"SubDir\"=\"1\"\n", "Invalid data type for 'SubDir'"},
        {"MTitle as a number", key + "\"MTitle\"=dword:00000001\n",
         "Invalid data type for 'MTitle'"},
        {"truncated line", key + "\"MTitle\"=\"abc",
         "Registry file \"" + file +
             "\" is corrupt at line 4: a quoted text is not closed on its line"},
        {"bad hex", key + "\"X\"=hex:01,zz\n",
         "Registry file \"" + file + "\" is corrupt at line 4: bad hex byte in a byte list"},
        {"unknown escape", key + "\"X\"=\"a\\tb\"\n",
         "Registry file \"" + file + "\" is corrupt at line 4: unknown escape in a quoted text"},
        {"another key corrupt", std::string(kHeader) + "[HKEY_CURRENT_USER\\Other]\n\"X\"=hex:0\n",
         "Registry file \"" + file + "\" is corrupt at line 4: bad hex byte in a byte list"},
    };
    for (const auto& c : cases) {
        // Each case replaces the whole store, so nothing carries over from the case before.
        WriteStore(home.Path(), c.store);
        const ProcessResult result = RunRondelCmd({}, home.Path());
        EXPECT_EQ(result.exitCode, 99) << c.what;
        EXPECT_EQ(result.out, "Unexpected error: " + c.message + ".\n") << c.what;
        EXPECT_EQ(ReadText(file), c.store) << c.what;
        EXPECT_TRUE(OnlyStoreFiles(home.Path())) << c.what;
    }
}

// Runs 16 processes of the program at once against the home folder.
void RunSixteenAtOnce(const std::string& home) {
    constexpr int kRuns = 16;
    // The latch lets no thread go on until all sixteen have arrived, so the processes start close
    // together and really compete for the store.
    std::latch start(kRuns);
    // The vector gets its full size before the threads start. Each thread then writes only its own
    // element, which needs no lock and never moves the storage.
    std::vector<ProcessResult> results(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
        // The index is captured by value because the loop goes on changing it. The references stay
        // valid because the threads are joined before this function returns.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[static_cast<size_t>(i)] = RunRondelCmd({}, home);
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result.exitCode, 1) << result.out;
}

TEST(ConverterSettingsRun, SixteenConcurrentFirstRunsLeaveOneValidStore) {
    const TempDir home;
    RunSixteenAtOnce(home.Path());
    const std::string text = ReadText(StoreFileIn(home.Path()));
    // Each run may find the key missing, yet the key line must appear exactly once.
    EXPECT_EQ(text, std::string(kHeader) + std::string(kSettingKeyLine) + "\n");
    EXPECT_TRUE(OnlyStoreFiles(home.Path()));
}

TEST(ConverterSettingsRun, SixteenConcurrentRunsKeepOtherKeysByteForByte) {
    const TempDir home;
    const std::string before = StoreWithOtherKeys();
    WriteStore(home.Path(), before);
    RunSixteenAtOnce(home.Path());
    // The new key goes after the existing ones, and the text before it must not change by a single
    // byte.
    EXPECT_EQ(ReadText(StoreFileIn(home.Path())), before + std::string(kSettingKeyLine) + "\n");
    EXPECT_TRUE(OnlyStoreFiles(home.Path()));
}

}  // namespace
