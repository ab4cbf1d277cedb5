/*
 * Converts between UTF-8 byte strings and UTF-16 on top of one strict decoder and one encoder. The
 * system pair carries undecodable bytes through as lone surrogates, while the Utf8 pair replaces
 * them with U+FFFD. The Latin-1 functions build on the same parts: one goes through the wide form,
 * the other encodes each byte directly.
 */
#include <cstdint>

#include "os/CodePage.h"
#include "runtime/Utf8.h"

namespace utf8 {

// The caller must pass at least one byte, as the lead is read unchecked. On failure length keeps
// the caller's value, which Utf8ToWide relies on.
std::optional<char32_t> DecodeUtf8(std::string_view bytes, size_t& length) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    size_t count = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        count = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() < count)
        return std::nullopt;
    for (size_t i = 1; i < count; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (C0 80 gives 0, below 0x80) and encoded surrogates. If ED B2 80
    // decoded to U+DC80, SystemToWide would give it the same wide text as the lone byte 80.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    length = count;
    return value;
}

// Expects c to be at most 0x10FFFF; the last branch takes whatever is left.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace utf8

using utf8::AppendUtf8;
using utf8::DecodeUtf8;
using utf8::kEscapeBase;
using utf8::WalkUtf16;

// The program's own byte strings are UTF-8 on every platform. Windows hands
// out UTF-16 names and texts, which the system units convert here at the
// edge: a lone surrogate U+DC80..U+DCFF becomes its byte and back, so every
// byte string has a UTF-16 form of its own and two different byte strings
// never name the same file.

std::u16string SystemToWide(std::string_view bytes) {
    std::u16string wide;
    wide.reserve(bytes.size());
    while (!bytes.empty()) {
        size_t length = 0;
        if (const auto c = DecodeUtf8(bytes, length)) {
            if (*c >= 0x10000) {
                // U+1F600 leaves v = 0xF600, whose high ten bits give D83D and low ten DE00.
                const char32_t v = *c - 0x10000;
                wide += static_cast<char16_t>(0xD800 + (v >> 10));
                wide += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
            } else {
                wide += static_cast<char16_t>(*c);
            }
            bytes.remove_prefix(length);
        } else {
            // Bytes below 0x80 do not get here, since ASCII decodes. Just one byte is consumed, so
            // decoding resumes at the next: a truncated E2 82 becomes two surrogates.
            wide += static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[0]));
            bytes.remove_prefix(1);
        }
    }
    return wide;
}

std::string WideToSystem(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    WalkUtf16(wide, [&out](char32_t c, bool escapedByte, bool) {
        // An escaped byte goes out raw; encoding it as a character would turn one byte into
        // several and break the round trip.
        if (escapedByte)
            out += static_cast<char>(c);
        else
            AppendUtf8(out, c);
    });
    return out;
}

std::string SystemToLatin1(std::string_view bytes) {
    std::string out;
    WalkUtf16(SystemToWide(bytes), [&out](char32_t c, bool escapedByte, bool) {
        out += (!escapedByte && c <= 0xFF) ? static_cast<char>(c) : '?';
    });
    return out;
}

std::string Latin1ToSystem(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    // The cast keeps a signed char from sign-extending: E9 must arrive as U+00E9, encoded C3 A9.
    for (const char byte : latin1) AppendUtf8(out, static_cast<unsigned char>(byte));
    return out;
}

std::u16string Utf8ToWide(std::string_view utf8) {
    std::u16string wide;
    wide.reserve(utf8.size());
    while (!utf8.empty()) {
        // Stays 1 when decoding fails, so each bad byte yields its own U+FFFD and the loop still
        // advances.
        size_t length = 1;
        const char32_t c = DecodeUtf8(utf8, length).value_or(U'\uFFFD');
        if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            wide += static_cast<char16_t>(0xD800 + (v >> 10));
            wide += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            wide += static_cast<char16_t>(c);
        }
        utf8.remove_prefix(length);
    }
    return wide;
}

std::string WideToUtf8(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    WalkUtf16(wide, [&out](char32_t c, bool escapedByte, bool unpaired) {
        AppendUtf8(out, escapedByte || unpaired ? U'\uFFFD' : c);
    });
    return out;
}
