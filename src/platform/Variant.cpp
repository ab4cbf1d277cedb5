/*
 * Compares variants and converts them to 32-bit integers, byte text and UTF-16 text. Each
 * conversion tests which kind of value is held, reads it through the matching accessor, and ends
 * in zero or empty text for a kind it does not cover. Text becomes a number through TextToInt32,
 * wide text passing through WideToSystem first.
 */
#include "platform/Variant.h"

#include <limits>

#include "platform/CodePage.h"

namespace {

// ByteString and WideString return references, so their fallback has to outlive the call; a local
// string would dangle.
const std::string kEmptyByteString;
const std::u16string kEmptyWideString;

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

bool TVariant::IsInteger() const {
    switch (VarType()) {
        case TVarType::varShortInt:
        case TVarType::varByte:
        case TVarType::varSmallint:
        case TVarType::varWord:
        case TVarType::varInteger:
        case TVarType::varLongWord:
            return true;
        default:
            return false;
    }
}

// A value that is not integral yields 0, so callers test IsInteger first to tell a stored 0 from
// no integer at all.
std::int64_t TVariant::IntegerValue() const {
    return std::visit(
        [](const auto& held) -> std::int64_t {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_integral_v<Held>)
                return static_cast<std::int64_t>(held);
            else
                return 0;
        },
        value_);
}

const std::string& TVariant::ByteString() const {
    const auto* held = std::get_if<std::string>(&value_);
    return held ? *held : kEmptyByteString;
}

const std::u16string& TVariant::WideString() const {
    const auto* held = std::get_if<std::u16string>(&value_);
    return held ? *held : kEmptyWideString;
}

bool VarSameValue(const TVariant& a, const TVariant& b) {
    if (a.IsUnassigned() || b.IsUnassigned())
        return a.IsUnassigned() && b.IsUnassigned();
    if (a.IsNull() || b.IsNull())
        return a.IsNull() && b.IsNull();
    // Compared by value, so the same number held in two different integer types counts as equal.
    if (a.IsInteger() && b.IsInteger())
        return a.IntegerValue() == b.IntegerValue();
    if (a.IsByteString() && b.IsByteString())
        return a.ByteString() == b.ByteString();
    if (a.IsText() && b.IsText())
        return VarToWideString(a) == VarToWideString(b);
    return false;
}

// value is written only on success. "-$1F" sets negative, switches to base 16 and accumulates 1,
// then 1 * 16 + 15 = 31, which gives -31.
bool TextToInt32(std::string_view text, std::int32_t& value) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$')
        base = 16, ++i;
    if (i == text.size())
        return false;
    // The magnitude may reach 2^31 for a negative number; anything larger fails.
    constexpr std::int64_t kLimit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = base == 16 ? HexDigitValue(text[i])
                                     : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0)
            return false;
        // Testing the limit after every digit keeps the next product far inside 64 bits, however
        // long the text is.
        magnitude = magnitude * base + digit;
        if (magnitude > kLimit)
            return false;
    }
    if (!negative && magnitude == kLimit)
        return false;
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

// Integers wrap instead of failing: only the low 32 bits are kept, so 4294967295 becomes -1. Text
// outside the 32-bit range gives 0, the same result as text that is no number.
std::int32_t VarToInt32(const TVariant& v) {
    if (v.IsInteger())
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v.IntegerValue()));
    std::int32_t parsed = 0;
    if (v.IsByteString())
        return TextToInt32(v.ByteString(), parsed) ? parsed : 0;
    if (v.IsWideString())
        return TextToInt32(WideToSystem(v.WideString()), parsed) ? parsed : 0;
    return 0;
}

std::string VarToString(const TVariant& v) {
    if (v.IsInteger())
        return std::to_string(v.IntegerValue());
    if (v.IsByteString())
        return v.ByteString();
    if (v.IsWideString())
        return WideToSystem(v.WideString());
    return {};
}

std::u16string VarToWideString(const TVariant& v) {
    if (v.IsInteger())
        return SystemToWide(std::to_string(v.IntegerValue()));
    if (v.IsByteString())
        return SystemToWide(v.ByteString());
    if (v.IsWideString())
        return v.WideString();
    return {};
}
