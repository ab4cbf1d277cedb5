#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>

#include "os/FileSystem.h"
#include "runtime/Exception.h"
#include "runtime/Streams.h"

namespace {

// The open(2) access mode of each TFileAccess, in the order of its values.
constexpr std::array kOpenFlags{O_RDONLY, O_WRONLY, O_RDWR};

int OpenFlags(TFileAccess access) {
    return kOpenFlags.at(static_cast<std::size_t>(access));
}

}  // namespace

TFileOpenResult FileOpenHandle(const std::string& fileName, TFileAccess access, TFileShare) {
    // Sharing is advisory on Linux and not enforced here.
    int fd = -1;
    do {
        fd = ::open(fileName.c_str(), OpenFlags(access) | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {-1, errno};
    // A directory opens read-only on Linux, but it is not a file to stream.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        return {-1, error};
    }
    return {fd, 0};
}

TFileOpenResult FileCreateHandle(const std::string& fileName) {
    int fd = -1;
    do {
        fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {-1, errno};
    return {fd, 0};
}

void FileCloseHandle(int handle) {
    if (handle >= 0)
        ::close(handle);
}

int InvalidArgumentError() {
    return EINVAL;
}

void THandleStream::SetSize(std::int64_t newSize) {
    if (newSize < 0 || ::ftruncate(handle_, static_cast<off_t>(newSize)) != 0) {
        throw EStreamError(SystemErrorMessage(newSize < 0 ? EINVAL : errno));
    }
    // The stream stands at the new end afterwards.
    SetPosition(newSize);
}
