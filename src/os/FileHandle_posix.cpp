#include "os/FileHandle.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>

namespace {

std::atomic<bool> mappingFailsForTesting{false};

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

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
    if (this != &other)
        Reset(other.Release());
    return *this;
}

int TFileHandle::Release() {
    const int handle = handle_;
    handle_ = kNoFileHandle;
    return handle;
}

void TFileHandle::Reset(int handle) {
    FileClose(handle_);
    handle_ = handle;
}

std::int64_t FileRead(int handle, std::span<std::uint8_t> buffer) {
    if (handle == kNoFileHandle)
        return -1;
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::read(handle, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t FileWrite(int handle, std::span<const std::uint8_t> bytes) {
    if (handle == kNoFileHandle)
        return -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(handle, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t FileSeek(int handle, std::int64_t offset, TFileSeekOrigin origin) {
    if (handle == kNoFileHandle)
        return -1;
    const int whence = origin == TFileSeekOrigin::fsoBeginning ? SEEK_SET
                       : origin == TFileSeekOrigin::fsoCurrent ? SEEK_CUR
                                                               : SEEK_END;
    const off_t result = ::lseek(handle, static_cast<off_t>(offset), whence);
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
    if (::ftruncate(handle, static_cast<off_t>(oldSize)) != 0)
        return false;
    return false;
}

TFileMapView::TFileMapView(int handle, std::int64_t size) {
    if (mappingFailsForTesting.load() || handle == kNoFileHandle || size <= 0)
        return;
    if (static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max())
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

void SetFileMappingFailsForTesting(bool fails) {
    mappingFailsForTesting.store(fails);
}
