// The file that holds the current user's registry hive, and its safe update.
//
// Readers take the file as it is: it is only ever replaced whole, by rename,
// so a reader sees either the old or the new content, never a torn one.
// Every change is a read-modify-write under an exclusive lock on a lock file
// beside it ("user.reg.lock", never renamed, so every process locks the same
// file): the current content is read and parsed, changed, written to a
// temporary file in the same folder, flushed to disk and renamed over the
// old one. A file that cannot be read or parsed is reported and left as it
// is; an update that changes nothing writes nothing.
#pragma once

#include <functional>
#include <string>

#include "store/RegistryFile.h"

class TRegistryStore {
  public:
    // The store at ${XDG_CONFIG_HOME:-$HOME/.config}/tamrak-rondel/user.reg.
    TRegistryStore();
    explicit TRegistryStore(std::string fileName);

    // The default store's file name; empty when neither XDG_CONFIG_HOME nor
    // HOME is set, and then every update fails and every read is empty.
    static std::string DefaultFileName();

    const std::string& FileName() const { return fileName_; }

    // The current content: empty when the file does not exist. Raises
    // ERegistryException when the file cannot be read or parsed.
    TRegHive Read() const;

    // Applies change to the current content under the lock and writes the
    // result when it differs; returns the content after the update. Raises
    // ERegistryException for a file that cannot be read or parsed (nothing
    // is written then) and ERegistryWriteError when writing fails (the old
    // file stays in place).
    TRegHive Update(const std::function<void(TRegHive&)>& change);

  private:
    std::string fileName_;
    // Posix: whether this store looked for temporary files that updates
    // ended by SIGKILL left behind.
    mutable bool leftoversChecked_ = false;
};
