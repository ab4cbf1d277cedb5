/*
 * Turns doubles and integers into text and parses them back strictly: the whole text has to fit
 * the grammar or the conversion fails. FloatToStr formats through snprintf, then shortens the
 * exponent and puts in the separator; StrToFloat goes the other way, rewriting accepted text into
 * the form std::from_chars reads. The floating-point and 64-bit parsers raise EConvertError, while
 * the two 32-bit ones share TrySignedToInt32 and report failure by returning false.
 */
#include "runtime/NumberText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

#include "runtime/Exception.h"

namespace {

// Hides binary rounding noise, so 0.1 + 0.2 prints as 0.3. The price is that some doubles, which
// need 17 digits, do not read back bit for bit.
constexpr int kSignificantDigits = 15;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

[[noreturn]] void NotAFloat(const std::string& text) {
    throw EConvertError("'" + text + "' is not a valid floating point value");
}

// Rewrites the exponent of %G output ("1.5E+20", "1E-07") as "1.5E20", "1E-7".
std::string ShortExponent(std::string text) {
    // For "1E-07" the mantissa is "1" and the exponent "-07"; the sign is noted and removed, the
    // leading zero dropped, and "1E-7" results. Text without an E, such as "1.5", passes through
    // as it is.
    const size_t e = text.find('E');
    if (e == std::string::npos)
        return text;
    std::string mantissa = text.substr(0, e);
    std::string_view exponent = std::string_view(text).substr(e + 1);
    const bool negative = !exponent.empty() && exponent.front() == '-';
    if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+'))
        exponent.remove_prefix(1);
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    return mantissa + "E" + (negative ? "-" : "") + std::string(exponent);
}

}  // namespace

int HexDigitValue(char c) {
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string FloatToStr(double value, char decimalSeparator) {
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    std::array<char, 64> buffer{};
    // std::to_chars would be locale-independent too, but it has no
    // "at most N significant digits, trailing zeros removed" mode.
    const int length =
        std::snprintf(buffer.data(), buffer.size(), "%.*G", kSignificantDigits, value);
    std::string text(buffer.data(), static_cast<size_t>(length > 0 ? length : 0));
    text = ShortExponent(text);
    for (char& c : text) {
        // %G writes the C locale's point: the program never changes its locale.
        if (c == '.')
            c = decimalSeparator;
    }
    return text;
}

double StrToFloat(const std::string& text, char decimalSeparator) {
    const std::string_view trimmed = TrimBlanks(text);
    if (trimmed == "INF" || trimmed == "+INF")
        return HUGE_VAL;
    if (trimmed == "-INF")
        return -HUGE_VAL;
    if (trimmed == "NAN")
        return std::nan("");
    // Check the grammar first: std::from_chars alone would also take "inf",
    // hexadecimal floats and a number followed by other text.
    std::string normal;
    // normal collects the number as std::from_chars wants it: no leading plus and a point as
    // separator. With a comma as decimalSeparator, "+1,5E3" becomes "1.5e3" and yields 1500.
    size_t i = 0;
    if (i < trimmed.size() && (trimmed[i] == '+' || trimmed[i] == '-')) {
        if (trimmed[i] == '-')
            normal += '-';
        ++i;
    }
    // Counts the digits on both sides of the separator together, so "5," and ",5" pass while a
    // lone "," fails.
    size_t digits = 0;
    for (; i < trimmed.size() && IsDigit(trimmed[i]); ++i, ++digits) normal += trimmed[i];
    if (i < trimmed.size() && trimmed[i] == decimalSeparator) {
        normal += '.';
        for (++i; i < trimmed.size() && IsDigit(trimmed[i]); ++i, ++digits) normal += trimmed[i];
    }
    if (digits == 0)
        NotAFloat(text);
    if (i < trimmed.size() && (trimmed[i] == 'E' || trimmed[i] == 'e')) {
        normal += 'e';
        ++i;
        if (i < trimmed.size() && (trimmed[i] == '+' || trimmed[i] == '-'))
            normal += trimmed[i++];
        size_t exponentDigits = 0;
        for (; i < trimmed.size() && IsDigit(trimmed[i]); ++i, ++exponentDigits)
            normal += trimmed[i];
        if (exponentDigits == 0)
            NotAFloat(text);
    }
    // Leftover characters are turned away here, such as the ".5" of "1.5" when the separator is a
    // comma.
    if (i != trimmed.size())
        NotAFloat(text);
    double value = 0;
    const auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    // The grammar has been checked by now, so this is where a value too large for a double, such
    // as 1E999, fails.
    if (error != std::errc() || end != normal.data() + normal.size())
        NotAFloat(text);
    return value;
}

std::int64_t StrToInt64(const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // std::from_chars takes a minus sign but no plus sign.
    if (rest.size() >= 2 && rest[0] == '+' && IsDigit(rest[1]))
        rest.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // std::from_chars stops at the first character it cannot use, so comparing end rejects "12a"
    // and "12 " with its trailing blank; error covers missing digits and overflow.
    if (rest.empty() || error != std::errc() || end != rest.data() + rest.size())
        throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

std::string Int64ToStr(std::int64_t value) {
    return std::to_string(value);
}

namespace {

// One optional sign, then decimal digits, or hexadecimal digits after one of
// the prefixes when any are allowed, up to the end of the text.
bool TrySignedToInt32(std::string_view text, std::optional<THexPrefixes> prefixes,
                      std::int32_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int base = 10;
    // An empty optional equals no enumerator, so without prefixes both flags are false and only
    // decimal digits are accepted.
    const bool dollar = prefixes.has_value();
    const bool cPrefixes = prefixes == THexPrefixes::DollarXOr0x;
    // The prefix comes after the sign. With DollarXOr0x, "-0x1F" skips two characters and gives
    // -31; with Dollar the 0 is read as a decimal digit and the x then fails.
    if (dollar && i < text.size() && text[i] == '$') {
        base = 16, ++i;
    } else if (cPrefixes && i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        base = 16, ++i;
    } else if (cPrefixes && i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16, i += 2;
    }
    // Catches empty text, a lone sign and a bare prefix such as "$", which would otherwise come
    // out as 0.
    if (i == text.size())
        return false;
    // The magnitude may reach 2^31 for a negative number; anything larger fails.
    constexpr std::int64_t kLimit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit =
            base == 16 ? HexDigitValue(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
        if (digit < 0)
            return false;
        magnitude = magnitude * base + digit;
        if (magnitude > kLimit)
            return false;
    }
    // 2147483648 gets through the loop for the sake of -2147483648, but it does not fit as a
    // positive number.
    if (!negative && magnitude == kLimit)
        return false;
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

}  // namespace

bool TryStrToInt32(std::string_view text, THexPrefixes prefixes, std::int32_t& value) {
    size_t blanks = 0;
    while (blanks < text.size() && text[blanks] == ' ') ++blanks;
    // Blanks are skipped only here, ahead of the sign; one after the sign or at the end fails as a
    // non-digit.
    return TrySignedToInt32(text.substr(blanks), prefixes, value);
}

bool TryDecimalToInt32(std::string_view text, std::int32_t& value) {
    return TrySignedToInt32(text, std::nullopt, value);
}
