/*
 * Checks the two functions that turn a registry hive into export text and back. Some tests format
 * a hive and compare the exact text or parse it again; others parse handwritten text and look at
 * the hive or at the error. Between them they fix which data gets which notation, how names and
 * keys that repeat are merged, and that a parse error names the file, the line and the reason.
 */
#include "store/RegistryFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string AllByteValues() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
}

// Collects names and data that clash with the file's own syntax or that have no plain notation,
// along with a listed root and a key without values, which must not get lost either.
TRegHive ExoticHive() {
    TRegHive hive;
    TRegKey& key = hive.ListKey("Software\\Odd \"key\" = ]\\K\xC3\xA4se ]");
    // An ordinary text is held decoded, whereas the multi and expand kinds are held as raw bytes.
    // The two-byte dword has to keep its length, which the dword notation cannot express, since it
    // always gives four bytes. The qword's bytes stand for 5000000000.
    key.Values = {
        {"", kRegSz, "the unnamed value"},
        {"q\"uo\\te=]", kRegSz, "v\\al\"ue = [x]"},
        {"\xC3\xA4\xE2\x82\xAC \xF0\x9F\x8E\xB5", kRegSz, "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC"},
        {"lines", kRegSz, "one\r\ntwo\nthree\rfour"},
        {"nul inside", kRegSz, std::string("a\0b", 3)},
        {"not utf-8", kRegSz, "\xFF\xFE\x80 raw"},
        {"empty", kRegSz, ""},
        {"every byte", kRegBinary, AllByteValues()},
        {"no bytes", kRegBinary, ""},
        {"dword", kRegDword, std::string("\x78\x56\x34\x12", 4)},
        {"short dword", kRegDword, std::string("\x01\x02", 2)},
        {"qword", kRegQword, std::string("\x00\xF2\x05\x2A\x01\x00\x00\x00", 8)},
        {"multi", kRegMultiSz, std::string("a\0b\0\0", 5)},
        {"expand", kRegExpandSz, std::string("%\0P\0%\0\0\0", 8)},
        {"custom type", 0xFFFF0001u, "\x01\x02"},
    };
    hive.ListKey("");  // the root itself
    hive.ListKey("Software\\Empty");
    return hive;
}

TEST(RegistryFile, ExoticNamesAndValuesRoundTrip) {
    const TRegHive hive = ExoticHive();
    const std::string text = FormatRegFile(hive);
    const TRegHive reread = ParseRegFile(text, "x.reg");
    EXPECT_EQ(reread, hive);
    // Formatting the hive that was read back must give the same text, so saving an unchanged store
    // does not alter it.
    EXPECT_EQ(FormatRegFile(reread), text);
}

TEST(RegistryFile, WritesTheExportFormat) {
    TRegHive hive;
    // The text "a\nb" contains a line break and cannot stand between quotes on one line. It is
    // written as hex(1) instead, in UTF-16 little-endian with a closing zero:
    // 61,00,0a,00,62,00,00,00. The qword bytes stand for 8589934593, low byte first.
    hive.ListKey("Software\\Tamrak").Values = {
        {"s", kRegSz, "a\"b\\c"},
        {"d", kRegDword, std::string("\x05\x00\x00\x00", 4)},
        {"b", kRegBinary, "a\r\n"},
        {"q", kRegQword, std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8)},
        {"l", kRegSz, "a\nb"},
        {"", kRegSz, "default"},
    };
    // Values come out in the order in which they were listed, and the unnamed one is written as @.
    EXPECT_EQ(FormatRegFile(hive),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\Software\\Tamrak]\n"
              "\"s\"=\"a\\\"b\\\\c\"\n"
              "\"d\"=dword:00000005\n"
              "\"b\"=hex:61,0d,0a\n"
              "\"q\"=hex(b):01,00,00,00,02,00,00,00\n"
              "\"l\"=hex(1):61,00,0a,00,62,00,00,00\n"
              "@=\"default\"\n"
              "\n");
}

