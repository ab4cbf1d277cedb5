#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/FileHandle.h"
#include "os/FileSystem.h"
#include "os/TemporaryFile.h"

namespace {

constexpr int kMostNameAttempts = 16;  // each a fresh 64-bit number

}  // namespace

// O_TMPFILE; readable and writable by the user alone. /proc gives the name.
TFileHandle TTemporaryFile::OpenUnnamed(const std::string& folder, std::string& name) {
    int fd;
    do {
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    TFileHandle file(fd);
    if (!file.Valid())
        return file;
    name = "/proc/self/fd/" + std::to_string(file.Get());
    struct stat open {};
    struct stat named {};
    if (::fstat(file.Get(), &open) != 0 || ::stat(name.c_str(), &named) != 0 ||
        open.st_dev != named.st_dev || open.st_ino != named.st_ino)
        return TFileHandle();
    return file;
}

TTemporaryFile::TTemporaryFile(std::string_view prefix, std::string_view suffix) {
    const std::string folder = TemporaryFolder();
    if (folder.empty())
        FailToCreate("/tmp", ENOENT);
    std::string unnamed;
    unnamed_ = OpenUnnamed(folder, unnamed);
    if (unnamed_.Valid()) {
        name_ = std::move(unnamed);
        return;
    }
    // An interrupt between the create and the registration waits for both.
    const TInterruptsHeld held;
    for (int attempt = 0; attempt < kMostNameAttempts; ++attempt) {
        const std::string name =
            folder + std::string(prefix) + "-" + RandomNamePart() + std::string(suffix);
        int fd;
        do {
            // O_EXCL with O_CREAT fails on any existing name, a link included.
            fd = ::open(name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        const TFileHandle file(fd);
        if (!file.Valid()) {
            if (errno == EEXIST)
                continue;
            FailToCreate(folder, errno);
        }
        try {
            Own(name);
        } catch (...) {
            ::unlink(name.c_str());
            throw;
        }
        return;
    }
    FailToCreate(folder, EEXIST);
}

TTemporaryFile::~TTemporaryFile() {
    // A file without a name goes with its descriptor.
    if (!unnamed_.Valid())
        ::unlink(name_.c_str());
    // Only now: an interrupt between the two finds a name that is gone.
    removal_.reset();
}
