// What both implementations of the encoder library interface share: the
// library, loaded once with its table of entry points, and the numbering of
// the stream handles.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "audio/mp3/LameEnc.h"
#include "os/DynLib.h"

// Looks up one entry point by name; false when the library lacks it.
template <typename Function>
bool LookUp(const TDynLibHandle& library, const char* name, Function& entry) {
    entry = reinterpret_cast<Function>(DynLibSymbol(library, name));
    return entry != nullptr;
}

// The loaded library and its entry points (Api: a struct of function
// pointers). Once loaded they stay for the life of the process, so the entry
// points never dangle, and Entries() may be read without the lock by anyone
// who has seen Loaded() return true.
template <typename Api>
class TLameLibrary {
  public:
    // Loads the library once. lookUpAll(handle, api) fills the entry points
    // and tells whether every one that is needed is there; a library lacking
    // one counts as not loaded. A failed load changes nothing, so a later
    // call tries again.
    template <typename LookUpAll>
    void Load(const std::string& name, LookUpAll lookUpAll) {
        std::lock_guard guard(lock_);
        if (loaded_)
            return;
        TDynLibHandle handle = LoadDynLib(name);
        Api api;
        if (!handle || !lookUpAll(handle, api))
            return;
        handle_ = std::move(handle);
        api_ = api;
        loaded_ = true;
    }

    bool Loaded() {
        std::lock_guard guard(lock_);
        return loaded_;
    }

    const Api& Entries() const { return api_; }

  private:
    std::mutex lock_;
    TDynLibHandle handle_;
    Api api_;
    bool loaded_ = false;
};

// The next stream handle after lastHandle that no open stream holds; 0 is
// never a handle, so the count passes over it when it wraps.
template <typename Stream>
THBEStream NextHandle(const std::map<THBEStream, Stream>& streams, THBEStream& lastHandle) {
    do {
        ++lastHandle;
    } while (lastHandle == 0 || streams.contains(lastHandle));
    return lastHandle;
}
