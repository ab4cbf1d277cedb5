// The language file choice and table on Windows: the "Language" value of the
// current user's registry names a file beside the executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <vector>

#include "cmd/Language.h"
#include "helpers/TestSupport.h"
#include "store/Registry.h"

namespace {

namespace fs = std::filesystem;

const std::string kLanguageKey = "Software\\Tamrak\\Rondel";
// Lies below the language key, so deleting the language key's tree removes this one as well.
const std::string kSettingKey = "Software\\Tamrak\\Rondel\\Setting";

// Z:\... as the build names the probe.
std::string WindowsName(std::string path) {
    // A path from the root gets the drive in front, so /build/probe.exe becomes
    // Z:\build\probe.exe; another path just has its slashes turned.
    if (!path.empty() && path.front() == '/')
        path = "Z:" + path;
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

// With isString false the value is written as the number 0 and the text is ignored.
struct TLanguageValue {
    bool isString = true;
    std::string text;
};

// The files are in a temporary folder, but the language value goes into the current user's real
// registry. That key is shared by the tests of this class, so two of them running at once would
// overwrite each other's value.
class LanguageWindowsTest : public ::testing::Test {
  protected:
    LanguageWindowsTest() {
        fs::create_directories(App());
        for (const std::string& program : {std::string(LANGUAGE_PROBE_PATH), RondelCmdPath()}) {
            const std::string source = WindowsName(program);
            fs::copy_file(source, App() + "\\" + fs::path(source).filename().string());
        }
    }
    // Runs after a failed test too, so no value is left for the next test or for the user.
    ~LanguageWindowsTest() override { SetLanguageValue(std::nullopt); }

    std::string App() const { return dir_.File("app"); }

    // Removes the key (the settings key below it too) and writes it anew.
    static void SetLanguageValue(const std::optional<TLanguageValue>& value) {
        // Deleting first means the key holds just the value written below, and with no value the
        // key itself is absent.
        DeleteRegistryTree(kLanguageKey);
        if (!value)
            return;
        TRegistry registry;
        // The key was deleted above, so the second argument has to make OpenKey create it. A
        // failure here returns from this helper, not from the test that called it.
        ASSERT_TRUE(registry.OpenKey(kLanguageKey, true));
        if (value->isString)
            registry.WriteString("Language", value->text);
        else
            registry.WriteInteger("Language", 0);
    }

    // Creates the parent folders too, which the sub\Dutch row needs.
    void MakeFile(const std::string& relative, const std::string& text = "") {
        const std::string path = App() + "\\" + relative;
        fs::create_directories(fs::path(path).parent_path());
        WriteFileText(path, text);
    }

    // The child gets no special environment, since it reads its setting from the registry.
    std::vector<std::string> Probe() const {
        const ProcessResult result = RunProcess({App() + "\\language_probe.exe"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::vector<std::string> lines;
        std::istringstream stream(result.out);
        for (std::string line; std::getline(stream, line);) {
            // The program's lines end in \r\n and getline removes just the \n; a \r left behind
            // would make each comparison fail.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }

    // Gives an empty string when the probe printed nothing, so the comparison fails without
    // touching an empty vector.
    std::string ChosenFile() const {
        const auto lines = Probe();
        return lines.empty() ? std::string() : lines.front();
    }

    TempDir dir_;
};

TEST_F(LanguageWindowsTest, ChoosesTheFileTheRegistryNames) {
    struct Row {
        const char* what;
        std::optional<TLanguageValue> value;
        std::vector<std::string> files;  // made beside the executable (a trailing \ makes a folder)
        std::string chosen;              // relative to the application folder
    };
    // Kept without its extension; the file itself is made below. Since it exists, the English.lng
    // expected for this row shows that the absolute path is refused.
    const std::string absolute = dir_.File("elsewhere\\French");
    // English.lng is the answer whenever the value is absent, empty, a number, absolute or names
    // no regular file, whether or not English.lng exists. A name may come with or without its
    // extension.
    const Row rows[] = {
        {"no value, no file", std::nullopt, {}, "English.lng"},
        {"no value", std::nullopt, {"English.lng"}, "English.lng"},
        {"name without extension", TLanguageValue{true, "French"}, {"French.lng"}, "French.lng"},
        {"name with extension", TLanguageValue{true, "French.lng"}, {"French.lng"}, "French.lng"},
        {"upper-case extension", TLanguageValue{true, "French.LNG"}, {"French.LNG"}, "French.LNG"},
        {"missing file", TLanguageValue{true, "German"}, {"English.lng"}, "English.lng"},
        {"subfolder", TLanguageValue{true, "sub\\Dutch"}, {"sub\\Dutch.lng"}, "sub\\Dutch.lng"},
        {"a folder of that name", TLanguageValue{true, "Dir"}, {"Dir.lng\\"}, "English.lng"},
        {"empty value", TLanguageValue{true, ""}, {}, "English.lng"},
        {"not a string", TLanguageValue{false, ""}, {}, "English.lng"},
        {"absolute path", TLanguageValue{true, absolute}, {}, "English.lng"},
    };
    fs::create_directories(dir_.File("elsewhere"));
    WriteFileText(absolute + ".lng", "[Strings]\n0=x\n");
    for (const auto& row : rows) {
        SetLanguageValue(row.value);
        for (const auto& file : row.files) {
            if (file.back() == '\\')
                fs::create_directories(App() + "\\" + file);
            else
                MakeFile(file);
        }
        EXPECT_EQ(ChosenFile(), App() + "\\" + row.chosen) << row.what;
        // Clears the row's files so that the next row starts without them.
        for (const auto& file : row.files) fs::remove_all(App() + "\\" + file);
    }
}

TEST_F(LanguageWindowsTest, LoadsTheStringsSection) {
    SetLanguageValue(TLanguageValue{true, "Test"});
    MakeFile("Test.lng",
             "[other]\r\n"
             "3=from another section\r\n"
             "[strings]\r\n"
             "0=Line one||Line two\r\n"
             "2=a|||b\r\n"
             "4=\r\n"
             "450=last\r\n"
             "451=beyond the table\r\n");
    // The values come out without the \r of the file's line ends. Key 3 belongs to another
    // section, 4 is empty and 451 is past the last index, so none of them is listed. Of the three
    // bars in a|||b, two make the line break and one remains.
    const std::vector<std::string> expected = {App() + "\\Test.lng", "0=Line one\\r\\nLine two",
                                               "2=a\\r\\n|b", "450=last"};
    EXPECT_EQ(Probe(), expected);
}

// A run of the program creates the settings key, empty, and reads the
// language value without writing it.
TEST_F(LanguageWindowsTest, AProgramRunCreatesTheEmptySettingsKeyOnly) {
    // The settings key has to be absent before the run; otherwise the query below could succeed on
    // a key left by an earlier run.
    DeleteRegistryTree(kSettingKey);
    SetLanguageValue(TLanguageValue{true, "French"});
    MakeFile("French.lng", "[Strings]\r\n0=Bonjour||Salut\r\n");
    const ProcessResult result = RunProcess({App() + "\\RondelCmd.exe"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out.rfind("Tamrak Rondel Command Line Usage:\r\n", 0), 0u);
    // reg.exe ends with 0 when the key exists, and it prints a type beginning with REG_ for each
    // value. Exit code 0 without that text therefore means a key that exists and is empty.
    const auto query =
        RunProcess({"C:\\windows\\system32\\reg.exe", "query", "HKCU\\" + kSettingKey});
    EXPECT_EQ(query.exitCode, 0) << query.out;
    EXPECT_EQ(query.out.find("REG_"), std::string::npos) << query.out;
    TRegistry registry;
    // Read back after the run to show that the program left the value as it was.
    ASSERT_TRUE(registry.OpenKeyReadOnly(kLanguageKey));
    EXPECT_EQ(registry.ReadString("Language"), "French");
}

}  // namespace
