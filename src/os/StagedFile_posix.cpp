#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "os/FileHandle.h"
#include "os/FileSystem.h"
#include "os/StagedFile.h"
#include "runtime/Exception.h"

namespace {

// What a newly created output gets before the umask, as a plain create gives it.
constexpr mode_t kNewFileMode = 0666;
constexpr int kMostNameAttempts = 16;  // each a fresh 64-bit number

int OpenRetrying(int folder, const std::string& name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameFile(int fd, const std::string& name, int folder = AT_FDCWD) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 &&
           ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(open, named);
}

// The name leads to the file that standard output or standard error writes
// to (/dev/stdout, /proc/self/fd/2, a link to either, or the log file a
// redirection opened).
bool IsStandardOutputOrError(const std::string& name) {
    struct stat file {};
    if (::stat(name.c_str(), &file) != 0)
        return false;
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat open {};
        if (::fstat(stream, &open) == 0 && SameFile(file, open))
            return true;
    }
    return false;
}

void Lock(int fd) {
    // A file system without locks leaves the file unlocked: a later run then
    // cannot lock it either and leaves it alone.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// A name under which a descriptor's file (or folder) can be opened whatever
// its path: the process's own descriptor table in /proc. Empty when /proc is
// not there.
std::string DescriptorName(int fd) {
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    struct stat open {};
    struct stat named {};
    if (::fstat(fd, &open) != 0 || ::stat(name.c_str(), &named) != 0 || !SameFile(open, named))
        return {};
    return name;
}

struct TDirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// Removes the temporary files of earlier runs for the target that no live
// run holds: a run locks its file before it writes and keeps the lock until
// the file is renamed or removed, so a file that can be locked here was left
// by a run that ended without its clean-up (SIGKILL, a power cut). A run
// that has just created its file and not yet locked it finds the name gone
// once it holds the lock, and takes another.
void RemoveLeftovers(int folder, const std::string& targetName) {
    const int listing = OpenRetrying(folder, ".", O_RDONLY | O_DIRECTORY);
    if (listing < 0)
        return;
    const std::unique_ptr<DIR, TDirCloser> dir(::fdopendir(listing));
    if (!dir) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!IsStagingNameOf(name, targetName))
            continue;
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        TFileHandle file(OpenRetrying(folder, name, O_RDONLY | flags));
        if (!file.Valid())
            file.Reset(OpenRetrying(folder, name, O_WRONLY | flags));
        struct stat info {};
        if (!file.Valid() || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            ::flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (SameFile(file.Get(), name, folder))
            ::unlinkat(folder, name.c_str(), 0);
    }
}

// Gives the new file the replaced file's owner and group where the process
// may (root may give both, a user a group of their own); otherwise it keeps
// those of the user who runs the conversion.
void GiveOwnerAndGroup(int fd, const TLinkTarget& target) {
    struct stat own {};
    if (::fstat(fd, &own) != 0 || (own.st_uid == target.Owner && own.st_gid == target.Group))
        return;
    if (::fchown(fd, target.Owner, target.Group) == 0)
        return;
    // Nothing is lost when this fails too: the file is the user's own.
    [[maybe_unused]] const int groupOnly = ::fchown(fd, static_cast<uid_t>(-1), target.Group);
}

// An output that is a mount point of its own (a file bind-mounted over
// another) cannot be renamed over: the rename fails with EBUSY.
bool IsMountPoint(const std::string& target, int folder) {
    struct statx file {};
    struct statx parent {};
    unsigned int mask = STATX_INO;
#ifdef STATX_MNT_ID
    mask |= STATX_MNT_ID;
#endif
    if (::statx(AT_FDCWD, target.c_str(), AT_SYMLINK_NOFOLLOW, mask, &file) != 0 ||
        ::statx(folder, "", AT_EMPTY_PATH, mask, &parent) != 0)
        return false;
    if (file.stx_dev_major != parent.stx_dev_major || file.stx_dev_minor != parent.stx_dev_minor)
        return true;
#ifdef STATX_MNT_ID
    if ((file.stx_mask & parent.stx_mask & STATX_MNT_ID) != 0)
        return file.stx_mnt_id != parent.stx_mnt_id;
#endif
    return false;
}

// The folders where a file can be staged when the output's own folder does
// not take it, in the order they are tried.
std::array<std::string, 3> TemporaryFolders() {
    const char* variable = std::getenv("TMPDIR");
    return {variable ? std::string(variable) : std::string(), "/tmp", "/var/tmp"};
}

bool CanStageElsewhere(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

}  // namespace

struct TStagedFile::TPlatform {
    enum class TMode { Direct, Beside, Elsewhere };
    TMode Mode = TMode::Direct;
    TFileHandle Folder;      // the target's folder (opened as a path only)
    std::string FolderName;  // as named, to see that it is still there at the end
    std::string TargetName;  // the target's name in the folder
    std::string StagedName;  // the temporary file's name in the folder
    TFileHandle Staged;      // the temporary file, locked; or the anonymous one
    TFileHandle Output;      // the output, opened for the copy in place

