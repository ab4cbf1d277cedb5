/*
 * Converts system text between bytes and UTF-16 without losing undecodable bytes. Valid sequences
 * become one unit or a surrogate pair, other bytes one lone surrogate each, and WideToSystem turns
 * both back into bytes; the Latin-1 conversions reuse the same decoder and encoder.
 */
#include "os/CodePage.h"

#include <cstdint>

#include "runtime/Utf8.h"

using utf8::AppendUtf8;
using utf8::DecodeUtf8;
using utf8::kEscapeBase;
using utf8::WalkUtf16;

std::u16string SystemToWide(std::string_view bytes) {
    std::u16string wide;
    // Enough for the whole result: no byte yields more than one unit, and a four-byte sequence
    // yields two.
    wide.reserve(bytes.size());
    while (!bytes.empty()) {
        size_t length = 0;
        if (const auto c = DecodeUtf8(bytes, length)) {
            if (*c >= 0x10000) {
                const char32_t v = *c - 0x10000;
                wide += static_cast<char16_t>(0xD800 + (v >> 10));
                wide += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
            } else {
                wide += static_cast<char16_t>(*c);
            }
            bytes.remove_prefix(length);
        } else {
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
        // A byte that failed to decode gives a '?' of its own, so a lone E9 is not taken for
        // U+00E9.
        out += (!escapedByte && c <= 0xFF) ? static_cast<char>(c) : '?';
    });
    return out;
}

std::string Latin1ToSystem(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (const char byte : latin1) AppendUtf8(out, static_cast<unsigned char>(byte));
    return out;
}
