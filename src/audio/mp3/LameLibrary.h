// What both implementations of the encoder library interface share: the
// entry-point look-up and the table of open streams. The library
// itself is loaded once, by LoadLameLibrary in LameEnc.cpp.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "audio/mp3/LameEnc.h"
#include "os/DynLib.h"

// Looks up one entry point by name; false when the library lacks it.
template <typename Function>
bool LookUp(const TDynLibHandle& library, const char* name, Function& entry) {
    entry = reinterpret_cast<Function>(DynLibSymbol(library, name));
    return entry != nullptr;
}

// Each implementation's look-up of its entry points in the freshly loaded
// library: true, with its table of entry points filled, when every one that
// is needed is there; false, with the table left as it was, otherwise (the
// library then counts as not loaded). Called under the load lock, once per
// load attempt; the table is read without a lock only after LameLoaded().
bool LookUpLameEntries(const TDynLibHandle& library);

// The library that LoadLameLibrary loaded; empty before it loaded one.
const TDynLibHandle& LoadedLameLibrary();

// beInitStreamIn of each implementation, called once the library is loaded:
// opens a stream in the library copy (0: the loaded library itself).
TBEErr InitLoadedStream(TBELibraryCopy copy, const TBEConfig& config, std::uint32_t& samples,
                        std::uint32_t& maxBytes, THBEStream& stream);

// The open streams by handle, each with the implementation's entry. A call
// works with a copy of the entry, so the lock guards only the table and the
// streams of different outputs encode in parallel.
template <typename Entry>
class TStreamTable {
  public:
    // Adds the entry under a handle that no open stream holds.
    THBEStream Add(Entry entry) {
        std::lock_guard guard(lock_);
        const THBEStream handle = NextHandle();
        streams_.emplace(handle, std::move(entry));
        return handle;
    }

    std::optional<Entry> Find(THBEStream handle) {
        std::lock_guard guard(lock_);
        const auto found = streams_.find(handle);
        if (found == streams_.end())
            return std::nullopt;
        return found->second;
    }

    // Calls close(entry) and removes the stream, both under the lock, so
    // that no other call finds a stream that is half closed. An unknown
    // handle gives BE_ERR_INVALID_HANDLE.
    template <typename Close>
    TBEErr Remove(THBEStream handle, Close close) {
        std::lock_guard guard(lock_);
        const auto found = streams_.find(handle);
        if (found == streams_.end())
            return BE_ERR_INVALID_HANDLE;
        const TBEErr result = close(found->second);
        streams_.erase(found);
        return result;
    }

  private:
    // 0 is never a handle, so the count passes over it when it wraps.
    THBEStream NextHandle() {
        do {
            ++lastHandle_;
        } while (lastHandle_ == 0 || streams_.contains(lastHandle_));
        return lastHandle_;
    }

    std::mutex lock_;
    std::map<THBEStream, Entry> streams_;
    THBEStream lastHandle_ = 0;
};
