/*
 * Runs a small probe program from a temporary application folder to see which language file it
 * picks and which strings it loads from it. Each fixture test first writes the store file under a
 * temporary home folder and the language files beside the copied program, then starts the copy as
 * a child process. Because the child finds its settings on disk, that preparation has to be
 * finished before the run. The probe's first output line is the chosen path and the later lines
 * are the table entries. The last test calls the loader directly on a small array instead.
 */
#include "cmd/Language.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <vector>

#include "helpers/TestSupport.h"
#include "store/RegistryFile.h"

namespace {

namespace fs = std::filesystem;

// An application folder in a temporary place with copies of the programs,
// and a home folder whose store may hold the "Language" value.
class LanguageTest : public ::testing::Test {
  protected:
    // The programs are copied because the language file is expected beside the executable; a test
    // can then add and remove files there without touching the build folder.
    LanguageTest() {
        fs::create_directories(App());
        fs::create_directories(Home());
        for (const std::string program : {LANGUAGE_PROBE_PATH, RONDEL_CMD_PATH}) {
            const fs::path target = fs::path(App()) / fs::path(program).filename();
            fs::copy_file(program, target);
            // This replaces the copied mode, so the owner can execute the copy whatever the mode
            // of the source was.
            fs::permissions(target, fs::perms::owner_all);
        }
    }

    std::string App() const { return dir_.File("app"); }
    std::string Home() const { return dir_.File("home"); }
    // Has to agree with the XDG_CONFIG_HOME that RunCopy sets, or the program would look in
    // another store than the one written here.
    std::string StoreFile() const { return Home() + "/.config/tamrak-rondel/user.reg"; }

    // Without a value the store file is still written, from a hive that has no key, so a value
    // from an earlier row of a table test is gone.
    void SetLanguageValue(const std::optional<TRegValue>& value) {
        TRegHive hive;
        if (value)
            hive.ListKey("Software\\Tamrak\\Rondel").Values = {*value};
        fs::create_directories(fs::path(StoreFile()).parent_path());
        WriteFileText(StoreFile(), FormatRegFile(hive));
    }

    // Parent folders are made first, so a name such as sub/Dutch.lng works.
    void MakeFile(const std::string& relative, const std::string& text = "") {
        const fs::path path = fs::path(App()) / relative;
        fs::create_directories(path.parent_path());
        WriteFileText(path.string(), text);
    }

    // Runs the copy of the program with this test's home folder.
    ProcessResult RunCopy(const std::string& program) const {
        RunOptions options;
        // Both variables are set: an XDG_CONFIG_HOME inherited from the developer's session would
        // otherwise lead the program to the real store.
        options.env = {{"HOME", Home()}, {"XDG_CONFIG_HOME", Home() + "/.config"}};
        return RunProcess({App() + "/" + program}, options);
    }

    // The probe's output lines: the chosen file, then the filled entries.
    std::vector<std::string> Probe() const {
        const ProcessResult result = RunCopy("language_probe");
        // An ASSERT macro cannot be used in a function that returns a value, so after a failed run
        // the lines are still collected and returned.
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::vector<std::string> lines;
        std::istringstream stream(result.out);
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }

    // No output gives an empty string, which fails the caller's comparison instead of reading the
    // front of an empty vector.
    std::string ChosenFile() const {
        const auto lines = Probe();
        return lines.empty() ? std::string() : lines.front();
    }

