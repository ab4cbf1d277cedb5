#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "os/FileHandle.h"
#include "os/FileSystem.h"
#include "os/StagedFile.h"
#include "runtime/Exception.h"

namespace {

// What a newly created output gets before the umask, as a plain create gives it.
constexpr mode_t kNewFileMode = 0666;
constexpr int kMostNameAttempts = 16;  // each a fresh 64-bit number

int OpenRetrying(const std::string& name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Makes the rename itself durable; a file system that cannot sync a folder
// has nothing more to flush. It comes after the rename, so it raises
// nothing: not even the memory for the folder's name may turn the replaced
// file into a failure.
void SyncFolderOf(const std::string& fileName) noexcept {
    try {
        const std::string folder = ExtractFilePath(fileName);
        const TFileHandle fd(OpenRetrying(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY));
        if (fd.Valid())
            ::fsync(fd.Get());
    } catch (const std::bad_alloc&) {
        // The rename is done; only its flush to disk is left to the system.
    }
}

}  // namespace

TStagedFile::TStagedFile(const std::string& destination) : destination_(destination) {
    const TLinkTarget target = FollowLinks(destination);
    if (!target.Followed)
        FailToCreate(target.Error);
    target_ = target.Name;
    if (target.Exists && !target.Regular) {
        writeName_ = destination;
        return;
    }
    // A file the user may not write is refused as a plain create refuses it.
    if (target.Exists && ::access(target_.c_str(), W_OK) != 0)
        FailToCreate(errno);

    const TInterruptsHeld held;
    for (int attempt = 0; attempt < kMostNameAttempts; ++attempt) {
        const std::string name = StagingName(target_);
        TFileHandle fd(OpenRetrying(name, O_WRONLY | O_CREAT | O_EXCL, kNewFileMode));
        if (!fd.Valid()) {
            if (errno == EEXIST)
                continue;
            FailToCreate(errno);
        }
        // A constructor that raises runs no destructor: the file goes here.
        if (target.Exists && ::fchmod(fd.Get(), target.PermissionBits) != 0) {
            const int error = errno;
            ::unlink(name.c_str());
            FailToCreate(error);
        }
        try {
            Staged(name);
        } catch (...) {
            ::unlink(name.c_str());
            throw;
        }
        return;
    }
    FailToCreate(EEXIST);
}

TStagedFile::~TStagedFile() {
    if (pending_)
        ::unlink(writeName_.c_str());
    // Only now: an interrupt between the two finds a name that is gone.
    removal_.reset();
}

void TStagedFile::Commit() {
    if (!pending_)
        return;
    TFileHandle fd(OpenRetrying(writeName_, O_WRONLY));
    if (!fd.Valid())
        FailToReplace(errno);
    if (::fsync(fd.Get()) != 0)
        FailToReplace(errno);
    // The close may report a write-back that failed.
    if (::close(fd.Release()) != 0)
        FailToReplace(errno);
    if (::rename(writeName_.c_str(), target_.c_str()) != 0)
        FailToReplace(errno);
    pending_ = false;
    removal_.reset();
    SyncFolderOf(target_);
}
