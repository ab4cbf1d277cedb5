// UTF-8 and UTF-16 primitives shared by the code-page conversions of every
// platform. UTF-8 is also the encoding some file formats fix (ID3v2 text), so
// those conversions must read and write alike everywhere.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utf8 {

// A byte that is not valid UTF-8 stands in UTF-16 as the lone surrogate
// U+DC80 + (byte - 0x80).
constexpr char32_t kEscapeBase = 0xDC00;

// Decodes one UTF-8 sequence at the front of bytes (which must not be empty);
// nullopt when it is not a valid shortest-form sequence of a scalar value.
std::optional<char32_t> DecodeUtf8(std::string_view bytes, size_t& length);

void AppendUtf8(std::string& out, char32_t c);

inline bool IsHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
inline bool IsLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Calls emit(code point or escaped byte) for each character of UTF-16 text;
// escaped is true for a lone surrogate U+DC80..U+DCFF, value then is the byte.
template <typename Emit>
void WalkUtf16(std::u16string_view wide, Emit emit) {
    for (size_t i = 0; i < wide.size(); ++i) {
        const char16_t unit = wide[i];
        if (IsHighSurrogate(unit) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
            const char32_t c = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            emit(c, false, false);
            ++i;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            emit(char32_t(unit - kEscapeBase), true, false);
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            emit(U'?', false, true);
        } else {
            emit(char32_t(unit), false, false);
        }
    }
}

}  // namespace utf8
