#include <string>

#include "os/Console.h"

void WriteLine(std::string_view text) {
    // One write per line, so lines from concurrent processes never interleave.
    std::string line;
    line.reserve(text.size() + kLineEnd.size());
    line.append(text);
    line.append(kLineEnd);
    WriteText(line);
}
