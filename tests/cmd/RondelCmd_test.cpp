#include "cmd/RondelCmd.h"

#include <gtest/gtest.h>

#include "platform/Exception.h"

namespace {

TEST(YearFromText, AcceptsDecimalAndHexadecimalWithinThirtyTwoBits) {
    const std::vector<std::pair<std::string, std::int32_t>> cases{
        {"1999", 1999},       {"  42", 42},          {"+7", 7},
        {"-1", -1},           {"$7DA", 2010},        {"$ff", 255},
        {"x10", 16},          {"0x10", 16},          {"0X1f", 31},
        {"70000", 70000},     {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", 2010}, {"abc", 2010},         {"", 2010},
        {"12 ", 2010},        {"1.5", 2010},         {"--1", 2010},
        {"$", 2010},          {"0x", 2010},          {"\t5", 2010},
        {"99999999999999999999", 2010},
    };
    for (const auto& [text, year] : cases) EXPECT_EQ(YearFromText(text), year) << text;
    // The tag keeps the low 16 bits.
    EXPECT_EQ(static_cast<std::uint16_t>(YearFromText("70000")), 4464);
    EXPECT_EQ(static_cast<std::uint16_t>(YearFromText("-1")), 65535);
}

TEST(FileSizeOf, MissingFileRaisesTheOpenErrorWithTheSystemText) {
    try {
        FileSizeOf("/nonexistent/file.mp3");
        FAIL() << "no error";
    } catch (const EFOpenError& error) {
        EXPECT_STREQ(error.what(),
                     "Cannot open file \"/nonexistent/file.mp3\". No such file or directory");
    }
}

}  // namespace
