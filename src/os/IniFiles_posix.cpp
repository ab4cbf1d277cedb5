/*
 * Reads the file once in the constructor and answers every lookup from memory, so later changes on
 * disk are not seen. Parse cuts the text into lines, carries the current section from header to
 * entry and stores copies in entries_. Names are folded alike when stored and when looked up; the
 * two must stay in step.
 */
#include "os/IniFiles.h"

#include <fstream>
#include <iterator>
#include <string_view>

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Folds only A to Z, whatever the locale; bytes of accented letters pass unchanged, so such names
// must match exactly.
std::string FoldAscii(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// CR counts as a blank, so a file with CR LF line ends reads like one with LF.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view Unquote(std::string_view value) {
    // Without the size check a lone quote would count as its own partner.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

TIniFile::TIniFile(const std::string& fileName) : fileName_(fileName) {
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return;
    Parse(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
}

void TIniFile::Parse(const std::string& text) {
    std::string_view rest = text;
    if (rest.substr(0, kUtf8Bom.size()) == kUtf8Bom)
        rest.remove_prefix(kUtf8Bom.size());
    bool inSection = false;
    std::string section;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = TrimBlanks(rest.substr(0, end));
        // A last line without a line feed gives npos; taking the whole rest ends the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (!line.empty() && line.front() == '[') {
            const size_t close = line.find(']');
            // A header without "]" drops the entries below it until the next complete header.
            inSection = close != std::string_view::npos;
            if (inSection)
                section = FoldAscii(TrimBlanks(line.substr(1, close - 1)));
            continue;
        }
        // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c".
        const size_t equals = line.find('=');
        if (!inSection || equals == std::string_view::npos)
            continue;
        const std::string key = FoldAscii(TrimBlanks(line.substr(0, equals)));
        std::string_view value = Unquote(TrimBlanks(line.substr(equals + 1)));
        value = value.substr(0, kMaxValueLength);
        entries_.try_emplace({section, key}, value);
    }
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    // An entry with an empty value returns "", not the default.
    const auto found = entries_.find({FoldAscii(section), FoldAscii(key)});
    return found == entries_.end() ? defaultValue : found->second;
}
