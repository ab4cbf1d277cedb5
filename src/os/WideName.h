// The program's UTF-8 names and texts as the wide (UTF-16) calls of the
// Windows API take them, and back. Only *_windows.cpp files include this
// header.
//
// The conversion is CodePage.h's: every byte string has a UTF-16 form of its
// own, so no two names of the program become one name of the system, and no
// character is ever replaced by a look-alike. A UTF-16 name that has no UTF-8
// form (a lone surrogate outside U+DC80..U+DCFF) comes back with '?' in its
// place, which no file name may hold: the name fails, never another file.
#pragma once

#include <string>
#include <string_view>

#include "os/CodePage.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the wide calls take UTF-16");

inline std::wstring WideName(std::string_view name) {
    const std::u16string wide = SystemToWide(name);
    return std::wstring(wide.begin(), wide.end());
}

inline std::string SystemName(std::wstring_view wide) {
    return WideToSystem(std::u16string(wide.begin(), wide.end()));
}
