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
// that a run ended by the user takes it along.
//
// Unlike TReplacementFile (AtomicFile.h), whose owner writes the content
// through it, a staged file is written by name by someone else (the MP3
// output opens and writes it itself), so it holds no open file of its own.
//
// A destination that is a link is followed: the file it leads to is
// replaced and the link stays. A destination that exists but is no regular
// file (a FIFO, a device) has no content to protect and must never be
// replaced by a file; it is written directly, as any program would.
#pragma once

#include <memory>
#include <string>

#include "os/InterruptRemoval.h"

class TStagedFile {
  public:
    // Creates the temporary file exclusively (a name no other run can have)
    // with the permission bits a newly created destination gets, or those of
    // the existing destination. Raises Exception "Cannot create
    // "<destination>": <system text>" when it cannot, and when the existing
    // destination is write-protected: a rename could replace it, but a
    // protected file is not this program's to replace.
    explicit TStagedFile(const std::string& destination);
    // Removes the temporary file unless Commit put it in place.
    ~TStagedFile();
    TStagedFile(const TStagedFile&) = delete;
    TStagedFile& operator=(const TStagedFile&) = delete;

    // The name to write the content to; every writer has closed it before Commit.
    const std::string& WriteName() const { return writeName_; }

    // Flushes the written file to disk and renames it over the destination.
    // Raises Exception "Cannot replace "<destination>": <system text>" when it
    // cannot; the destination is then as it was and the temporary file goes
    // with the object.
    void Commit();

  private:
    // Records the temporary file just created and registers it for removal on an interrupt.
    void Staged(const std::string& name);
    [[noreturn]] void FailToCreate(int errorCode) const;
    [[noreturn]] void FailToReplace(int errorCode) const;

    std::string destination_;
    std::string target_;     // the file that is replaced: the destination after its links
    std::string writeName_;  // the temporary file, or the destination when written directly
    bool pending_ = false;   // the temporary file exists and is not in place yet
    std::unique_ptr<TInterruptRemoval> removal_;
};

// The name of a temporary file for the target, in the target's folder: a dot
// (hidden in listings), the target's own name when it is short enough to
// leave room in any file system's name limit, a random number of 64 bits and
// ".part".
std::string StagingName(const std::string& target);
