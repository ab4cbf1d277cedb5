#include <windows.h>

#include <cstdio>

#include "os/Console.h"

const std::string_view kLineEnd = "\r\n";

namespace {

// Writes every byte, retrying on short writes; output that cannot be written
// (no console, closed pipe) is dropped, as a console program does.
void WriteAll(DWORD which, std::string_view bytes) {
    const HANDLE output = ::GetStdHandle(which);
    if (output == nullptr || output == INVALID_HANDLE_VALUE)
        return;
    while (!bytes.empty()) {
        constexpr size_t kMaxChunk = 1u << 20;
        const auto chunk = static_cast<DWORD>(bytes.size() < kMaxChunk ? bytes.size() : kMaxChunk);
        DWORD written = 0;
        if (!::WriteFile(output, bytes.data(), chunk, &written, nullptr) || written == 0)
            return;
        bytes.remove_prefix(written);
    }
}

}  // namespace

void WriteStandard(TStandardStream stream, std::string_view bytes) {
    WriteAll(stream == TStandardStream::Error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, bytes);
}

// A console answers GetConsoleMode; a file or a pipe does not.
bool StandardErrorIsTerminal() {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return error != nullptr && error != INVALID_HANDLE_VALUE &&
           ::GetFileType(error) == FILE_TYPE_CHAR && ::GetConsoleMode(error, &mode) != 0;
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
