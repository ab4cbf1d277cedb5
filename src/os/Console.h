// Console output and the immediate end of the process.
#pragma once

#include <string_view>

// The platform's line end: LF on Linux, CR LF on Windows.
extern const std::string_view kLineEnd;

// Writes text to standard output followed by the platform's line end.
void WriteLine(std::string_view text);

// Writes text to standard output as it is.
void WriteText(std::string_view text);

// Writes text to standard error followed by the platform's line end, or as
// it is: the warnings that scripts reading standard output must not see.
void WriteErrorLine(std::string_view text);
void WriteErrorText(std::string_view text);

// True when standard error is a terminal (a console window on Windows), the
// one place where a line rewritten in place makes sense.
bool StandardErrorIsTerminal();

// Writes every byte to the stream, retrying short writes; output that cannot
// be written (no console, a closed pipe) is dropped, as a console program
// does. Each platform gives this one call; the writers above share it.
enum class TStandardStream { Output, Error };
void WriteStandard(TStandardStream stream, std::string_view bytes);

// Opens the null device on each of the three standard streams that the
// process was started with closed (`>&-`), so that no file the program opens
// later takes its number and receives the console lines. Nothing on Windows,
// whose handles are not numbered that way.
void KeepStandardStreamsOpen();

// Flushes and closes standard output, then ends the process at once with the
// code: no destructors, no atexit handlers, no module clean-up.
[[noreturn]] void CloseAndExit(int code);
