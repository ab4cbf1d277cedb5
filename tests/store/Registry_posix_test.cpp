/*
 * Exercises the file-backed registry accessor: opening keys, typed reads and writes, error texts,
 * damaged or unreadable stores, concurrent writers and the default file path. Fixture tests work
 * in a temporary folder, and each Open() builds a separate accessor on the same path, so what one
 * accessor writes reaches another through the file alone. A key has to be opened before values are
 * written, and a failed write is expected as an exception whose text is compared exactly. Several
 * tests also compare the raw store text or the folder listing, to catch writes that should not
 * have happened.
 */
#include "store/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "helpers/TestSupport.h"

namespace {

class RegistryTest : public ::testing::Test {
  protected:
    // The two folders above the file are not created here. Tests that plant their own store must
    // create them first, while the others rely on the first successful write to do it.
    std::string StoreFile() const { return dir_.File("cfg/tamrak-rondel/user.reg"); }
    TRegistry Open() const { return TRegistry(TRegistryStore(StoreFile())); }
    std::string StoreText() const {
        // Going through raw bytes keeps CR LF pairs as they are, which the byte-for-byte
        // comparisons depend on.
        const Bytes bytes = ReadFileBytes(StoreFile());
        return std::string(bytes.begin(), bytes.end());
    }
    // Sorted because directory iteration has no defined order. The iterator throws if the folder
    // does not exist, so call this only once something has created it.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry :
             std::filesystem::directory_iterator(dir_.File("cfg/tamrak-rondel")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Only the store and its lock file are left in the folder.
    bool NoTemporaryFiles() const {
        // Accepts a missing lock file as well, so it also suits a test in which nothing was
        // written.
        for (const auto& name : FolderEntries()) {
            if (name != "user.reg" && name != "user.reg.lock")
                return false;
        }
        return true;
    }

    TempDir dir_;
};

// Turns an expected registry error into its text. An action that succeeds gives "(no error)",
// which then shows up as a mismatch, and exceptions of other types pass through and fail the test.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ERegistryException& error) {
        return error.what();
    }
    return "(no error)";
}

TEST_F(RegistryTest, OpenKeyCreatesOnlyWhenAsked) {
    TRegistry registry = Open();
    EXPECT_FALSE(registry.OpenKey("Software\\Tamrak", false));
    EXPECT_FALSE(std::filesystem::exists(StoreFile()));  // a failed open writes nothing
    EXPECT_FALSE(registry.OpenKeyReadOnly("Software\\Tamrak"));
    ASSERT_TRUE(registry.OpenKey("Software\\Tamrak\\Rondel\\Setting", true));
    EXPECT_EQ(registry.CurrentPath(), "Software\\Tamrak\\Rondel\\Setting");
    // Creating a key four levels deep writes one section, for the full path. The parents get no
    // section of their own, yet the next check needs them to open as existing keys.
    EXPECT_EQ(StoreText(),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\Software\\Tamrak\\Rondel\\Setting]\n\n");
    EXPECT_TRUE(Open().OpenKeyReadOnly("software\\TAMRAK"));  // ancestors exist, any case
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"user.reg", "user.reg.lock"}));
}

TEST_F(RegistryTest, ReadsAndWritesTheValueKinds) {
    TRegistry registry = Open();
    ASSERT_TRUE(registry.OpenKey("Software\\K", true));
    registry.WriteInteger("n", -2);
    registry.WriteString("s", "text");
    // Mixes CR LF, a lone LF and a trailing lone CR, so any normalising of line ends on the way
    // through the text file would change the value read back.
    registry.WriteString("lines", "one\r\ntwo\nthree\r");
    const std::array<std::uint8_t, 3> bytes{0x00, 0xFF, 0x0A};
    registry.WriteBinaryData("b", bytes);

    // A second accessor proves that the values come from the file and not from the writer's
    // memory.
    TRegistry reader = Open();
    ASSERT_TRUE(reader.OpenKeyReadOnly("Software\\K"));
    EXPECT_EQ(reader.ReadInteger("N"), -2);
    EXPECT_EQ(reader.ReadString("s"), "text");
    // A missing string reads as empty without an error, and a missing size is -1. Missing integers
    // behave differently: they throw, as the error test shows.
    EXPECT_EQ(reader.ReadString("missing"), "");
    EXPECT_EQ(reader.ReadString("lines"), "one\r\ntwo\nthree\r");
    EXPECT_EQ(reader.GetDataSize("b"), 3);
    EXPECT_EQ(reader.GetDataSize("missing"), -1);
    std::array<std::uint8_t, 3> out{};
    EXPECT_EQ(reader.ReadBinaryData("b", out), 3);
    EXPECT_EQ(out, bytes);
    EXPECT_EQ(reader.GetDataType("n"), TRegDataType::rdInteger);
    EXPECT_EQ(reader.GetDataType("s"), TRegDataType::rdString);
    EXPECT_EQ(reader.GetDataType("b"), TRegDataType::rdBinary);
    EXPECT_TRUE(reader.ValueExists("S"));
    EXPECT_FALSE(reader.ValueExists("t"));
}

