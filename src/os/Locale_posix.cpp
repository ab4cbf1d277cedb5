#include "os/Locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

char UserDecimalSeparator() {
    // A locale object of its own, so the process's own locale (the C locale,
    // which the program never changes) stays as it is.
    const locale_t locale = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
        return '.';
    const char* radix = ::nl_langinfo_l(RADIXCHAR, locale);
    const char separator = (radix && std::strlen(radix) == 1) ? radix[0] : '.';
    ::freelocale(locale);
    return separator;
}
