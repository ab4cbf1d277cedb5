/*
 * Keeps byte strings in a vector and converts between that list and a single block of text. Access
 * by index goes through a bounds check that raises, while a failed search returns -1. Letter case
 * is folded for ASCII only, byte by byte, so neither the locale nor the text encoding affects a
 * comparison.
 */
#include "runtime/StringList.h"

#include "runtime/Exception.h"

namespace {

constexpr std::string_view kStoredLineBreak = "\r\n";

[[noreturn]] void IndexError(int index) {
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

char LowerCaseAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerCaseAscii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = LowerCaseAscii(c);
    return lowered;
}

bool SameText(std::string_view a, std::string_view b) {
    // Folding never changes the length, so different sizes settle the answer.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerCaseAscii(a[i]) != LowerCaseAscii(b[i]))
            return false;
    }
    return true;
}

const std::string& TStrings::Strings(int index) const {
    if (index < 0 || index >= Count())
        IndexError(index);
    return lines_[static_cast<size_t>(index)];
}

void TStrings::SetStrings(int index, const std::string& line) {
    if (index < 0 || index >= Count())
        IndexError(index);
    lines_[static_cast<size_t>(index)] = line;
}

int TStrings::Add(const std::string& line) {
    lines_.push_back(line);
    return Count() - 1;
}

void TStrings::Delete(int index) {
    if (index < 0 || index >= Count())
        IndexError(index);
    lines_.erase(lines_.begin() + index);
}

int TStrings::IndexOf(std::string_view text) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = lines_[static_cast<size_t>(i)];
        if (caseSensitive_ ? line == text : SameText(line, text))
            return i;
    }
    return -1;
}

// An empty list gives empty text, while a list holding one empty line gives a lone line break, so
// SetText can tell the two apart.
std::string TStrings::Text() const {
    std::string text;
    for (const auto& line : lines_) {
        text.append(line);
        text.append(kStoredLineBreak);
    }
    return text;
}

void TStrings::SetText(std::string_view text) {
    // The old lines go first, so text must not be a view into one of them.
    lines_.clear();
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines_.emplace_back(text.substr(start));
            return;
        }
        lines_.emplace_back(text.substr(start, end - start));
        start = end + 1;
        // CR LF counts as one break: "a\r\n\nb" gives "a", an empty line and "b". A break at the
        // very end adds no further line.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
}

// Only the lines are copied; caseSensitive_ keeps its value. A null source or another type fails
// the cast and is left to the base class.
void TStrings::Assign(const TPersistent* source) {
    if (const auto* strings = dynamic_cast<const TStrings*>(source)) {
        if (strings != this)
            lines_ = strings->lines_;
        return;
    }
    TPersistent::Assign(source);
}
