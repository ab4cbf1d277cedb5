/*
 * Builds whole transfers out of the platform's single ones, and holds the ownership rules of
 * TFileHandle and the checks made before a mapping. FileRead and FileWrite loop over FileReadOnce
 * and FileWriteOnce, which advance the file position themselves, so the loops track only the place
 * in the buffer. One atomic flag, shared by the whole process, makes CanMap refuse during tests.
 */
#include "os/FileHandle.h"

#include <atomic>
#include <limits>

namespace {

std::atomic<bool> mappingFailsForTesting{false};

}  // namespace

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
    // The old handle is closed before the new one is stored, so the caller must not pass the
    // handle already held here.
    FileClose(handle_);
    handle_ = handle;
}

// A short read or write is continued until the request is met; what was
// moved before a failure is still reported, so the caller sees how far the
// file got.
std::int64_t FileRead(int handle, std::span<std::uint8_t> buffer) {
    if (handle == kNoFileHandle)
        return -1;
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::int64_t n = FileReadOnce(handle, buffer.subspan(done));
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
        const std::int64_t n = FileWriteOnce(handle, bytes.subspan(done));
        // Unlike in FileRead, 0 counts as failure, since repeating such a write might never end.
        // If 6 of 10 bytes go out before an error, the result is 6.
        if (n <= 0)
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

void SetFileMappingFailsForTesting(bool fails) {
    mappingFailsForTesting.store(fails);
}

bool TFileMapView::CanMap(int handle, std::int64_t size) {
    if (FileMappingFailsForTesting() || handle == kNoFileHandle || size <= 0)
        return false;
    // The sign was checked above, so the cast to unsigned keeps the value. With a 32-bit size_t
    // this turns away a 5 GiB file, whose length the later cast would cut.
    return static_cast<std::uint64_t>(size) <= std::numeric_limits<std::size_t>::max();
}

bool FileMappingFailsForTesting() {
    return mappingFailsForTesting.load();
}