TEST_F(RegistryTest, ErrorsCarryTheAccessorsMessages) {
    TRegistry registry = Open();
    ASSERT_TRUE(registry.OpenKey("K", true));
    registry.WriteString("s", "1");
    registry.WriteInteger("n", 1);
    std::array<std::uint8_t, 1> small{};
    registry.WriteBinaryData("b", std::array<std::uint8_t, 2>{1, 2});
    // The text "1" would convert to a number, but the stored type decides, so the read is refused.
    EXPECT_EQ(MessageOf([&] { registry.ReadInteger("s"); }), "Invalid data type for 's'");
    EXPECT_EQ(MessageOf([&] { registry.ReadString("n"); }), "Invalid data type for 'n'");
    EXPECT_EQ(MessageOf([&] { registry.ReadBinaryData("s", small); }), "Invalid data type for 's'");
    // Two stored bytes do not fit the one-byte buffer. The read must fail as a whole instead of
    // returning a truncated value.
    EXPECT_EQ(MessageOf([&] { registry.ReadBinaryData("b", small); }),
              "Failed to get data for 'b'");
    EXPECT_EQ(MessageOf([&] { registry.ReadInteger("none"); }), "Failed to get data for 'none'");
    EXPECT_EQ(MessageOf([&] { registry.WriteString("bad\nname", "x"); }),
              "Failed to set data for 'bad\nname'");

    TRegistry readOnly = Open();
    ASSERT_TRUE(readOnly.OpenKeyReadOnly("K"));
    EXPECT_EQ(MessageOf([&] { readOnly.WriteInteger("n", 2); }), "Failed to set data for 'n'");
    // No key was ever opened here, and the write reports the same message as one through a
    // read-only key.
    TRegistry closed = Open();
    EXPECT_EQ(MessageOf([&] { closed.WriteInteger("n", 2); }), "Failed to set data for 'n'");
}

TEST_F(RegistryTest, AKeyThatCannotBeCreatedIsNotOpenAndWritesFail) {
    // A file where the folder should be: nothing can be created below it.
    std::filesystem::create_directories(dir_.File("cfg"));
    WriteFileText(dir_.File("cfg/tamrak-rondel"), "not a folder");
    TRegistry registry = Open();
    // Failure to create the key is a false result, not an exception. The accessor then has no open
    // key, so the write below is what throws.
    EXPECT_FALSE(registry.OpenKey("K", true));
    EXPECT_EQ(MessageOf([&] { registry.WriteInteger("n", 2); }), "Failed to set data for 'n'");
    TRegistry invalid = Open();
    EXPECT_FALSE(invalid.OpenKey("A\\\\B", true));  // an empty key name
}

TEST_F(RegistryTest, CorruptStoreIsReportedAndNeverWritten) {
    std::filesystem::create_directories(dir_.File("cfg/tamrak-rondel"));
    const std::string corrupt =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\A]\n\"s\"=hex:zz\n";
    WriteFileText(StoreFile(), corrupt);
    TRegistry registry = Open();
    // Key B has nothing to do with the damaged key A, yet opening it must fail: a store that does
    // not parse as a whole must not be rewritten, or the damaged part would be lost.
    const std::string message = MessageOf([&] { registry.OpenKey("B", true); });
    EXPECT_EQ(message, "Registry file \"" + StoreFile() +
                           "\" is corrupt at line 4: bad hex byte in a byte list");
    EXPECT_THROW(registry.OpenKey("A", false), ERegistryException);
    EXPECT_EQ(StoreText(), corrupt);
    EXPECT_TRUE(NoTemporaryFiles());
}

