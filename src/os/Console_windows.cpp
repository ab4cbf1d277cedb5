#include <windows.h>

#include <cstdio>
#include <string>

#include "os/Console.h"
#include "os/WideName.h"
#include "runtime/Utf8.h"

const std::string_view kLineEnd = "\r\n";

namespace {

constexpr size_t kMaxChunk = 1u << 20;

// Writes every byte, retrying on short writes; false when the rest cannot be
// written (closed pipe). Lines that cannot be written are dropped, as a
// console program does.
bool WriteBytes(HANDLE output, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(bytes.size() < kMaxChunk ? bytes.size() : kMaxChunk);
        DWORD written = 0;
        if (!::WriteFile(output, bytes.data(), chunk, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// A console is written in UTF-16, which it shows whatever its code page.
void WriteConsoleText(HANDLE console, std::string_view text) {
    const std::wstring whole = WideName(text);
    std::wstring_view wide = whole;
    while (!wide.empty()) {
        auto chunk = wide.size() < kMaxChunk ? wide.size() : kMaxChunk;
        if (chunk < wide.size() && utf8::IsHighSurrogate(static_cast<char16_t>(wide[chunk - 1])))
            --chunk;  // a surrogate pair stays in one piece
        DWORD written = 0;
        if (!::WriteConsoleW(console, wide.data(), static_cast<DWORD>(chunk), &written, nullptr) ||
            written == 0)
            return;
        wide.remove_prefix(written);
    }
}

// A file or a pipe gets the text in the ANSI code page, as the lines always
// were, so a script that reads them keeps working. A character that code
// page lacks becomes '?', never a look-alike of another name.
std::string AnsiText(std::string_view text) {
    if (::GetACP() == CP_UTF8)
        return std::string(text);
    const std::wstring wide = WideName(text);
    std::string ansi;
    for (std::wstring_view rest = wide; !rest.empty();) {
        auto piece = rest.size() < kMaxChunk ? rest.size() : kMaxChunk;
        if (piece < rest.size() && utf8::IsHighSurrogate(static_cast<char16_t>(rest[piece - 1])))
            --piece;
        const int count = static_cast<int>(piece);
        const int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, rest.data(), count,
                                                 nullptr, 0, "?", nullptr);
        if (length <= 0)
            break;
        const size_t start = ansi.size();
        ansi.resize(start + static_cast<size_t>(length));
        ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, rest.data(), count, ansi.data() + start,
                              length, "?", nullptr);
        rest.remove_prefix(piece);
    }
    return ansi;
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

void WriteStandard(TStandardStream stream, std::string_view bytes) {
    const HANDLE output =
        ::GetStdHandle(stream == TStandardStream::Error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE || bytes.empty())
        return;
    if (IsConsole(output))
        WriteConsoleText(output, bytes);
    else
        WriteBytes(output, AnsiText(bytes));
}

// Data, not text: the bytes go out as they are, never through a code page.
bool WriteAllToStandardOutput(std::string_view bytes) {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return output != nullptr && output != INVALID_HANDLE_VALUE && WriteBytes(output, bytes);
}

// A console answers GetConsoleMode; a file or a pipe does not.
bool StandardErrorIsTerminal() {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    return error != nullptr && error != INVALID_HANDLE_VALUE && IsConsole(error);
}

void KeepStandardStreamsOpen() {}

void CloseAndExit(int code) {
    std::fflush(stdout);
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output != nullptr && output != INVALID_HANDLE_VALUE)
        ::CloseHandle(output);
    // Ends the process at once: no atexit handlers, no library detach routines.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    ::ExitProcess(static_cast<UINT>(code));  // not reached
}
