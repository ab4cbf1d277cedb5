#include "os/Console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

const std::string_view kLineEnd = "\n";

namespace {

// Writes every byte, retrying on short writes and interrupted calls; false
// when the rest cannot be written (closed pipe).
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

// Lines that cannot be written are dropped, as a console program does.
void WriteStandard(TStandardStream stream, std::string_view bytes) {
    WriteAll(stream == TStandardStream::Error ? STDERR_FILENO : STDOUT_FILENO, bytes);
}

bool WriteAllToStandardOutput(std::string_view bytes) {
    return WriteAll(STDOUT_FILENO, bytes);
}

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void KeepStandardStreamsOpen() {
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is the closed stream's own.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != stream)
            ::close(null);
    }
}

void CloseAndExit(int code) {
    std::fflush(stdout);
    ::close(STDOUT_FILENO);
    ::_exit(code);
}
