// A file of the run's own in the system's temporary folder, for content that
// is made in full before it goes elsewhere (an MP3 bound for standard output).
//
// Its name is new for every run: a fixed name in a folder that every user
// may write (/tmp) would be another user's to take first, or to plant as a
// link that leads the run's bytes elsewhere, and two runs of one user would
// write into each other. So the file is created exclusively (no file, no
// link of that name may exist yet), readable and writable by the user alone,
// under a name with a random part, and it goes with the object, and with the
// process when an interrupt ends it. On Linux, where the folder's file system
// allows, the file has no name in the folder at all: it is reached through
// the process's own descriptor table and goes with its last descriptor, so
// that not even SIGKILL or a power cut leaves it behind.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "os/FileHandle.h"
#include "os/InterruptRemoval.h"

class TTemporaryFile {
  public:
    // Creates the empty file "<prefix>-<random digits><suffix>" in the
    // temporary folder. Raises Exception "Cannot create a temporary file in
    // "<folder>": <reason>" when it cannot.
    TTemporaryFile(std::string_view prefix, std::string_view suffix);
    // Removes the file.
    ~TTemporaryFile();
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    // The file's full name; every writer and reader has closed it before the object goes.
    const std::string& Name() const { return name_; }

  private:
    // Takes the file just created as the object's own and registers it for
    // removal on an interrupt. When this fails (memory), the caller removes
    // the file before the error goes on: no object is left to remove it.
    void Own(const std::string& name);
    [[noreturn]] void FailToCreate(const std::string& folder, int errorCode) const;
    // Linux: opens the file without a name in the folder, and sets name to
    // where the process reaches it; an invalid handle when the folder's file
    // system cannot make such a file.
    static TFileHandle OpenUnnamed(const std::string& folder, std::string& name);

    std::string name_;
    std::unique_ptr<TInterruptRemoval> removal_;
    TFileHandle unnamed_;  // the file without a name, held open while it is used
};

// Sixteen random hexadecimal digits (64 bits) for a name no other run picks.
std::string RandomNamePart();
