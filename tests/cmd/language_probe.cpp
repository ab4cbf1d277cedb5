// Prints the language choice the program makes at start-up: the chosen file,
// then each non-empty entry as "<index>=<text>" with CR and LF written as \r
// and \n. The choice depends on the executable's own folder, so tests copy
// this program beside the language files they make.
#include <cstdio>
#include <string>

#include "cmd/Language.h"

namespace {

std::string Visible(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

int main() {
    InitialiseLanguage();
    std::printf("%s\n", LanguageFile.c_str());
    for (size_t i = 0; i < LanguageStrings.size(); ++i) {
        if (!LanguageStrings[i].empty())
            std::printf("%zu=%s\n", i, Visible(LanguageStrings[i]).c_str());
    }
    return 0;
}
