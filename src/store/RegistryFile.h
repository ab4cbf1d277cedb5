// The per-user registry hive as a text file in the registry editor's export
// format, and its in-memory form.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Tamrak\Rondel\Setting]
//   "MTitle"="%Title%"                      REG_SZ, \\ and \" are the only escapes
//   "MBitRate"=dword:00000005               REG_DWORD, 8 hex digits
//   "List"=hex:61,0d,0a,62,0d,0a            REG_BINARY
//   "Big"=hex(b):00,00,00,00,01,00,00,00    REG_QWORD, little-endian
//   "Lines"=hex(1):61,00,0a,00,00,00        REG_SZ that cannot be written in quotes
//   "Multi"=hex(7):...                      any other type N as hex(N), raw bytes
//   @="..."                                 the key's unnamed value
//
// A byte list may go on over several lines: a line that ends in "\" after a
// comma continues on the next, whose leading blanks are skipped. The file is
// UTF-8 with LF line ends (CR LF is read too). A string whose text is not
// valid UTF-8 or holds CR, LF or NUL cannot be written between quotes in
// this format, so it is written as hex(1): its UTF-16LE code units and a
// terminating NUL, which read back to the same bytes.
//
// Key and value names compare without regard to ASCII case. Comments,
// deletions ("[-key]", "name"=-) and hives other than HKEY_CURRENT_USER are
// not accepted: this file is a state, not an import script, and what this
// store cannot keep it must not silently drop on the next write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Exception.h"

// A registry failure: an invalid value type, a failed write, a store file
// that cannot be read or parsed.
class ERegistryException : public Exception {
  public:
    using Exception::Exception;
};

// Writing the store file failed (folder, lock, temporary file, rename).
class ERegistryWriteError : public ERegistryException {
  public:
    using ERegistryException::ERegistryException;
};

// The registry's value type numbers (REG_NONE, REG_SZ, ...).
constexpr std::uint32_t kRegNone = 0;
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;
constexpr std::uint32_t kRegMultiSz = 7;
constexpr std::uint32_t kRegQword = 11;

// The root whose keys the file holds.
inline constexpr std::string_view kCurrentUserRoot = "HKEY_CURRENT_USER";

struct TRegValue {
    std::string Name;  // empty for the key's unnamed value
    std::uint32_t Type = kRegNone;
    // kRegSz: the text in the system code page. Any other type: the raw
    // bytes as the registry holds them (numbers little-endian).
    std::string Data;

    bool operator==(const TRegValue&) const = default;
};

struct TRegKey {
    std::string Path;  // below HKEY_CURRENT_USER, names joined by "\"; empty for the root
    std::vector<TRegValue> Values;

    const TRegValue* FindValue(std::string_view name) const;
    // Replaces the value of that name in its place, or appends it.
    void SetValue(TRegValue value);

    bool operator==(const TRegKey&) const = default;
};

struct TRegHive {
    std::vector<TRegKey> Keys;  // in file order

    // The key as listed in the file; null when it is not listed.
    const TRegKey* FindKey(std::string_view path) const;
    TRegKey* FindKey(std::string_view path);
    // A key exists when it is listed or is an ancestor of a listed key (an
    // import creates the ancestors); the root always exists.
    bool KeyExists(std::string_view path) const;
    // The listed key, appended empty when it is not listed yet.
    TRegKey& ListKey(std::string_view path);

    bool operator==(const TRegHive&) const = default;
};

// True when a and b are equal without regard to ASCII case.
bool SameRegName(std::string_view a, std::string_view b);

// True when the name can be kept in the file: no CR, LF or NUL.
bool IsStorableRegName(std::string_view name);

// Parses the file's text. The file name is only used in the message of the
// ERegistryException raised for text that cannot be parsed, which names the
// file and the line. An empty text is an empty hive.
TRegHive ParseRegFile(std::string_view text, std::string_view fileName);

// The file's text for the hive; ParseRegFile gives the same hive back.
std::string FormatRegFile(const TRegHive& hive);
