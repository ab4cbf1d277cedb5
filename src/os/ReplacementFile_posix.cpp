#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/FileSystem.h"
#include "os/ReplacementFile.h"
#include "runtime/Exception.h"

namespace {

// What a newly created output gets before the umask, as a plain create gives it.
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kPermissionBits = 0777;
constexpr int kMostLinksFollowed = 40;  // as the system itself follows
constexpr int kMostNameAttempts = 16;   // each a fresh 64-bit number

// Owns a descriptor and closes it.
class TDescriptor {
  public:
    explicit TDescriptor(int fd) : fd_(fd) {}
    ~TDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now and tells whether the close (which may report a failed
    // write-back) succeeded.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

int OpenRetrying(const std::string& name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The file the name leads to after its links (which may not exist yet, as
// a plain create would make it); the name itself when it is no link. A link
// target that is relative is taken from the link's folder. Sets errno and
// returns false when a link cannot be read or the chain is too long.
bool FollowLinks(const std::string& name, std::string& target) {
    target = name;
    for (int links = 0; links <= kMostLinksFollowed; ++links) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return true;
        std::string linked(PATH_MAX, '\0');
        const ssize_t length = ::readlink(target.c_str(), linked.data(), linked.size());
        if (length < 0)
            return false;
        if (static_cast<std::size_t>(length) >= linked.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        linked.resize(static_cast<std::size_t>(length));
        target =
            (!linked.empty() && linked.front() == '/') ? linked : ExtractFilePath(target) + linked;
    }
    errno = ELOOP;
    return false;
}

// Makes the rename itself durable; a file system that cannot sync a folder
// has nothing more to flush.
void SyncFolderOf(const std::string& fileName) {
    const std::string folder = ExtractFilePath(fileName);
    const TDescriptor fd(OpenRetrying(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY));
    if (fd.Valid())
        ::fsync(fd.Get());
}

}  // namespace

TReplacementFile::TReplacementFile(const std::string& destination) : destination_(destination) {
    if (!FollowLinks(destination, target_))
        FailToCreate(errno);
    struct stat existing {};
    const bool exists = ::stat(target_.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        writeName_ = destination;
        return;
    }
    // A file the user may not write is refused as a plain create refuses it.
    if (exists && ::access(target_.c_str(), W_OK) != 0)
        FailToCreate(errno);

    const TInterruptsHeld held;
    for (int attempt = 0; attempt < kMostNameAttempts; ++attempt) {
        const std::string name = ReplacementTemporaryName(target_);
        TDescriptor fd(OpenRetrying(name, O_WRONLY | O_CREAT | O_EXCL, kNewFileMode));
        if (!fd.Valid()) {
            if (errno == EEXIST)
                continue;
            FailToCreate(errno);
        }
        // A constructor that raises runs no destructor: the file goes here.
        if (exists && ::fchmod(fd.Get(), existing.st_mode & kPermissionBits) != 0) {
            const int error = errno;
            ::unlink(name.c_str());
            FailToCreate(error);
        }
        writeName_ = name;
        pending_ = true;
        removal_ = std::make_unique<TInterruptRemoval>(name);
        return;
    }
    FailToCreate(EEXIST);
}

TReplacementFile::~TReplacementFile() {
    if (pending_)
        ::unlink(writeName_.c_str());
    // Only now: an interrupt between the two finds a name that is gone.
    removal_.reset();
}

void TReplacementFile::FailToCreate(int errorCode) const {
    throw Exception("Cannot create \"" + destination_ + "\": " + SystemErrorMessage(errorCode));
}

void TReplacementFile::Commit() {
    if (!pending_)
        return;
    const auto fail = [this](int errorCode) {
        throw Exception("Cannot replace \"" + destination_ +
                        "\": " + SystemErrorMessage(errorCode));
    };
    TDescriptor fd(OpenRetrying(writeName_, O_WRONLY));
    if (!fd.Valid())
        fail(errno);
    if (::fsync(fd.Get()) != 0)
        fail(errno);
    if (!fd.Close())
        fail(errno);
    if (::rename(writeName_.c_str(), target_.c_str()) != 0)
        fail(errno);
    pending_ = false;
    removal_.reset();
    SyncFolderOf(target_);
}
