#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "os/FileSystem.h"
#include "runtime/Exception.h"
#include "runtime/Streams.h"

namespace {

int OpenFlags(TFileAccess access) {
    switch (access) {
        case TFileAccess::faRead:
            return O_RDONLY;
        case TFileAccess::faWrite:
            return O_WRONLY;
        case TFileAccess::faReadWrite:
            return O_RDWR;
    }
    return O_RDONLY;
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

std::int32_t THandleStream::Read(void* buffer, std::int32_t count) {
    if (count <= 0)
        return 0;
    auto* bytes = static_cast<char*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(handle_, bytes + done, static_cast<size_t>(count - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::int32_t>(got);
    }
    return done;
}

std::int32_t THandleStream::Write(const void* buffer, std::int32_t count) {
    if (count <= 0)
        return 0;
    const auto* bytes = static_cast<const char*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(handle_, bytes + done, static_cast<size_t>(count - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += static_cast<std::int32_t>(put);
    }
    return done;
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    int whence = SEEK_SET;
    if (origin == TSeekOrigin::soCurrent)
        whence = SEEK_CUR;
    if (origin == TSeekOrigin::soEnd)
        whence = SEEK_END;
    static_assert(sizeof(off_t) == sizeof(std::int64_t), "64-bit file offsets are required");
    return static_cast<std::int64_t>(::lseek(handle_, static_cast<off_t>(offset), whence));
}

void THandleStream::SetSize(std::int64_t newSize) {
    if (newSize < 0 || ::ftruncate(handle_, static_cast<off_t>(newSize)) != 0) {
        throw EStreamError(SystemErrorMessage(newSize < 0 ? EINVAL : errno));
    }
    // The stream stands at the new end afterwards.
    SetPosition(newSize);
}
