// Numbers as text, with the conversion errors of the settings store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// General number format with at most 15 significant digits: fixed notation
// while the decimal exponent is from -5 to 14, otherwise scientific as
// 1.5E20 or 1E-7. The decimal separator is the one given; infinities and NaN
// are "INF", "-INF" and "NAN".
std::string FloatToStr(double value, char decimalSeparator);

// Reads what FloatToStr writes, and any decimal number with an optional sign,
// digits before and/or after the separator and an optional exponent; blanks
// around it are allowed. Anything else, or a value outside the range of a
// double, raises EConvertError "'<text>' is not a valid floating point value".
double StrToFloat(const std::string& text, char decimalSeparator);

// A 64-bit integer in decimal: an optional sign and digits, leading blanks
// allowed. Anything else raises EConvertError "'<text>' is not a valid
// integer value".
std::int64_t StrToInt64(const std::string& text);

std::string Int64ToStr(std::int64_t value);

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other byte.
int HexDigitValue(char c);

// The prefixes that mark a hexadecimal integer: "$" alone, or also "x" and "0x".
enum class THexPrefixes { Dollar, DollarXOr0x };

// A 32-bit integer: leading blanks, one optional sign, then decimal digits or
// hexadecimal digits after one of the prefixes, up to the end of the text.
// False, leaving value as it was, for anything else and for a value outside
// the 32-bit range.
bool TryStrToInt32(std::string_view text, THexPrefixes prefixes, std::int32_t& value);

// A 32-bit decimal integer and nothing else: one optional sign, then digits,
// up to the end of the text (no blanks, no hexadecimal). False, leaving value
// as it was, for anything else and for a value outside the 32-bit range.
bool TryDecimalToInt32(std::string_view text, std::int32_t& value);
