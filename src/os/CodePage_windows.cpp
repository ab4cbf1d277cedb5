#include <windows.h>

#include <climits>
#include <cstdint>
#include <optional>

#include "os/CodePage.h"

// On Windows the system code page is the ANSI code page (CP_ACP). Text is
// converted in pieces that fit the int counts of the conversion functions,
// each piece ending on a character boundary.

namespace {

constexpr size_t kMaxPiece = size_t{1} << 28;

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// Length of the next piece of bytes: at most kMaxPiece, not cutting a
// double-byte character in two.
size_t BytePiece(std::string_view bytes) {
    if (bytes.size() <= kMaxPiece)
        return bytes.size();
    size_t piece = 0;
    while (piece < kMaxPiece) {
        const bool lead = ::IsDBCSLeadByte(static_cast<BYTE>(bytes[piece])) != 0;
        piece += lead && piece + 1 < bytes.size() ? 2 : 1;
    }
    return piece;
}

// Length of the next piece of UTF-16 text, not cutting a surrogate pair.
size_t WidePiece(std::u16string_view wide) {
    if (wide.size() <= kMaxPiece)
        return wide.size();
    return IsHighSurrogate(wide[kMaxPiece - 1]) ? kMaxPiece - 1 : kMaxPiece;
}

void AppendWide(std::u16string& out, std::string_view bytes, UINT codePage) {
    const int length = ::MultiByteToWideChar(codePage, 0, bytes.data(),
                                             static_cast<int>(bytes.size()), nullptr, 0);
    if (length <= 0)
        return;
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
    if (length <= 0)
        return;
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
