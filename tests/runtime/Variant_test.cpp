/*
 * Checks how a variant keeps the width and sign of the value it was built from, and how it
 * converts to text and to 32-bit integers. The tests build on one another: the first fixes the
 * kinds, the second the integer grammar of TextToInt32, and the third the conversions between
 * kinds.
 */
#include "runtime/Variant.h"

#include <gtest/gtest.h>

namespace {

TEST(Variant, KindsAndIntegerValues) {
    EXPECT_TRUE(TVariant().IsUnassigned());
    EXPECT_TRUE(TVariant::Null().IsNull());
    EXPECT_EQ(TVariant(std::int8_t{-1}).VarType(), TVarType::varShortInt);
    EXPECT_EQ(TVariant(std::uint8_t{1}).VarType(), TVarType::varByte);
    EXPECT_EQ(TVariant(std::int16_t{1}).VarType(), TVarType::varSmallint);
    EXPECT_EQ(TVariant(std::uint16_t{1}).VarType(), TVarType::varWord);
    EXPECT_EQ(TVariant(std::int32_t{1}).VarType(), TVarType::varInteger);
    EXPECT_EQ(TVariant(std::uint32_t{1}).VarType(), TVarType::varLongWord);
    EXPECT_EQ(TVariant("a").VarType(), TVarType::varString);
    EXPECT_EQ(TVariant(u"a").VarType(), TVarType::varUString);
    // The value is read back wide enough for 4294967295 to stay positive; only VarToInt32 below
    // folds it to -1.
    EXPECT_EQ(TVariant(std::uint32_t{0xFFFFFFFF}).IntegerValue(), 0xFFFFFFFF);
    EXPECT_EQ(VarToInt32(TVariant(std::uint32_t{0xFFFFFFFF})), -1);  // low 32 bits
    // Equality takes the kind into account, so a byte 5 differs from a smallint 5, while
    // VarSameValue compares just the numbers.
    EXPECT_NE(TVariant(std::uint8_t{5}), TVariant(std::int16_t{5}));
    EXPECT_TRUE(VarSameValue(TVariant(std::uint8_t{5}), TVariant(std::int16_t{5})));
}

TEST(Variant, TextToInt32) {
    struct Case {
        std::string text;
        bool parses;
        std::int32_t value;
    };
    // Hexadecimal text has to fit the signed range as well: "$80000000" is 2147483648 and is
    // refused, not wrapped round to INT32_MIN.
    const std::vector<Case> cases{
        {"42", true, 42},
        {" 42", true, 42},
        {"   -7", true, -7},
        {"+7", true, 7},
        {"$1F", true, 31},
        {"$ff", true, 255},
        {"-$10", true, -16},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"$80000000", false, 0},
        {"99999999999999999999", false, 0},
        {"42a", false, 0},
        {"42 ", false, 0},
        {"4 2", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {"0x1F", false, 0},
        {"\t42", false, 0},  // only spaces count as leading blanks
        {"19 8", false, 0},
    };
    for (const Case& c : cases) {
        // The odd start value shows that a failed parse leaves the output alone.
        std::int32_t value = 12345;
        EXPECT_EQ(TextToInt32(c.text, value), c.parses) << '"' << c.text << '"';
        EXPECT_EQ(value, c.parses ? c.value : 12345) << '"' << c.text << '"';
    }
}

TEST(Variant, Conversions) {
    EXPECT_EQ(VarToString(TVariant(std::int16_t{-300})), "-300");
    EXPECT_EQ(VarToString(TVariant(u"\u00e9")), "\xc3\xa9");
    EXPECT_EQ(VarToWideString(TVariant("\xc3\xa9")), u"\u00e9");
    EXPECT_EQ(VarToWideString(TVariant(std::uint32_t{7})), u"7");
    EXPECT_EQ(VarToString(TVariant::Null()), "");
    EXPECT_EQ(VarToWideString(TVariant()), u"");
    EXPECT_EQ(VarToInt32(TVariant(u"$1F")), 31);
    EXPECT_EQ(VarToInt32(TVariant::Null()), 0);
}

}  // namespace
