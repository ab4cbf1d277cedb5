// Console output and the immediate end of the process.
#pragma once

#include <string_view>

// The platform's line end: LF on Linux, CR LF on Windows.
extern const std::string_view kLineEnd;

// Sends the program's lines (WriteLine, WriteText) to standard error from now
// on: standard output then carries data of its own.
void SendLinesToStandardError();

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

// Writes every byte to standard output, retrying short writes, for data
// whose loss must be known; false when not all of them could be written
// (a closed pipe, a full disk).
bool WriteAllToStandardOutput(std::string_view bytes);

// Flushes and closes standard output, then ends the process at once with the
// code: no destructors, no atexit handlers, no module clean-up.
[[noreturn]] void CloseAndExit(int code);
