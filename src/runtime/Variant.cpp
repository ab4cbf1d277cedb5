/*
 * Answers what a tagged value holds and turns it into a number, a byte string or a wide string.
 * The accessors give 0 or empty text when the kind does not fit instead of throwing, so the
 * comparison and the conversions test the kind first and fall through to a neutral result. Text
 * crosses between its two forms through WideToSystem and SystemToWide.
 */
#include "runtime/Variant.h"

#include "os/CodePage.h"
#include "runtime/NumberText.h"

namespace {

// The text accessors return references, so their fallback must outlive the call; a local empty
// string would dangle.
const std::string kEmptyByteString;
const std::u16string kEmptyWideString;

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
    // Both numbers are widened to 64 bits first, so a 32-bit signed -1 and an unsigned 4294967295
    // differ, while an 8-bit 5 equals a 16-bit 5.
    if (a.IsInteger() && b.IsInteger())
        return a.IntegerValue() == b.IntegerValue();
    if (a.IsByteString() && b.IsByteString())
        return a.ByteString() == b.ByteString();
    if (a.IsText() && b.IsText())
        return VarToWideString(a) == VarToWideString(b);
    return false;
}

bool TextToInt32(std::string_view text, std::int32_t& value) {
    return TryStrToInt32(text, THexPrefixes::Dollar, value);
}

std::int32_t VarToInt32(const TVariant& v) {
    // The cast through 32 unsigned bits keeps the bit pattern: an unsigned 4294967295 comes out as
    // -1.
    if (v.IsInteger())
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v.IntegerValue()));
    std::int32_t parsed = 0;
    if (v.IsByteString())
        return TextToInt32(v.ByteString(), parsed) ? parsed : 0;
    // TextToInt32 takes bytes, so wide text is converted first.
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
