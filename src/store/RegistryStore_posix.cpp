#include "store/RegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "os/FileSystem.h"

namespace {

constexpr std::string_view kStoreFolder = "tamrak-rondel";
constexpr std::string_view kStoreFile = "user.reg";
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;

// Owns a file descriptor and closes it.
class TUniqueFd {
  public:
    explicit TUniqueFd(int fd = -1) : fd_(fd) {}
    ~TUniqueFd() { Reset(); }
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes the descriptor and reports whether the close succeeded.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

    void Reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// Holds an exclusive flock on the store's lock file for its lifetime.
class TExclusiveLock {
  public:
    explicit TExclusiveLock(const std::string& lockFileName)
        : fd_(::open(lockFileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode)) {
        if (!fd_.Valid())
            Fail(lockFileName, "cannot open the lock file");
        while (::flock(fd_.Get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                Fail(lockFileName, "cannot lock");
        }
    }
    // Closing the descriptor releases the lock.

  private:
    [[noreturn]] static void Fail(const std::string& name, const std::string& what) {
        throw ERegistryWriteError("Registry file \"" + name + "\": " + what + ": " +
                                  SystemErrorMessage(errno));
    }
    TUniqueFd fd_;
};

// A temporary file beside the store that is removed again unless Commit
// renamed it into place.
class TTemporaryFile {
  public:
    explicit TTemporaryFile(const std::string& target) : target_(target) {
        name_ = target + ".XXXXXX";
        fd_.Reset(::mkostemp(name_.data(), O_CLOEXEC));
        if (!fd_.Valid()) {
            name_.clear();
            Fail("cannot create a temporary file");
        }
    }
    ~TTemporaryFile() {
        if (!name_.empty())
            ::unlink(name_.c_str());
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    void WriteAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_.Get(), bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                Fail("cannot write");
            bytes.remove_prefix(static_cast<size_t>(written));
        }
    }

    // Gives the file the mode, flushes it to disk, closes it and renames it
    // over the target.
    void Commit(mode_t mode) {
        if (::fchmod(fd_.Get(), mode) != 0)
            Fail("cannot set the file mode");
        if (::fsync(fd_.Get()) != 0)
            Fail("cannot flush to disk");
        if (!fd_.Close())
            Fail("cannot close");
        if (::rename(name_.c_str(), target_.c_str()) != 0)
            Fail("cannot rename into place");
        name_.clear();
    }

  private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw ERegistryWriteError("Registry file \"" + target_ + "\": " + what + ": " +
                                  SystemErrorMessage(errno));
    }
    std::string target_;
    std::string name_;  // empty once renamed or when nothing was created
    TUniqueFd fd_;
};

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The file's bytes; nullopt when it does not exist. Any other failure is an
// error: a file that cannot be read must never be taken for an empty one,
// or the next write would replace what it holds.
std::optional<std::string> ReadWholeFile(const std::string& fileName) {
    TUniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        // ENOTDIR: a part of the folder path is a file, so there is no store file.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw ERegistryException("Registry file \"" + fileName +
                                 "\" cannot be read: " + SystemErrorMessage(errno));
    }
    std::string content;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd.Get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw ERegistryException("Registry file \"" + fileName +
                                     "\" cannot be read: " + SystemErrorMessage(errno));
        if (count == 0)
            return content;
        content.append(buffer.data(), static_cast<size_t>(count));
    }
}

// Creates the folder and its missing parents.
void MakeFolders(const std::string& folder) {
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (!part.empty() && ::mkdir(part.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
            throw ERegistryWriteError("Registry folder \"" + part +
                                      "\" cannot be created: " + SystemErrorMessage(errno));
        if (end == std::string::npos)
            return;
    }
}

// Makes the rename itself durable; a file system that cannot sync a folder
// has nothing more to flush.
void SyncFolder(const std::string& folder) {
    TUniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Valid())
        ::fsync(fd.Get());
}

mode_t ModeOf(const std::string& fileName) {
    struct stat info {};
    if (::stat(fileName.c_str(), &info) != 0)
        return kPrivateFileMode;
    return info.st_mode & 07777;
}

}  // namespace

TRegistryStore::TRegistryStore() : TRegistryStore(DefaultFileName()) {}

TRegistryStore::TRegistryStore(std::string fileName) : fileName_(std::move(fileName)) {}

std::string TRegistryStore::DefaultFileName() {
    std::string configHome = EnvironmentValue("XDG_CONFIG_HOME");
    if (configHome.empty()) {
        const std::string home = EnvironmentValue("HOME");
        if (home.empty())
            return {};
        configHome = home + "/.config";
    }
    return configHome + "/" + std::string(kStoreFolder) + "/" + std::string(kStoreFile);
}

TRegHive TRegistryStore::Read() const {
    if (fileName_.empty())
        return {};
    const auto content = ReadWholeFile(fileName_);
    return content ? ParseRegFile(*content, fileName_) : TRegHive{};
}

TRegHive TRegistryStore::Update(const std::function<void(TRegHive&)>& change) {
    if (fileName_.empty())
        throw ERegistryWriteError("No registry file: neither XDG_CONFIG_HOME nor HOME is set");
    const std::string folder = ExtractFilePath(fileName_);
    if (!folder.empty())
        MakeFolders(folder);
    const TExclusiveLock lock(fileName_ + ".lock");

    const TRegHive before = Read();
    TRegHive after = before;
    change(after);
    if (after == before)
        return after;

    TTemporaryFile temporary(fileName_);
    temporary.WriteAll(FormatRegFile(after));
    temporary.Commit(ModeOf(fileName_));
    SyncFolder(folder.empty() ? std::string(".") : folder);
    return after;
}