TEST(RegistryFile, LongByteListsGoOnOverLines) {
    TRegHive hive;
    // A hundred bytes at three characters each come to about 300 characters, so the list has to be
    // broken several times.
    hive.ListKey("K").Values = {{"b", kRegBinary, std::string(100, '\x11')}};
    const std::string text = FormatRegFile(hive);
    // A break consists of a comma, a backslash and a line feed, and the next line starts with two
    // spaces.
    EXPECT_NE(text.find(",\\\n  11,"), std::string::npos);
    // Walks through the text line by line. The length leaves out the line feed but includes the
    // backslash at a break.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        EXPECT_LE(end - start, 80u);
    EXPECT_EQ(ParseRegFile(text, "x.reg"), hive);
}

TEST(RegistryFile, ReadsWhatOtherWritersProduce) {
    // The text mixes what other writers may use: a byte order mark, CRLF, blanks around lines and
    // inside lists, other letter case, and a dword with fewer than eight digits.
    const std::string text =
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
        "\r\n"
        "[hkey_current_user\\Software\\A]  \r\n"
        "  \"Num\" = DWORD:1f\r\n"
        "\"Bin\"=hex:01, 02,\\\r\n"
        "    03\r\n"
        "\"num\"=dword:00000002\r\n"  // same name in other case: the later one wins
        "[HKEY_CURRENT_USER\\Software\\B]\r\n"
        "[HKEY_CURRENT_USER\\software\\a]\r\n"  // a key listed again adds to the first
        "\"Str\"=hex(1):48,00,69,00,00,00\r\n";
    const TRegHive hive = ParseRegFile(text, "x.reg");
    // Three sections give two keys, because the third one names the first again in lower case.
    ASSERT_EQ(hive.Keys.size(), 2u);
    const TRegKey& a = hive.Keys[0];
    EXPECT_EQ(a.Path, "Software\\A");
    ASSERT_EQ(a.Values.size(), 3u);
    // "Num" was 1f at first and 2 later under the name "num". It keeps its first place and
    // spelling and takes the later data.
    EXPECT_EQ(a.Values[0], (TRegValue{"Num", kRegDword, std::string("\x02\x00\x00\x00", 4)}));
    EXPECT_EQ(a.Values[1], (TRegValue{"Bin", kRegBinary, "\x01\x02\x03"}));
    // This value stands in the third section. The bytes 48,00,69,00,00,00 are decoded to "Hi", and
    // the closing zero is dropped.
    EXPECT_EQ(a.Values[2], (TRegValue{"Str", kRegSz, "Hi"}));
    EXPECT_TRUE(hive.KeyExists("SOFTWARE"));  // an ancestor of a listed key
    // "Soft" is only the beginning of a name. An ancestor has to match up to a separator.
    EXPECT_FALSE(hive.KeyExists("Soft"));
}

TEST(RegistryFile, EmptyTextIsAnEmptyHive) {
    EXPECT_TRUE(ParseRegFile("", "x.reg").Keys.empty());
    EXPECT_TRUE(ParseRegFile("Windows Registry Editor Version 5.00\n", "x.reg").Keys.empty());
}

struct CorruptCase {
    const char* what;
    const char* body;  // after the header line
    int line;
    const char* reason;
};

