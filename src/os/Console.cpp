/*
 * Routes text to WriteStandard, choosing the stream from one process-wide flag. Setting the flag
 * moves WriteLine and WriteText together, since WriteLine goes through WriteText; the error
 * writers ignore it.
 */
#include <string>

#include "os/Console.h"

namespace {

// One write per line, so lines from concurrent processes never interleave.
std::string Line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + kLineEnd.size());
    line.append(text);
    line.append(kLineEnd);
    return line;
}

bool& LinesGoToStandardError() {
    static bool toError = false;
    return toError;
}

}  // namespace

void SendLinesToStandardError() {
    // The switch is one-way: nothing here clears the flag again.
    LinesGoToStandardError() = true;
}

void WriteLine(std::string_view text) {
    WriteText(Line(text));
}

void WriteErrorLine(std::string_view text) {
    WriteErrorText(Line(text));
}

void WriteText(std::string_view text) {
    WriteStandard(LinesGoToStandardError() ? TStandardStream::Error : TStandardStream::Output,
                  text);
}

void WriteErrorText(std::string_view text) {
    WriteStandard(TStandardStream::Error, text);
}
