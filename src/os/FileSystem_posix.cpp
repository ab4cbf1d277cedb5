/*
 * Answers questions about files and folders through POSIX calls, reporting most failures as false,
 * an empty string or an error field, while FileSizeOfNamedFile throws EFOpenError. FollowLinks
 * walks a chain of symbolic links itself, asking MayFollowLink before each step, whereas the
 * existence and identity checks let the kernel follow them. DocumentsFolder tries the user's XDG
 * settings first and then falls back to a folder under HOME.
 */
#include "os/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "runtime/Exception.h"

const std::string_view kPathDelimiters = "/";
const std::string_view kDirectorySeparators = "/";
const char kPathDelimiter = '/';

bool FileExists(const std::string& name) {
    struct stat info {};
    // stat looks through links, so a dangling link counts as absent, while a FIFO or a device
    // counts as a file.
    return !name.empty() && ::stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& name) {
    struct stat info {};
    return !name.empty() && ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool SameExistingFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    // Inode numbers are unique only within one device, so both fields must match.
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &first) == 0 &&
           ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

namespace {

bool IsSharedSticky(const struct stat& folder) {
    // Both bits are needed: mode 1777 qualifies, while 0777 and 1755 do not.
    return S_ISDIR(folder.st_mode) && (folder.st_mode & S_ISVTX) != 0 &&
           (folder.st_mode & S_IWOTH) != 0;
}

// The protected-symlinks rule: in a shared sticky folder only a link of the
// user's own or of the folder's owner is followed.
bool MayFollowLink(const std::string& linkName, const struct stat& link) {
    const std::string folder = ExtractFilePath(linkName);
    struct stat info {};
    // A bare link name has no folder part and lies in the current folder. When the folder cannot
    // be examined, the link is refused.
    if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0)
        return false;
    return !IsSharedSticky(info) || link.st_uid == ::geteuid() || link.st_uid == info.st_uid;
}

}  // namespace

bool IsSharedStickyFolder(const std::string& folder) {
    struct stat info {};
    return ::stat(folder.empty() ? "." : folder.c_str(), &info) == 0 && IsSharedSticky(info);
}

TLinkTarget FollowLinks(const std::string& name) {
    constexpr int kMostLinksFollowed = 40;  // as the system itself follows
    TLinkTarget target;
    target.Name = name;
    // Each pass resolves one link, so 40 links leave the last pass to find the file itself. A 41st
    // link, or a cycle, ends in ELOOP.
    for (int links = 0; links <= kMostLinksFollowed; ++links) {
        struct stat info {};
        if (::lstat(target.Name.c_str(), &info) != 0) {
            // A missing name is a successful end: Exists stays false and Name tells where a create
            // would put the file, even behind a dangling link.
            target.Followed = errno == ENOENT;
            target.Error = target.Followed ? 0 : errno;
            return target;
        }
        if (!S_ISLNK(info.st_mode)) {
            target.Followed = true;
            target.Exists = true;
            target.Regular = S_ISREG(info.st_mode);
            target.PermissionBits = info.st_mode & 0777;
            target.Owner = info.st_uid;
            target.Group = info.st_gid;
            return target;
        }
        if (!MayFollowLink(target.Name, info)) {
            target.RefusedLink = target.Name;
            target.Error = EACCES;
            return target;
        }
        std::string linked(PATH_MAX, '\0');
        const ssize_t length = ::readlink(target.Name.c_str(), linked.data(), linked.size());
        // readlink cuts a long target without an error and adds no terminator, so a completely
        // filled buffer is treated as too long.
        if (length < 0 || static_cast<std::size_t>(length) >= linked.size()) {
            target.Error = length < 0 ? errno : ENAMETOOLONG;
            return target;
        }
        linked.resize(static_cast<std::size_t>(length));
        // A relative target starts from the link's folder: /a/b pointing to c/d becomes /a/c/d.
        // The next pass then examines that name, which may be a link again.
        target.Name = (!linked.empty() && linked.front() == '/')
                          ? linked
                          : ExtractFilePath(target.Name) + linked;
    }
    target.Error = ELOOP;
    return target;
}

std::string ExecutableFileName() {
    // The link target can be as long as PATH_MAX; grow until it fits.
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        // A filled buffer may hold a cut name, so only a result with room to spare is accepted;
        // otherwise the size doubles from 256 to 512 and on.
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Reads XDG_DOCUMENTS_DIR from user-dirs.dirs: a shell-style assignment whose
// value is "$HOME/..." or an absolute path.
std::string DocumentsFromUserDirs(const std::string& home) {
    std::string configHome = Environment("XDG_CONFIG_HOME");
    if (configHome.empty()) {
        if (home.empty())
            return {};
        configHome = home + "/.config";
    }
    std::ifstream file(configHome + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    // The first line that assigns the key decides the result, even when its value turns out to be
    // unusable. Lines starting with # fail the comparison and are passed over.
    while (std::getline(file, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
            continue;
        std::string value = line.substr(start + key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) {
            if (home.empty())
                return {};
            // The 5 is the length of $HOME: with a home of /home/u, $HOME/Docs becomes
            // /home/u/Docs.
            value = home + value.substr(5);
        }
        // A relative value is dropped, and the empty result sends DocumentsFolder to its fallback.
        if (!value.empty() && value.front() == '/')
            return value;
        return {};
    }
    return {};
}

}  // namespace

std::string DocumentsFolder() {
    const std::string home = Environment("HOME");
    std::string folder = DocumentsFromUserDirs(home);
    // With neither a usable setting nor HOME the result stays empty. The trimming afterwards stops
    // at one character, so a folder of / survives.
    if (folder.empty() && !home.empty())
        folder = home + "/Documents";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string SystemErrorMessage(int errorCode) {
    std::array<char, 256> buffer{};
    // The GNU strerror_r returns the text, which may or may not be in buffer.
    const char* text = ::strerror_r(errorCode, buffer.data(), buffer.size());
    return text ? std::string(text) : std::string("Unknown error ") + std::to_string(errorCode);
}

int LastSystemError() {
    // Call this directly after the failure, since a later system call may overwrite errno.
    return errno;
}

std::int64_t FileSizeOfNamedFile(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EFOpenError(name, SystemErrorMessage(errno));
    struct stat info {};
    const int statResult = ::fstat(fd, &info);
    // The error is saved before close, which may change errno.
    const int statError = errno;
    ::close(fd);
    if (statResult != 0)
        throw EFOpenError(name, SystemErrorMessage(statError));
    return static_cast<std::int64_t>(info.st_size);
}
