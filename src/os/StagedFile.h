// A file written beside its destination and put in the destination's place
// only when it is complete.
//
// Whoever writes the file writes it under WriteName(), a new file in the
// destination's own folder (so on the same file system, where a rename is
// atomic). Commit flushes it to disk and renames it over the destination: a
// reader of the destination sees the old file or the new one whole, never a
// part. Until then the destination is not touched, and an object that goes
// without a Commit (an error, an exception) removes what it created. While
// the temporary file exists it is registered with the interrupt removal, so
// that a run ended by a signal takes it along; on Linux it is also locked
// while it lives, and a new staged file for the same target first removes
// the temporary files of that target that no live run holds (what a run
// ended by SIGKILL or a power cut left).
//
// Where the folder cannot take the temporary file or the rename (a folder
// the user may not write, a sticky folder with another user's output, an
// output that is a mount point) but the output itself may be written, the
// content is staged in the system's temporary folder instead and copied over
// the output in place by Commit: the old output survives every failure up to
// that copy. What can be found out before the conversion is found out by the
// constructor, so that a run that cannot write fails before it converts.
//
// Unlike TReplacementFile (AtomicFile.h), whose owner writes the content
// through it, a staged file is written by name by someone else (the MP3
// output opens and writes it itself).
//
// A destination that is a link is followed: the file it leads to is
// replaced and the link stays. In a sticky folder that everyone may write
// (/tmp) a link is followed only when it belongs to the user or to the
// folder's owner, the rule the kernel applies to a plain open there, and
// another user's file is not written: anyone may plant either there. A
// destination that exists but is no regular file (a FIFO, a device) has no
// content to protect and must never be replaced by a file; it is written
// directly, as any program would. A destination that is the program's own
// standard output or standard error is refused: the file behind it would be
// replaced, and the console lines would go into the MP3.
#pragma once

#include <memory>
#include <string>

#include "os/InterruptRemoval.h"

class TStagedFile {
  public:
    // Creates the temporary file exclusively (a name no other run can have)
    // with the permission bits a newly created destination gets, or those of
    // the existing destination (and its owner and group where the process
    // may give them). Raises Exception "Cannot create "<destination>":
    // <reason>" when it cannot, and when the existing destination is
    // write-protected: a rename could replace it, but a protected file is
    // not this program's to replace.
    explicit TStagedFile(const std::string& destination);
    // Removes the temporary file unless Commit put it in place.
    ~TStagedFile();
    TStagedFile(const TStagedFile&) = delete;
    TStagedFile& operator=(const TStagedFile&) = delete;

    // The name to write the content to; every writer has closed it before Commit.
    const std::string& WriteName() const { return writeName_; }

    // Flushes the written file to disk and renames it over the destination
    // (or copies it over the destination in place, see above). Raises
    // Exception "Cannot replace "<destination>": <reason>" when it cannot;
    // the destination is then as it was (unless the copy in place itself
    // failed) and the temporary file goes with the object.
    void Commit();
    // What the user should know about an output that Commit put in place:
    // empty, or why it may not survive a power cut (the folder could not be
    // flushed to disk). Nothing that fails after the output stands in place
    // raises an error.
    const std::string& CommitNote() const { return commitNote_; }

  private:
    struct TPlatform;  // what one platform keeps beyond the names

    // Records the temporary file just created and registers it for removal on
    // an interrupt under removalName (WriteName() when empty).
    void Staged(const std::string& name, const std::string& removalName = {});
    [[noreturn]] void FailToCreate(int errorCode) const;
    [[noreturn]] void FailToCreate(const std::string& reason) const;
    [[noreturn]] void FailToReplace(int errorCode) const;
    [[noreturn]] void FailToReplace(const std::string& reason) const;

    std::string destination_;
    std::string target_;     // the file that is replaced: the destination after its links
    std::string writeName_;  // the temporary file, or the destination when written directly
    bool pending_ = false;   // the temporary file exists and is not in place yet
    std::string commitNote_;
    std::unique_ptr<TInterruptRemoval> removal_;
    std::unique_ptr<TPlatform> platform_;
};

// The name of a temporary file for the target, in the target's folder: a dot
// (hidden in listings), the target's own name when it is short enough to
// leave room in any file system's name limit (and keepName asks for it), a
// random number of 64 bits and ".part".
std::string StagingName(const std::string& target, bool keepName = true);

// True when the name (without its folder) is one StagingName gives for a
// target of that name (targetName), or one without a target's name.
bool IsStagingNameOf(const std::string& name, const std::string& targetName);
