// Lists of byte strings.
//
// Text joins the lines with CR LF after every line, the last one included:
// that is the form string lists are stored in (as binary registry values),
// the same on every platform. Setting Text splits at CR LF, CR or LF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/Classes.h"
#include "runtime/Exception.h"

// True when a and b are equal without regard to ASCII case.
bool SameText(std::string_view a, std::string_view b);

// The byte in lower case when it is one of the letters A to Z; any other byte
// (including every byte of a multi-byte character) is left as it is.
char LowerCaseAscii(char c);
std::string LowerCaseAscii(std::string_view text);

class TStrings : public TPersistent {
  public:
    int Count() const { return static_cast<int>(lines_.size()); }
    // The line at index (0 <= index < Count()); any other index raises
    // EStringListError "List index out of bounds (<index>)".
    const std::string& Strings(int index) const;
    void SetStrings(int index, const std::string& line);

    // Appends the line and returns its index.
    int Add(const std::string& line);
    void Delete(int index);
    void Clear() { lines_.clear(); }

    // Index of the first line equal to text (without regard to ASCII case
    // unless CaseSensitive), or -1.
    int IndexOf(std::string_view text) const;
    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool value) { caseSensitive_ = value; }

    std::string Text() const;
    // The list's complete content becomes the lines of text.
    void SetText(std::string_view text);

    const std::vector<std::string>& Lines() const { return lines_; }

    // Takes over the lines of another string list.
    void Assign(const TPersistent* source) override;

  private:
    std::vector<std::string> lines_;
    bool caseSensitive_ = false;
};

class TStringList : public TStrings {};

class EStringListError : public Exception {
  public:
    using Exception::Exception;
};
