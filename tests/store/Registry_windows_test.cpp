// The registry accessor on the system's registry, below HKEY_CURRENT_USER.
#include <gtest/gtest.h>

#include <array>

#include "helpers/TestSupport.h"
#include "store/Registry.h"

namespace {

// Every test shares this key in the real user registry, so the tests must not run in parallel with
// each other.
const std::string kTestKey = "Software\\Tamrak\\RondelRegistryTest";

// Unlike a temporary folder, the system registry outlives the process. The tree is therefore
// deleted before each test too, in case an aborted run left values behind, and the first test
// relies on the key being absent.
class SystemRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override { DeleteRegistryTree(kTestKey); }
    void TearDown() override { DeleteRegistryTree(kTestKey); }
};

TEST_F(SystemRegistryTest, OpenKeyCreatesOnlyWhenAsked) {
    TRegistry registry;
    EXPECT_FALSE(registry.OpenKey(kTestKey, false));
    EXPECT_FALSE(registry.OpenKeyReadOnly(kTestKey));
    EXPECT_FALSE(registry.KeyExists(kTestKey));
    ASSERT_TRUE(registry.OpenKey(kTestKey + "\\Inner", true));
    EXPECT_EQ(registry.CurrentPath(), kTestKey + "\\Inner");
    // The leading backslash makes the path start at the root. It matters here because the Inner
    // key is still open at this point.
    EXPECT_TRUE(registry.KeyExists("\\" + kTestKey));
    // With the key closed, the same kind of path is looked up from the root without a leading
    // backslash.
    registry.CloseKey();
    EXPECT_TRUE(registry.KeyExists(kTestKey + "\\Inner"));
}

TEST_F(SystemRegistryTest, ReadsAndWritesTheValueKinds) {
    {
        // The block destroys the writing accessor before the reading one opens the key.
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(kTestKey, true));
        registry.WriteInteger("Number", -5);
        // The byte E9 lies outside ASCII, so the check on reading shows that such text comes back
        // unchanged.
        registry.WriteString("Text", "caf\xe9 text");
        const std::array<std::uint8_t, 6> lines = {'a', '\r', '\n', 'b', '\r', '\n'};
        registry.WriteBinaryData("Lines", lines);
        registry.WriteString("Empty", "");
    }
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(kTestKey));
    EXPECT_EQ(registry.ReadInteger("Number"), -5);
    EXPECT_EQ(registry.GetDataType("Number"), TRegDataType::rdInteger);
    EXPECT_EQ(registry.ReadString("Text"), "caf\xe9 text");
    EXPECT_EQ(registry.GetDataType("Text"), TRegDataType::rdString);
    // Nine characters plus the NUL make 10. ReadString returns the text without that NUL.
    EXPECT_EQ(registry.GetDataSize("Text"), 10);  // with the terminating NUL
    EXPECT_EQ(registry.ReadString("Empty"), "");
    EXPECT_EQ(registry.GetDataSize("Lines"), 6);
    std::array<std::uint8_t, 6> lines{};
    EXPECT_EQ(registry.ReadBinaryData("Lines", lines), 6);
    EXPECT_EQ(lines, (std::array<std::uint8_t, 6>{'a', '\r', '\n', 'b', '\r', '\n'}));
    EXPECT_FALSE(registry.ValueExists("Missing"));
    EXPECT_EQ(registry.GetDataSize("Missing"), -1);
    // An empty string and a missing one read alike, so ValueExists or a size of -1 is needed to
    // tell them apart.
    EXPECT_EQ(registry.ReadString("Missing"), "");
}

TEST_F(SystemRegistryTest, ErrorsCarryTheAccessorsMessages) {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kTestKey, true));
    registry.WriteString("Text", "x");
    registry.WriteInteger("Number", 1);
    // Returns the text of a registry error, or "no error" if the call succeeds, so that a missing
    // exception fails the comparison.
    const auto message = [](auto&& call) {
        try {
            call();
        } catch (const ERegistryException& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { registry.ReadInteger("Text"); }), "Invalid data type for 'Text'");
    EXPECT_EQ(message([&] { registry.ReadString("Number"); }), "Invalid data type for 'Number'");
    EXPECT_EQ(message([&] { registry.ReadInteger("Missing"); }),
              "Failed to get data for 'Missing'");
    std::array<std::uint8_t, 1> small{};
    registry.WriteBinaryData("Blob", std::array<std::uint8_t, 2>{1, 2});
    EXPECT_EQ(message([&] { registry.ReadBinaryData("Blob", small); }),
              "Failed to get data for 'Blob'");
    // The write fails first because no key is open, then because the key is open for reading only.
    // The final read confirms that the refused write left "x" in place.
    registry.CloseKey();
    EXPECT_EQ(message([&] { registry.WriteInteger("Number", 2); }),
              "Failed to set data for 'Number'");
    ASSERT_TRUE(registry.OpenKeyReadOnly(kTestKey));
    EXPECT_EQ(message([&] { registry.WriteString("Text", "y"); }), "Failed to set data for 'Text'");
    EXPECT_EQ(registry.ReadString("Text"), "x");
}

// The values are the system's: the registry tool sees them.
TEST_F(SystemRegistryTest, ValuesAreVisibleToTheRegistryTool) {
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(kTestKey, true));
        registry.WriteInteger("Number", 42);
    }
    // A separate process does the query, so the value must really be in the system registry under
    // the expected name and type.
    const auto result = RunProcess(
        {"C:\\windows\\system32\\reg.exe", "query", "HKCU\\" + kTestKey, "/v", "Number"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.out.find("REG_DWORD"), std::string::npos) << result.out;
    // The tool prints the number in hexadecimal: 42 is 2 * 16 + 10, hence 0x2a.
    EXPECT_NE(result.out.find("0x2a"), std::string::npos) << result.out;
}

}  // namespace
