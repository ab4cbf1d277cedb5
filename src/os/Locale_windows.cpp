#include <windows.h>

#include <array>

#include "os/Locale.h"

// The user's decimal separator from the regional settings; "." when it
// cannot be read or is not a single character of the ASCII range.
char UserDecimalSeparator() {
    std::array<wchar_t, 8> separator{};
    const int length = ::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator.data(),
                                        static_cast<int>(separator.size()));
    if (length != 2 || separator[0] == L'\0' || separator[0] > 0x7F)
        return '.';
    return static_cast<char>(separator[0]);
}