TEST(RegistryFile, TextThatCannotBeParsedNamesFileAndLine) {
    const CorruptCase cases[] = {
        {"truncated string", "\n[HKEY_CURRENT_USER\\A]\n\"s\"=\"abc", 4, "not closed"},
        {"truncated name", "[HKEY_CURRENT_USER\\A]\n\"s", 3, "not closed"},
        {"bad hex digit", "[HKEY_CURRENT_USER\\A]\n\"b\"=hex:0g", 3, "bad hex byte"},
        {"one-digit hex", "[HKEY_CURRENT_USER\\A]\n\"b\"=hex:1,02", 3, "bad hex byte"},
        {"list ends in comma", "[HKEY_CURRENT_USER\\A]\n\"b\"=hex:01,", 3, "ends in a comma"},
        {"continuation at end", "[HKEY_CURRENT_USER\\A]\n\"b\"=hex:01,\\", 3, "past the end"},
        {"unknown escape", "[HKEY_CURRENT_USER\\A]\n\"s\"=\"a\\nb\"", 3, "unknown escape"},
        {"dword too long", "[HKEY_CURRENT_USER\\A]\n\"d\"=dword:123456789", 3, "1 to 8 hex"},
        {"odd hex(1)", "[HKEY_CURRENT_USER\\A]\n\"s\"=hex(1):61", 3, "odd number"},
        {"text after string", "[HKEY_CURRENT_USER\\A]\n\"s\"=\"a\" b", 3, "after the closing"},
        {"key not closed", "[HKEY_CURRENT_USER\\A", 2, "must end in"},
        {"other hive", "[HKEY_LOCAL_MACHINE\\A]", 2, "not below HKEY_CURRENT_USER"},
        {"empty key name", "[HKEY_CURRENT_USER\\A\\\\B]", 2, "key name is empty"},
        {"key deletion", "[-HKEY_CURRENT_USER\\A]", 2, "deletions"},
        {"value deletion", "[HKEY_CURRENT_USER\\A]\n\"s\"=-", 3, "deletions"},
        {"value before key", "\"s\"=\"a\"", 2, "before the first key"},
        {"comment", "; a note\n[HKEY_CURRENT_USER\\A]", 2, "comments"},
        {"stray text", "[HKEY_CURRENT_USER\\A]\nfoo", 3, "neither a key nor a value"},
        {"unknown data", "[HKEY_CURRENT_USER\\A]\n\"s\"=qword:1", 3, "unknown data format"},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("Windows Registry Editor Version 5.00\n") + c.body;
        try {
            ParseRegFile(text, "/home/u/user.reg");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ERegistryException& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("\"/home/u/user.reg\""), std::string::npos) << c.what << message;
            EXPECT_NE(message.find("at line " + std::to_string(c.line) + ":"), std::string::npos)
                << c.what << ": " << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << c.what << ": " << message;
        }
    }
    // The header of the older export format is refused, even with nothing after it.
    EXPECT_THROW(ParseRegFile("REGEDIT4\n", "x.reg"), ERegistryException);
}

// Names repeat as the accessor would store them: a key named again, in any
// case, gathers its values in its first place; a value named again keeps its
// place and first spelling and takes the last data. Keys with many values
// take another path through the parser than keys with few, so both are here.
TEST(RegistryFile, RepeatedNamesAreGatheredAsTheHiveWouldGatherThem) {
    for (const int valueCount : {3, 40}) {
        std::string text = "Windows Registry Editor Version 5.00\n\n";
        // The expected hive is built by ListKey and SetValue, so the parser is measured against
        // the hive's own rules for names that repeat.
        TRegHive expected;
        for (int round = 0; round < 2; ++round) {
            // The second round uses other letter case for the key and for its values, so it must
            // add nothing new and only replace data.
            const std::string keyName = round == 0 ? "Software\\Many" : "SOFTWARE\\many";
            text += "[HKEY_CURRENT_USER\\" + keyName + "]\n";
            // The reference is fetched anew in each round and not used after the next ListKey
            // call, which adds another key to the hive.
            TRegKey& key = expected.ListKey(keyName);
            for (int i = 0; i < valueCount; ++i) {
                const std::string name = (round == 0 ? "v" : "V") + std::to_string(i);
                // The data tells the rounds apart: v2 holds "2" after the first round and "1002"
                // after the second.
                const std::string data = std::to_string(round * 1000 + i);
                text += "\"" + name + "\"=\"" + data + "\"\n";
                key.SetValue({name, kRegSz, data});
            }
            text += "[HKEY_CURRENT_USER\\Software\\Other" + std::to_string(round) + "]\n";
            expected.ListKey("Software\\Other" + std::to_string(round));
        }
        const TRegHive parsed = ParseRegFile(text, "f");
        EXPECT_EQ(parsed, expected) << valueCount;
        // The three keys are Many, which appears twice in the text, and Other0 and Other1, which
        // appear once each.
        ASSERT_EQ(parsed.Keys.size(), 3u);
        EXPECT_EQ(parsed.Keys[0].Path, "Software\\Many");
        ASSERT_EQ(parsed.Keys[0].Values.size(), static_cast<size_t>(valueCount));
        // With 40 values the last one must still be called "v39", in its first spelling, and hold
        // "1039" from the second round.
        EXPECT_EQ(parsed.Keys[0].Values.back().Name, "v" + std::to_string(valueCount - 1));
        EXPECT_EQ(parsed.Keys[0].Values.back().Data, std::to_string(1000 + valueCount - 1));
    }
}

}  // namespace
