/*
 * Pins down two helpers: how text becomes a 32-bit year, with 2010 standing in for text that does
 * not parse or fit, and which error a missing file raises.
 */
#include "cmd/RondelCmd.h"

#include <gtest/gtest.h>

#include "os/FileSystem.h"
#include "runtime/Exception.h"

namespace {

TEST(YearFromText, AcceptsDecimalAndHexadecimalWithinThirtyTwoBits) {
    // Leading spaces and a single sign pass; a leading tab, a trailing space or a bare prefix does
    // not. "$7DA" gives 2010 by value: 7*256 + 13*16 + 10.
    const std::vector<std::pair<std::string, std::int32_t>> cases{
        {"1999", 1999},
        {"  42", 42},
        {"+7", 7},
        {"-1", -1},
        {"$7DA", 2010},
        {"$ff", 255},
        {"x10", 16},
        {"0x10", 16},
        {"0X1f", 31},
        {"70000", 70000},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", 2010},
        {"abc", 2010},
        {"", 2010},
        {"12 ", 2010},
        {"1.5", 2010},
        {"--1", 2010},
        {"$", 2010},
        {"0x", 2010},
        {"\t5", 2010},
        {"99999999999999999999", 2010},
    };
    for (const auto& [text, year] : cases) EXPECT_EQ(YearFromText(text), year) << text;
    // The tag keeps the low 16 bits.
    EXPECT_EQ(static_cast<std::uint16_t>(YearFromText("70000")), 4464);
    // 70000 - 65536 leaves 4464 above; -1 wraps to 65536 - 1.
    EXPECT_EQ(static_cast<std::uint16_t>(YearFromText("-1")), 65535);
}

TEST(FileSizeOf, MissingFileRaisesTheOpenErrorWithTheSystemText) {
#ifdef _WIN32
    const std::string name = "C:\\nonexistent\\file.mp3";
    // The folder itself is missing, so Windows reports code 3, not 2 for a missing file.
    constexpr int kPathNotFound = 3;
    const std::string systemText = SystemErrorMessage(kPathNotFound);
    // The system's text comes without its line end and full stop.
    ASSERT_FALSE(systemText.empty());
    // back() needs a non-empty string, hence the ASSERT before it.
    EXPECT_NE(systemText.back(), '.');
    EXPECT_EQ(systemText.find('\n'), std::string::npos);
#else
    const std::string name = "/nonexistent/file.mp3";
    const std::string systemText = "No such file or directory";
#endif
    try {
        FileSizeOf(name);
        // Reached only when nothing was thrown.
        FAIL() << "no error";
    } catch (const EFOpenError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot open file \"" + name + "\". " + systemText);
    }
}

}  // namespace