    // Creates and locks the temporary file beside the target; 0 or the error number.
    int StageBeside(TStagedFile& owner, const TLinkTarget& target);
    // Makes the file just created the owner's and registers it for removal.
    void Record(TStagedFile& owner, const std::string& name, TFileHandle file);
    void Stage(TStagedFile& owner, const TLinkTarget& target);
    void StageElsewhere(TStagedFile& owner, int folderError);
    void CopyInPlace(const TStagedFile& owner);
    bool FolderStillInPlace() const;
    void FlushFolder(TStagedFile& owner) const;
};

int TStagedFile::TPlatform::StageBeside(TStagedFile& owner, const TLinkTarget& target) {
    const TInterruptsHeld held;
    for (int attempt = 0; attempt < kMostNameAttempts; ++attempt) {
        const std::string name = StagingName(TargetName);
        TFileHandle fd(
            OpenRetrying(Folder.Get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, kNewFileMode));
        if (!fd.Valid()) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        Lock(fd.Get());
        // A run clearing leftovers took the name before the lock: try another.
        if (!SameFile(fd.Get(), name, Folder.Get()))
            continue;
        if (target.Exists) {
            GiveOwnerAndGroup(fd.Get(), target);
            if (::fchmod(fd.Get(), target.PermissionBits) != 0) {
                const int error = errno;
                ::unlinkat(Folder.Get(), name.c_str(), 0);
                return error;
            }
        }
        try {
            Record(owner, name, std::move(fd));
        } catch (...) {
            // Out of memory before the file was anyone's to remove: it goes here.
            ::unlinkat(Folder.Get(), name.c_str(), 0);
            Mode = TMode::Direct;
            throw;
        }
        return 0;
    }
    return EEXIST;
}

void TStagedFile::TPlatform::Record(TStagedFile& owner, const std::string& name, TFileHandle file) {
    StagedName = name;
    Staged = std::move(file);
    Mode = TMode::Beside;
    // The path through the folder's descriptor stays valid when the
    // folder is renamed, and it is short: the interrupt removal takes it,
    // and so does the writer where the whole path would be too long.
    const std::string folderName = DescriptorName(Folder.Get());
    const std::string viaFolder = folderName.empty() ? std::string() : folderName + "/" + name;
    const std::string path = FolderName + name;
    owner.Staged(path.size() < PATH_MAX || viaFolder.empty() ? path : viaFolder, viaFolder);
}

// The folder refused the temporary file, or the rename would fail: the
// content goes to an anonymous file in the temporary folder, which nothing
// can leave behind, and the output is opened for writing now, so that an
// output that cannot be written fails before the conversion.
void TStagedFile::TPlatform::StageElsewhere(TStagedFile& owner, int folderError) {
    Output.Reset(OpenRetrying(AT_FDCWD, owner.target_, O_WRONLY | O_NOFOLLOW | O_NOCTTY));
    if (!Output.Valid())
        owner.FailToCreate(folderError != 0 ? folderError : errno);
    for (const std::string& folder : TemporaryFolders()) {
        if (folder.empty())
            continue;
        Staged.Reset(OpenRetrying(AT_FDCWD, folder, O_TMPFILE | O_RDWR, 0600));
        if (Staged.Valid())
            break;
    }
    const std::string name = Staged.Valid() ? DescriptorName(Staged.Get()) : std::string();
    if (name.empty())
        owner.FailToCreate(folderError != 0 ? folderError : errno);
    Mode = TMode::Elsewhere;
    owner.writeName_ = name;
    owner.pending_ = true;
}

bool TStagedFile::TPlatform::FolderStillInPlace() const {
    struct stat open {};
    struct stat named {};
    return ::fstat(Folder.Get(), &open) == 0 &&
           ::stat(FolderName.empty() ? "." : FolderName.c_str(), &named) == 0 &&
           SameFile(open, named);
}

// Writes the staged content over the output from its start and cuts off
// what the old content had beyond it.
void TStagedFile::TPlatform::CopyInPlace(const TStagedFile& owner) {
    if (::lseek(Staged.Get(), 0, SEEK_SET) != 0 || ::lseek(Output.Get(), 0, SEEK_SET) != 0)
        owner.FailToReplace(errno);
    std::array<std::uint8_t, 1 << 16> buffer{};
    off_t size = 0;
    for (;;) {
        const std::int64_t got = FileRead(Staged.Get(), buffer);
        if (got < 0)
            owner.FailToReplace(errno);
        if (got == 0)
            break;
        const auto bytes = std::span<const std::uint8_t>(buffer).first(static_cast<size_t>(got));
        if (FileWrite(Output.Get(), bytes) != got)
            owner.FailToReplace(errno);
        size += static_cast<off_t>(got);
    }
    if (::ftruncate(Output.Get(), size) != 0 || ::fsync(Output.Get()) != 0)
        owner.FailToReplace(errno);
}