TEST_F(RegistryTest, UnreadableStoreIsReportedNotTakenForEmpty) {
    // Something that cannot be read where the file should be (root reads
    // files of any mode, so a folder stands in for an unreadable file).
    std::filesystem::create_directories(StoreFile());
    TRegistry registry = Open();
    const std::string message = MessageOf([&] { registry.OpenKey("B", true); });
    // Checks just the part of the message that holds the path and the reason, leaving the rest of
    // the text free.
    EXPECT_NE(message.find("\"" + StoreFile() + "\" cannot be read"), std::string::npos) << message;
    EXPECT_TRUE(std::filesystem::is_directory(StoreFile()));
}

TEST_F(RegistryTest, OtherKeysAreKeptByteForByte) {
    std::filesystem::create_directories(dir_.File("cfg/tamrak-rondel"));
    // Not in the form this store writes (CR LF, continued byte list, odd
    // spacing): a change that is not needed leaves the text exactly as it is.
    const std::string foreign =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
        "\"Bin\"=hex:01,02,\\\r\n  03\r\n"
        "\"Str\" = \"x\"\r\n";
    WriteFileText(StoreFile(), foreign);
    TRegistry registry = Open();
    ASSERT_TRUE(registry.OpenKey("Software\\Other", true));
    // Writes the value that is already there. A rewrite in the store's own form would alter the
    // line ends, the continued list and the spacing, and the comparison would show it.
    registry.WriteString("Str", "x");
    EXPECT_EQ(StoreText(), foreign);

    // A needed change keeps every other key and value with its exact bytes.
    const TRegHive before = TRegistryStore(StoreFile()).Read();
    ASSERT_TRUE(registry.OpenKey("\\Software\\Tamrak\\Rondel\\Setting", true));
    registry.WriteInteger("MBitRate", 5);
    const TRegHive after = TRegistryStore(StoreFile()).Read();
    // One existing key plus the new one makes two, as parents are not listed. This is an ASSERT
    // because the next line indexes into the list.
    ASSERT_EQ(after.Keys.size(), 2u);
    EXPECT_EQ(after.Keys[0], before.Keys[0]);
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 16;
    // Holds the threads until all 16 have built their accessor, so their opens and writes overlap
    // as much as possible.
    std::latch start(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        // The index is captured by value, since the loop changes it while the threads run.
        writers.emplace_back([&, i] {
            TRegistry registry = Open();
            start.arrive_and_wait();
            ASSERT_TRUE(registry.OpenKey("Software\\Shared", true));
            registry.WriteInteger("v" + std::to_string(i), i);
        });
    }
    // Meanwhile a reader keeps reading the store: it must always parse.
    std::atomic<bool> writing{true};
    // A plain int is enough: the watcher alone changes it, and it is read after that thread has
    // been joined.
    int badReads = 0;
    std::thread watcher([&] {
        while (writing) {
            try {
                TRegistryStore(StoreFile()).Read();
            } catch (const ERegistryException&) {
                ++badReads;
            }
        }
    });
    // Writers are joined before the flag is cleared, so the watcher goes on reading until the last
    // write is done.
    for (auto& writer : writers) writer.join();
    writing = false;
    watcher.join();
    EXPECT_EQ(badReads, 0);
    TRegistry reader = Open();
    ASSERT_TRUE(reader.OpenKeyReadOnly("Software\\Shared"));
    // Each writer used its own value name, so an update based on a stale copy of the store would
    // show here as a missing value.
    for (int i = 0; i < kWriters; ++i) EXPECT_EQ(reader.ReadInteger("v" + std::to_string(i)), i);
    EXPECT_TRUE(NoTemporaryFiles());
}

TEST(RegistryStore, DefaultFileFollowsXdgConfigHome) {
    {
        // The inner block ends this setting before the variable is set up differently for the
        // fallback to .config below HOME.
        const ScopedEnv config("XDG_CONFIG_HOME", "/x/cfg");
        EXPECT_EQ(TRegistryStore::DefaultFileName(), "/x/cfg/tamrak-rondel/user.reg");
    }
    const ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(TRegistryStore::DefaultFileName(), "/home/u/.config/tamrak-rondel/user.reg");
}

}  // namespace
