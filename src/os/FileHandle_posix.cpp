#include "os/FileHandle.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace {

int OpenRetrying(const std::string& fileName, int flags) {
    int handle;
    do {
        handle = ::open(fileName.c_str(), flags | O_CLOEXEC, 0666);
    } while (handle < 0 && errno == EINTR);
    return handle < 0 ? kNoFileHandle : handle;
}

}  // namespace

int FileOpenReadWrite(const std::string& fileName) {
    return OpenRetrying(fileName, O_RDWR);
}

int FileOpenReadOnly(const std::string& fileName) {
    return OpenRetrying(fileName, O_RDONLY);
}

int FileCreate(const std::string& fileName) {
    return OpenRetrying(fileName, O_RDWR | O_CREAT | O_TRUNC);
}

int MemoryFileCreate() {
    const int handle = ::memfd_create("rondel", MFD_CLOEXEC);
    return handle < 0 ? kNoFileHandle : handle;
}

void FileClose(int handle) {
    if (handle != kNoFileHandle)
        ::close(handle);
}

std::int64_t FileReadOnce(int handle, std::span<std::uint8_t> buffer) {
    ssize_t n;
    do {
        n = ::read(handle, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<std::int64_t>(n);
}

std::int64_t FileWriteOnce(int handle, std::span<const std::uint8_t> bytes) {
    ssize_t n;
    do {
        n = ::write(handle, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<std::int64_t>(n);
}

// The lseek(2) origin of each TFileSeekOrigin, in the order of its values.
constexpr std::array kWhence{SEEK_SET, SEEK_CUR, SEEK_END};

std::int64_t FileSeek(int handle, std::int64_t offset, TFileSeekOrigin origin) {
    if (handle == kNoFileHandle)
        return -1;
    const off_t result =
        ::lseek(handle, static_cast<off_t>(offset), kWhence.at(static_cast<std::size_t>(origin)));
    return result < 0 ? -1 : static_cast<std::int64_t>(result);
}

std::int64_t FileGetSize(int handle) {
    struct stat status {};
    if (handle == kNoFileHandle || ::fstat(handle, &status) != 0)
        return -1;
    return static_cast<std::int64_t>(status.st_size);
}

bool FileSetSize(int handle, std::int64_t size) {
    const std::int64_t oldSize = FileGetSize(handle);
    if (oldSize < 0 || size < 0)
        return false;
    if (::ftruncate(handle, static_cast<off_t>(size)) != 0)
        return false;
    if (size <= oldSize)
        return true;
    // A grown file is sparse; without reserved blocks a later store into the
    // new part through a mapping could meet a full disk and kill the process
    // with SIGBUS instead of failing here.
    int error;
    do {
        error = ::posix_fallocate(handle, static_cast<off_t>(oldSize),
                                  static_cast<off_t>(size - oldSize));
    } while (error == EINTR);
    if (error == 0)
        return true;
    // Without the space the file goes back to its old length: the call fails
    // rather than leave a part that a mapped write could not fill.
    if (::ftruncate(handle, static_cast<off_t>(oldSize)) != 0)
        return false;
    return false;
}

TFileMapView::TFileMapView(int handle, std::int64_t size) {
    if (!CanMap(handle, size))
        return;
    void* address = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE,
                           MAP_SHARED, handle, 0);
    if (address == MAP_FAILED)
        return;
    data_ = static_cast<std::uint8_t*>(address);
    size_ = static_cast<std::size_t>(size);
}

TFileMapView::~TFileMapView() {
    if (data_)
        ::munmap(data_, size_);
}

bool TFileMapView::Flush() {
    return data_ && ::msync(data_, size_, MS_SYNC) == 0;
}
