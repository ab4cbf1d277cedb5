// Reading INI text files the way the program's language files are written.
//
//   [Strings]             section names compare without regard to case
//   0=First entry         key names too; blanks around key and value are removed
//   1=" padded "          one pair of enclosing quotes (" or ') is removed
//
// A value is the rest of its line; ";" inside it is text, not a comment, and
// a line that begins with blanks is an entry of its own, not a continuation.
// At most 2047 bytes of a value are returned: the buffer of the Windows
// profile functions, a limit Linux keeps so a language file reads alike on
// both. When a key occurs more than once in a section of that name, the first
// occurrence wins. A file that does not exist or cannot be read has no
// entries. A UTF-8 byte order mark at the start of the file is skipped.
#pragma once

#include <map>
#include <string>
#include <utility>

class TIniFile {
  public:
    // Reads the whole file once.
    explicit TIniFile(const std::string& fileName);

    const std::string& FileName() const { return fileName_; }

    // The value of the key in the section, or defaultValue when there is none.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;

    static constexpr size_t kMaxValueLength = 2047;

  private:
    void Parse(const std::string& text);

    std::string fileName_;
    // (folded section, folded key) -> value of the first occurrence
    std::map<std::pair<std::string, std::string>, std::string> entries_;
};