    TempDir dir_;
};

TRegValue LanguageString(const std::string& text) {
    return {"Language", kRegSz, text};
}

TEST_F(LanguageTest, ChoosesTheFileTheRegistryNames) {
    struct Row {
        const char* what;
        std::optional<TRegValue> value;
        std::vector<std::string> files;  // made beside the executable (a trailing / makes a folder)
        std::string chosen;              // relative to the application folder
    };
    // The name has no extension here; the file made below is this name plus .lng. It exists, so
    // the row expecting English.lng shows that an absolute path is refused, not just missing.
    const std::string absolute = dir_.File("elsewhere/French");
    // The fallback is reported as English.lng even when no such file exists, as in the first row.
    // A folder called Dir.lng does not count as a language file.
    const Row rows[] = {
        {"no key, no file", std::nullopt, {}, "English.lng"},
        {"no key", std::nullopt, {"English.lng"}, "English.lng"},
        {"name without extension", LanguageString("French"), {"French.lng"}, "French.lng"},
        {"name with extension", LanguageString("French.lng"), {"French.lng"}, "French.lng"},
        {"upper-case extension", LanguageString("French.LNG"), {"French.LNG"}, "French.LNG"},
        {"missing file", LanguageString("German"), {"English.lng"}, "English.lng"},
        {"subfolder", LanguageString("sub/Dutch"), {"sub/Dutch.lng"}, "sub/Dutch.lng"},
        {"a folder of that name", LanguageString("Dir"), {"Dir.lng/"}, "English.lng"},
        {"empty value", LanguageString(""), {}, "English.lng"},
        {"short value", LanguageString("ab"), {"ab.lng"}, "ab.lng"},
        {"not a string", TRegValue{"Language", kRegDword, std::string(4, '\0')}, {}, "English.lng"},
        {"absolute path", LanguageString(absolute), {}, "English.lng"},
    };
    fs::create_directories(dir_.File("elsewhere"));
    WriteFileText(absolute + ".lng", "[Strings]\n0=x\n");
    for (const auto& row : rows) {
        SetLanguageValue(row.value);
        for (const auto& file : row.files) {
            if (file.back() == '/') {
                fs::create_directories(App() + "/" + file);
            } else {
                MakeFile(file);
            }
        }
        EXPECT_EQ(ChosenFile(), App() + "/" + row.chosen) << row.what;
        // Removed after the check so that a later row does not find a file it did not ask for.
        for (const auto& file : row.files) fs::remove_all(App() + "/" + file);
    }
}

TEST_F(LanguageTest, LoadsTheStringsSection) {
    SetLanguageValue(LanguageString("Test"));
    // Longer than an entry can be: 3000 characters go in and the expected list has the first 2047.
    const std::string longValue(3000, 'x');
    MakeFile("Test.lng",
             "[other]\n"
             "3=from another section\n"
             "[strings]\n"
             "0=Line one||Line two\r\n"
             "  1 =  \"  quoted ; not a comment \"  \n"
             "2=a|||b\n"
             "4=\n"
             "5=" +
                 longValue +
                 "\n"
                 "  6=indented\n"
                 "0=a later duplicate\n"
                 "450=last\n"
                 "451=beyond the table\n");
    // Keys 3, 4 and 451 are absent: one stands in another section, one is empty and one lies past
    // the last index, 450. The first of the two 0 keys wins. In a|||b the first two bars become
    // the line break and the third stays. The probe prints a line break as the four characters
    // \r\n, which keeps each entry on one line.
    const std::vector<std::string> expected = {
        App() + "/Test.lng", "0=Line one\\r\\nLine two",       "1=  quoted ; not a comment ",
        "2=a\\r\\n|b",       "5=" + longValue.substr(0, 2047), "6=indented",
        "450=last",
    };
    EXPECT_EQ(Probe(), expected);
}

// The path is still printed, so the list has exactly one line and no entries.
TEST_F(LanguageTest, AMissingLanguageFileLeavesTheTableEmpty) {
    SetLanguageValue(std::nullopt);
    EXPECT_EQ(Probe(), std::vector<std::string>{App() + "/English.lng"});
}

TEST_F(LanguageTest, TheProgramStartsBesideItsLanguageFilesAndOnlyReadsTheLanguageKey) {
    SetLanguageValue(LanguageString("French"));
    MakeFile("French.lng", "[Strings]\n0=Bonjour||Salut\n");
    const ProcessResult result = RunCopy("RondelCmd");
    EXPECT_EQ(result.exitCode, 1);
    // Finding the text at position 0 makes this a prefix test. The usage stays English although
    // the file supplies another string 0.
    EXPECT_EQ(result.out.rfind("Tamrak Rondel Command Line Usage:", 0), 0u);
    const Bytes bytes = ReadFileBytes(StoreFile());
    const TRegHive hive = ParseRegFile(std::string(bytes.begin(), bytes.end()), StoreFile());
    // Stops the test here when the key is gone, since the next line dereferences the pointer.
    ASSERT_NE(hive.FindKey("Software\\Tamrak\\Rondel"), nullptr);
    EXPECT_EQ(hive.FindKey("Software\\Tamrak\\Rondel")->Values,
              std::vector<TRegValue>{LanguageString("French")});
}

// The array has three places, so key 3 is dropped, the empty key 2 leaves its old text and the
// absent key 1 does too. The section is found as STRINGS although the file writes Strings. A
// missing file also returns true and is no error.
TEST(LanguageStrings, FillsOnlyTheTableAndOnlyNonEmptyValues) {
    const TempDir dir;
    WriteFileText(dir.File("t.lng"), "[Strings]\n0=zero\n2=\n3=three||\n");
    std::array<std::string, 3> table = {"", "keep", "keep too"};
    EXPECT_TRUE(LoadLanguageStrings(table, 450, dir.File("t.lng"), "STRINGS"));
    EXPECT_EQ(table, (std::array<std::string, 3>{"zero", "keep", "keep too"}));
    EXPECT_TRUE(LoadLanguageStrings(table, 450, dir.File("missing.lng"), "Strings"));
}

}  // namespace
