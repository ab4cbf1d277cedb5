// Conversions between byte strings in the system code page and UTF-16 wide
// strings, and the ISO-8859-1 conversions of tag text.
//
// The system code page of this program is UTF-8 on every platform: on Linux
// it is the system's own, on Windows the system units convert the system's
// UTF-16 at every call. A Linux file name is any byte sequence, so the
// conversion to wide text must round-trip every sequence: a byte that does
// not start a valid UTF-8 sequence becomes the lone surrogate U+DC80..U+DCFF
// and converts back to the same byte. None of these throws.
#pragma once

#include <string>
#include <string_view>

std::u16string SystemToWide(std::string_view bytes);

// Lone surrogates U+DC80..U+DCFF become their byte again; any other lone
// surrogate cannot be represented and becomes '?'.
std::string WideToSystem(std::u16string_view wide);

// System text to ISO-8859-1: a character outside Latin-1 becomes '?'.
std::string SystemToLatin1(std::string_view bytes);

// ISO-8859-1 text to the system code page.
std::string Latin1ToSystem(std::string_view latin1);

// Strict UTF-8, for text whose encoding a file format fixes (tag frames):
// an invalid sequence decodes to U+FFFD, and a lone surrogate encodes as
// U+FFFD, so the result is always well-formed.
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);
