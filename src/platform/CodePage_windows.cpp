#include <windows.h>

#include <climits>
#include <cstdint>
#include <optional>

#include "platform/CodePage.h"

// On Windows the system code page is the ANSI code page (CP_ACP). Text is
// converted in pieces that fit the int counts of the conversion functions,
// each piece ending on a character boundary.

namespace {

constexpr size_t kMaxPiece = size_t{1} << 28;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Length of the next piece of bytes: at most kMaxPiece, not cutting a
// double-byte character in two.
size_t BytePiece(std::string_view bytes) {
    if (bytes.size() <= kMaxPiece) return bytes.size();
    size_t piece = 0;
    while (piece < kMaxPiece) {
        const bool lead = ::IsDBCSLeadByte(static_cast<BYTE>(bytes[piece])) != 0;
        piece += lead && piece + 1 < bytes.size() ? 2 : 1;
    }
    return piece;
}

// Length of the next piece of UTF-16 text, not cutting a surrogate pair.
size_t WidePiece(std::u16string_view wide) {
    if (wide.size() <= kMaxPiece) return wide.size();
    return IsHighSurrogate(wide[kMaxPiece - 1]) ? kMaxPiece - 1 : kMaxPiece;
}

void AppendWide(std::u16string& out, std::string_view bytes, UINT codePage) {
    const int length = ::MultiByteToWideChar(codePage, 0, bytes.data(),
                                             static_cast<int>(bytes.size()), nullptr, 0);
    if (length <= 0) return;
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(length));
    ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                          reinterpret_cast<wchar_t*>(out.data() + start), length);
}

void AppendBytes(std::string& out, std::u16string_view wide, UINT codePage) {
    const auto* source = reinterpret_cast<const wchar_t*>(wide.data());
    const int count = static_cast<int>(wide.size());
    // A UTF-8 code page takes no replacement character (it substitutes U+FFFD).
    const bool utf8 = codePage == CP_UTF8 || (codePage == CP_ACP && ::GetACP() == CP_UTF8);
    const char* replacement = utf8 ? nullptr : "?";
    const int length =
        ::WideCharToMultiByte(codePage, 0, source, count, nullptr, 0, replacement, nullptr);
    if (length <= 0) return;
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(length));
    ::WideCharToMultiByte(codePage, 0, source, count, out.data() + start, length, replacement,
                          nullptr);
}

}  // namespace

std::u16string SystemToWide(std::string_view bytes) {
    std::u16string wide;
    while (!bytes.empty()) {
        const size_t piece = BytePiece(bytes);
        AppendWide(wide, bytes.substr(0, piece), CP_ACP);
        bytes.remove_prefix(piece);
    }
    return wide;
}

std::string WideToSystem(std::u16string_view wide) {
    std::string bytes;
    while (!wide.empty()) {
        const size_t piece = WidePiece(wide);
        AppendBytes(bytes, wide.substr(0, piece), CP_ACP);
        wide.remove_prefix(piece);
    }
    return bytes;
}

std::string SystemToLatin1(std::string_view bytes) {
    const std::u16string wide = SystemToWide(bytes);
    std::string latin1;
    latin1.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        const char16_t unit = wide[i];
        // A surrogate pair is one character outside Latin-1: one '?'.
        if (IsHighSurrogate(unit) && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF)
            ++i;
        latin1 += unit <= 0xFF ? static_cast<char>(unit) : '?';
    }
    return latin1;
}

std::string Latin1ToSystem(std::string_view latin1) {
    std::u16string wide;
    wide.reserve(latin1.size());
    for (const char byte : latin1) wide += static_cast<char16_t>(static_cast<unsigned char>(byte));
    return WideToSystem(wide);
}

// UTF-8 is the encoding a file format fixes, not the system's: the same
// strict conversion as on every platform, so tag frames read and write alike.
namespace {
namespace strict_utf8 {

constexpr char32_t kEscapeBase = 0xDC00;

// Decodes one UTF-8 sequence at the front of bytes; nullopt when it is not a
// valid shortest-form sequence of a scalar value.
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
    if (bytes.size() < count) return std::nullopt;
    for (size_t i = 1; i < count; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    length = count;
    return value;
}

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

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Calls emit(code point or escaped byte) for each character of UTF-16 text;
// escaped is true for a lone surrogate U+DC80..U+DCFF, value then is the byte.
template <typename Emit>
void WalkUtf16(std::u16string_view wide, Emit emit) {
    for (size_t i = 0; i < wide.size(); ++i) {
        const char16_t unit = wide[i];
        if (IsHigh(unit) && i + 1 < wide.size() && IsLow(wide[i + 1])) {
            const char32_t c = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            emit(c, false, false);
            ++i;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            emit(char32_t(unit - kEscapeBase), true, false);
        } else if (IsHigh(unit) || IsLow(unit)) {
            emit(U'?', false, true);
        } else {
            emit(char32_t(unit), false, false);
        }
    }
}

}  // namespace strict_utf8
}  // namespace

std::u16string Utf8ToWide(std::string_view utf8) {
    std::u16string wide;
    wide.reserve(utf8.size());
    while (!utf8.empty()) {
        size_t length = 1;
        const char32_t c = strict_utf8::DecodeUtf8(utf8, length).value_or(U'\uFFFD');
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
    strict_utf8::WalkUtf16(wide, [&out](char32_t c, bool escapedByte, bool unpaired) {
        strict_utf8::AppendUtf8(out, escapedByte || unpaired ? U'\uFFFD' : c);
    });
    return out;
}
