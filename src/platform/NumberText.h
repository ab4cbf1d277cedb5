// Numbers as text, with the conversion errors of the settings store.
#pragma once

#include <cstdint>
#include <string>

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
