/*
 * Checks the conversion of numbers to text and back. Floating point text has at most fifteen
 * significant digits and a decimal separator chosen by the caller. Text that does not parse as a
 * whole raises EConvertError with the text quoted in the message.
 */
#include "runtime/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/Exception.h"

namespace {

TEST(NumberText, FloatsInGeneralFormatWithFifteenDigits) {
    // Plain notation runs from 0.0001 up to fifteen integer digits; 0.00001 and 1e15 already take
    // an exponent, written without a plus sign or padding.
    const std::pair<double, const char*> rows[] = {
        {0, "0"},
        {3.25, "3.25"},
        {-0.5, "-0.5"},
        {1.0 / 3, "0.333333333333333"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1.5e20, "1.5E20"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {2.5e-300, "2.5E-300"},
    };
    for (const auto& [value, text] : rows) {
        EXPECT_EQ(FloatToStr(value, '.'), text);
        // Compared with the parsed text and not with value, because fifteen digits of 1.0 / 3 do
        // not give back the same double.
        EXPECT_EQ(StrToFloat(text, '.'), std::stod(text)) << text;
    }
    EXPECT_EQ(FloatToStr(3.25, ','), "3,25");
    EXPECT_EQ(StrToFloat("3,25", ','), 3.25);
    EXPECT_EQ(FloatToStr(std::numeric_limits<double>::infinity(), '.'), "INF");
    EXPECT_TRUE(std::isinf(StrToFloat("-INF", '.')));
    EXPECT_TRUE(std::isnan(StrToFloat(FloatToStr(std::nan(""), '.'), '.')));
    // Outer blanks, a plus sign and a missing integer part are accepted: .5e1 is 5.
    EXPECT_EQ(StrToFloat(" +.5e1 ", '.'), 5.0);
}

TEST(NumberText, TextThatIsNotANumberRaisesTheConversionError) {
    // Among these, "1,5" has the wrong separator for this call and "1e999" is beyond the range of
    // a double.
    for (const char* text : {"", "abc", "1.2.3", "1e", "0x10", "inf", "1,5", "1e999", "5 x"}) {
        try {
            StrToFloat(text, '.');
            ADD_FAILURE() << text;
        } catch (const EConvertError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "'" + std::string(text) + "' is not a valid floating point value");
        }
    }
    // 9223372036854775808 is one more than the largest 64-bit value.
    for (const char* text : {"", "12x", "+-5", "9223372036854775808", "1.0", "$10"}) {
        try {
            StrToInt64(text);
            ADD_FAILURE() << text;
        } catch (const EConvertError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "'" + std::string(text) + "' is not a valid integer value");
        }
    }
    // The minimum has no positive counterpart in 64 bits, so reading the digits first and negating
    // afterwards would overflow.
    EXPECT_EQ(StrToInt64(Int64ToStr(std::numeric_limits<std::int64_t>::min())),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(StrToInt64(" +42"), 42);
}

}  // namespace
