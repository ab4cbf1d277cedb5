// Files that are only ever replaced whole: an exclusive lock on a lock file,
// a temporary file beside the target that is flushed to disk and renamed over
// it, and the reads and folder operations around them. The per-user store
// builds its safe update from these; a reader of such a file sees the old or
// the new content, never a torn one.
//
// Every failure raises EFileStepError with the name the step worked on, the
// step that failed and the system's error number, so that the caller words
// the message in its own terms.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "os/InterruptRemoval.h"
#include "runtime/Exception.h"

class EFileStepError : public Exception {
  public:
    EFileStepError(std::string name, std::string step, int errorCode)
        : Exception(name + ": " + step),
          name_(std::move(name)),
          step_(std::move(step)),
          errorCode_(errorCode) {}
    const std::string& Name() const { return name_; }
    const std::string& Step() const { return step_; }
    int ErrorCode() const { return errorCode_; }

  private:
    std::string name_;
    std::string step_;
    int errorCode_;
};

// Access bits for files and folders that only their owner may use.
constexpr std::uint32_t kPrivateFileMode = 0600;
constexpr std::uint32_t kPrivateFolderMode = 0700;

// Holds an exclusive lock on the lock file (created private when missing)
// for its lifetime; the constructor waits until the lock is free. Steps:
// "cannot open the lock file", "cannot lock" (name: the lock file).
class TExclusiveFileLock {
  public:
    explicit TExclusiveFileLock(const std::string& lockFileName);
    ~TExclusiveFileLock();
    TExclusiveFileLock(const TExclusiveFileLock&) = delete;
    TExclusiveFileLock& operator=(const TExclusiveFileLock&) = delete;

  private:
    int fd_;
};

// A temporary file beside the target ("<target>.XXXXXX.part"), removed
// again unless Commit renamed it into place, and by the interrupt removal
// when a signal ends the process first. Steps (name: the target): "cannot
// create a temporary file", "cannot write", "cannot set the file mode",
// "cannot flush to disk", "cannot close", "cannot rename into place".
class TReplacementFile {
  public:
    explicit TReplacementFile(std::string target);
    ~TReplacementFile();
    TReplacementFile(const TReplacementFile&) = delete;
    TReplacementFile& operator=(const TReplacementFile&) = delete;

    void WriteAll(std::string_view bytes);

    // Gives the file the mode, flushes it to disk, closes it and renames it
    // over the target.
    void Commit(std::uint32_t mode);

  private:
    [[noreturn]] void Fail(const char* step) const;
    std::string target_;
    std::string name_;  // empty once renamed or when nothing was created
    int fd_ = -1;
    std::unique_ptr<TInterruptRemoval> removal_;
};

// Removes the temporary files that replacements of the target left behind
// when SIGKILL or a power cut ended them. Only for a caller that holds the
// lock every replacement of the target is made under: then no live run is
// writing one of them.
void RemoveLeftoverReplacements(const std::string& target);

// The same for a caller that does not hold the lock: the leftovers go only
// when the lock file exists and nobody holds its lock at this moment.
void RemoveLeftoverReplacementsUnlessLocked(const std::string& lockFileName,
                                            const std::string& target);

// The file's bytes; nullopt when it does not exist (or a part of its folder
// path is a file). Any other failure raises step "cannot be read": a file
// that cannot be read must never be taken for an empty one. Only a regular
// file of at most largestSize bytes is read, its size checked before the
// first byte: a device such as /dev/zero would otherwise be read until
// memory runs out, and a FIFO would block (the open does not wait). Those
// raise, with error number 0, step "cannot be read: it is not a regular
// file" or "cannot be read: it is larger than <limit> (<size> bytes)".
std::optional<std::string> ReadWholeFileIfExists(const std::string& fileName,
                                                 std::int64_t largestSize);

// Creates the folder and its missing parents with the mode. Step: "cannot be
// created" (name: the folder that could not be made).
void MakeFolders(const std::string& folder, std::uint32_t mode);

// Makes a rename in the folder durable; a file system that cannot sync a
// folder has nothing more to flush, so nothing is reported.
void SyncFolder(const std::string& folder);
