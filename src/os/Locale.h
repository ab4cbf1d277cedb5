// The user's number formatting conventions.
#pragma once

// The decimal separator of the user's locale (LC_ALL, LC_NUMERIC, LANG);
// "." when it cannot be determined or is not a single byte.
char UserDecimalSeparator();
