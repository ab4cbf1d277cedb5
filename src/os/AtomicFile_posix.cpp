/*
 * Replaces files whole by writing a temporary file beside the target and renaming it over the
 * target, and provides the locking, reading and folder steps around that. An update takes the
 * lock, constructs the replacement, calls WriteAll any number of times and then Commit once;
 * SyncFolder afterwards makes the new name durable. Leftover removal recognises temporary files by
 * their name alone, so it depends on the same pattern the replacement creates them with. Failures
 * carry errno out in EFileStepError, except in the leftover removal and SyncFolder, which stay
 * silent.
 */
#include "os/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace {

// The temporary file's name after the target's: six random characters of
// mkostemps, then a suffix that no file of the user's is likely to carry, so
// that leftovers can be told apart.
constexpr std::string_view kReplacementSuffix = ".part";
constexpr std::string_view kReplacementPattern = ".XXXXXX.part";

struct TDirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// Owns a file descriptor and closes it.
class TUniqueFd {
  public:
    explicit TUniqueFd(int fd = -1) : fd_(fd) {}
    ~TUniqueFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

}  // namespace

TExclusiveFileLock::TExclusiveFileLock(const std::string& lockFileName)
    : fd_(::open(lockFileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode)) {
    if (fd_ < 0)
        throw EFileStepError(lockFileName, "cannot open the lock file", errno);
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            // The destructor does not run for a constructor that throws, so the descriptor is
            // closed here, and errno is saved first because close may change it.
            const int error = errno;
            ::close(fd_);
            throw EFileStepError(lockFileName, "cannot lock", error);
        }
    }
}

// Closing the descriptor releases the lock.
TExclusiveFileLock::~TExclusiveFileLock() {
    ::close(fd_);
}

TReplacementFile::TReplacementFile(std::string target)
    : target_(std::move(target)), name_(target_ + std::string(kReplacementPattern)) {
    // Lives to the end of the constructor, so it spans both the creation of the file and the
    // registration of its name for removal.
    const TInterruptsHeld held;
    // Overwrites the six X in name_ with the characters chosen; the suffix length, 5, tells it
    // where they end.
    fd_ = ::mkostemps(name_.data(), static_cast<int>(kReplacementSuffix.size()), O_CLOEXEC);
    if (fd_ < 0) {
        name_.clear();
        Fail("cannot create a temporary file");
    }
    removal_ = std::make_unique<TInterruptRemoval>(name_);
}

// After a successful Commit both members are already cleared and nothing is removed; after a
// failed one name_ is still set, so the temporary file goes and the target keeps its old content.
TReplacementFile::~TReplacementFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!name_.empty())
        ::unlink(name_.c_str());
    // Only now: an interrupt between the two finds a name that is gone.
    removal_.reset();
}

void RemoveLeftoverReplacements(const std::string& target) {
    // "/etc/app.cfg" gives the folder "/etc/" and the head "app.cfg.". Without a slash, npos + 1
    // wraps to 0 and the folder is empty, which is opened as ".".
    const std::string folder = target.substr(0, target.rfind('/') + 1);
    const std::string head = target.substr(folder.size()) + ".";
    constexpr std::size_t kRandomLength = 6;  // the X of the pattern
    const std::unique_ptr<DIR, TDirCloser> dir(::opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        // The exact length keeps other targets' files out: for "app.cfg" it is 8 + 6 + 5 = 19,
        // while a leftover of "app.cfg.old" has 23 characters.
        if (name.size() != head.size() + kRandomLength + kReplacementSuffix.size() ||
            !name.starts_with(head) || !name.ends_with(kReplacementSuffix))
            continue;
        const std::string path = folder + std::string(name);
        struct stat info {};
        // lstat does not follow links, so a symbolic link with a matching name is left alone.
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            ::unlink(path.c_str());
    }
}