// Makes the rename durable. The MP3 stands complete under its name by now
// and the old file is gone, so nothing that fails here may turn the run into
// a failure: a script would take the new file for the old one. What the user
// should know goes into the owner's note instead. Kept out of line: the
// fault-injection test fails this flush alone by the function's name.
[[gnu::noinline]] void TStagedFile::TPlatform::FlushFolder(TStagedFile& owner) const {
    const TFileHandle folder(OpenRetrying(Folder.Get(), ".", O_RDONLY | O_DIRECTORY));
    if (!folder.Valid() || ::fsync(folder.Get()) == 0)
        return;
    const int error = errno;
    // A file system that cannot sync a folder has nothing more to flush.
    if (error == EINVAL || error == EROFS || error == EOPNOTSUPP)
        return;
    try {
        owner.commitNote_ = "the folder of \"" + owner.destination_ +
                            "\" could not be flushed to disk (" + SystemErrorMessage(error) +
                            "): the MP3 is in place, but a power cut before the system writes "
                            "the folder may bring back the old file";
    } catch (...) {
        // Without memory for the note the run still ends as it did.
        owner.commitNote_.clear();
    }
}

// Chooses where the content is staged: beside the target, where a rename
// puts it in place, unless the folder refuses the new file or the rename.
void TStagedFile::TPlatform::Stage(TStagedFile& owner, const TLinkTarget& target) {
    FolderName = ExtractFilePath(owner.target_);
    TargetName = owner.target_.substr(FolderName.size());
    Folder.Reset(
        OpenRetrying(AT_FDCWD, FolderName.empty() ? "." : FolderName, O_PATH | O_DIRECTORY));
    struct stat folder {};
    if (!Folder.Valid() || ::fstat(Folder.Get(), &folder) != 0)
        owner.FailToCreate(errno);
    const bool sticky = (folder.st_mode & S_ISVTX) != 0;
    const bool othersFile = target.Exists && target.Owner != ::geteuid();
    if (othersFile && sticky && (folder.st_mode & S_IWOTH) != 0 && target.Owner != folder.st_uid)
        owner.FailToCreate(
            "it is another user's file in a sticky folder that everyone may write, and such a file "
            "is not written");
    // In a sticky folder only the file's or the folder's owner (or root) may
    // rename over the file.
    const bool renameRefused =
        othersFile && sticky && ::geteuid() != 0 && folder.st_uid != ::geteuid();
    if (renameRefused || (target.Exists && IsMountPoint(owner.target_, Folder.Get()))) {
        StageElsewhere(owner, 0);
        return;
    }
    RemoveLeftovers(Folder.Get(), TargetName);
    const int error = StageBeside(owner, target);
    if (error == 0)
        return;
    if (!target.Exists || !CanStageElsewhere(error))
        owner.FailToCreate(error);
    StageElsewhere(owner, error);
}

TStagedFile::TStagedFile(const std::string& destination)
    : destination_(destination), platform_(std::make_unique<TPlatform>()) {
    if (IsStandardOutputOrError(destination))
        FailToCreate(
            "it is the program's own standard output or standard error (--stdout writes the MP3 "
            "there)");
    const TLinkTarget target = FollowLinks(destination);
    if (!target.RefusedLink.empty())
        FailToCreate((target.RefusedLink == destination ? std::string("it")
                                                        : "\"" + target.RefusedLink + "\"") +
                     " is another user's link in a sticky folder that everyone may write, and "
                     "such a link is not followed");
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

    platform_->Stage(*this, target);
}

TStagedFile::~TStagedFile() {
    if (pending_ && platform_->Mode == TPlatform::TMode::Beside)
        ::unlinkat(platform_->Folder.Get(), platform_->StagedName.c_str(), 0);
    // Only now: an interrupt between the two finds a name that is gone.
    removal_.reset();
}

void TStagedFile::Commit() {
    if (!pending_)
        return;
    TPlatform& platform = *platform_;
    if (platform.Mode == TPlatform::TMode::Elsewhere) {
        platform.CopyInPlace(*this);
        pending_ = false;
        return;
    }
    if (::fsync(platform.Staged.Get()) != 0)
        FailToReplace(errno);
    // Renamed through its descriptor, the folder would take the MP3 wherever
    // it went; the user asked for it at the name given.
    if (!platform.FolderStillInPlace())
        FailToReplace("its folder was moved or removed during the conversion");
    if (::renameat(platform.Folder.Get(), platform.StagedName.c_str(), platform.Folder.Get(),
                   platform.TargetName.c_str()) != 0)
        FailToReplace(errno);
    pending_ = false;
    removal_.reset();
    // The lock goes with the name: no later run sees the file unlocked.
    platform.Staged.Reset();
    platform.FlushFolder(*this);
}