void TReplacementFile::WriteAll(std::string_view bytes) {
    // A write may take only part of the bytes, so the loop goes on with the remainder.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            Fail("cannot write");
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

void TReplacementFile::Commit(std::uint32_t mode) {
    if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0)
        Fail("cannot set the file mode");
    // Must come before the rename: otherwise a power cut could leave the target's name on data
    // that never reached the disk.
    if (::fsync(fd_) != 0)
        Fail("cannot flush to disk");
    // Given up before the close, so that after a failed close the destructor does not close the
    // same number again, which may by then belong to another file.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        Fail("cannot close");
    if (::rename(name_.c_str(), target_.c_str()) != 0)
        Fail("cannot rename into place");
    name_.clear();
    removal_.reset();
}

// Reads errno itself, so it has to be called before anything else can change it.
void TReplacementFile::Fail(const char* step) const {
    throw EFileStepError(target_, step, errno);
}

void RemoveLeftoverReplacementsUnlessLocked(const std::string& lockFileName,
                                            const std::string& target) {
    // Without O_CREAT a missing lock file stays missing and nothing is removed. The lock is held
    // until the function returns, so no replacement made under it can start during the removal.
    const TUniqueFd lock(::open(lockFileName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (lock.Valid() && ::flock(lock.Get(), LOCK_EX | LOCK_NB) == 0)
        RemoveLeftoverReplacements(target);
}

namespace {

// "16 MiB" for a whole number of mebibytes, else the bytes.
std::string SizeText(std::int64_t bytes) {
    constexpr std::int64_t kMebibyte = 1024 * 1024;
    // 16777216 becomes "16 MiB", 1536 stays "1536 bytes", and 0 is kept out of the first form.
    if (bytes > 0 && bytes % kMebibyte == 0)
        return std::to_string(bytes / kMebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

[[noreturn]] void FailTooLarge(const std::string& fileName, std::int64_t largestSize,
                               std::int64_t size) {
    throw EFileStepError(fileName,
                         "cannot be read: it is larger than " + SizeText(largestSize) + " (" +
                             std::to_string(size) + " bytes)",
                         0);
}

}  // namespace

std::optional<std::string> ReadWholeFileIfExists(const std::string& fileName,
                                                 std::int64_t largestSize) {
    TUniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        // ENOTDIR: a part of the folder path is a file, so there is no such file.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw EFileStepError(fileName, "cannot be read", errno);
    }
    struct stat info {};
    // Asks the open descriptor, not the name, so the checks apply to the very file that is read
    // even if a rename replaces it meanwhile.
    if (::fstat(fd.Get(), &info) != 0)
        throw EFileStepError(fileName, "cannot be read", errno);
    if (!S_ISREG(info.st_mode))
        throw EFileStepError(fileName, "cannot be read: it is not a regular file", 0);
    if (info.st_size > largestSize)
        FailTooLarge(fileName, largestSize, info.st_size);
    std::string content;
    // Only a reservation: the content ends where read returns 0, whatever size was reported.
    content.reserve(static_cast<size_t>(info.st_size));
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd.Get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw EFileStepError(fileName, "cannot be read", errno);
        if (count == 0)
            return content;
        content.append(buffer.data(), static_cast<size_t>(count));
        // A file that grows while it is read is held to the same limit.
        if (static_cast<std::int64_t>(content.size()) > largestSize)
            FailTooLarge(fileName, largestSize, static_cast<std::int64_t>(content.size()));
    }
}

void MakeFolders(const std::string& folder, std::uint32_t mode) {
    // The search starts at 1 to skip a leading slash: "/a/b" makes "/a", then "/a/b" once find
    // returns npos. Folders that already exist keep their mode, and an empty name makes nothing.
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (!part.empty() && ::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 &&
            errno != EEXIST)
            throw EFileStepError(part, "cannot be created", errno);
        if (end == std::string::npos)
            return;
    }
}

void SyncFolder(const std::string& folder) {
    TUniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Valid())
        ::fsync(fd.Get());
}
