// The part of the encoder library interface that every platform shares: the
// one-time load of the library and the gate that keeps stream openings apart
// from encoder calls.
#include <condition_variable>
#include <mutex>

#include "audio/mp3/LameEnc.h"
#include "audio/mp3/LameLibrary.h"

namespace {

// The encoder library fills process-wide tables whenever a stream is opened,
// while other streams read them as they encode. Opening a stream therefore
// waits until no stream is encoding, and new encoder calls wait while a
// stream is being opened; waiting openers go first, so they cannot starve.
// A thread that holds the gate exclusively (an opening batch) passes it again
// without waiting for itself.
class TLibraryGate {
  public:
    void EnterShared() {
        if (exclusiveDepth_ > 0)
            return;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !opening_ && openersWaiting_ == 0; });
        ++encoders_;
    }
    void LeaveShared() {
        if (exclusiveDepth_ > 0)
            return;
        {
            std::lock_guard lock(mutex_);
            --encoders_;
        }
        changed_.notify_all();
    }
    void EnterExclusive() {
        if (exclusiveDepth_++ > 0)
            return;
        std::unique_lock lock(mutex_);
        ++openersWaiting_;
        changed_.wait(lock, [this] { return !opening_ && encoders_ == 0; });
        --openersWaiting_;
        opening_ = true;
    }
    void LeaveExclusive() {
        if (--exclusiveDepth_ > 0)
            return;
        {
            std::lock_guard lock(mutex_);
            opening_ = false;
        }
        changed_.notify_all();
    }

  private:
    static thread_local int exclusiveDepth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int encoders_ = 0;
    int openersWaiting_ = 0;
    bool opening_ = false;
};

thread_local int TLibraryGate::exclusiveDepth_ = 0;

TLibraryGate& LibraryGate() {
    static TLibraryGate gate;
    return gate;
}

// The loaded library. Once loaded it stays for the life of the process, so
// the entry points looked up in it never dangle.
struct TLoadedLibrary {
    std::mutex lock;
    TDynLibHandle handle;
    bool loaded = false;
};

TLoadedLibrary& Library() {
    static TLoadedLibrary library;
    return library;
}

}  // namespace

void LoadLameLibrary() {
    TLoadedLibrary& library = Library();
    std::lock_guard guard(library.lock);
    if (library.loaded)
        return;
    TDynLibHandle handle = LoadDynLib(LameLibraryName());
    if (!handle || !LookUpLameEntries(handle))
        return;
    library.handle = std::move(handle);
    library.loaded = true;
}

bool LameLoaded() {
    TLoadedLibrary& library = Library();
    std::lock_guard guard(library.lock);
    return library.loaded;
}

// Without the library there is no encoder to open a stream on.
TBEErr beInitStream(const TBEConfig& config, std::uint32_t& samples, std::uint32_t& maxBytes,
                    THBEStream& stream) {
    if (!LameLoaded())
        return BE_ERR_NO_MORE_HANDLES;
    return InitLoadedStream(config, samples, maxBytes, stream);
}

TBEOpeningBatch::TBEOpeningBatch() {
    LibraryGate().EnterExclusive();
}

TBEOpeningBatch::~TBEOpeningBatch() {
    LibraryGate().LeaveExclusive();
}

TBEStreamCall::TBEStreamCall() {
    LibraryGate().EnterShared();
}

TBEStreamCall::~TBEStreamCall() {
    LibraryGate().LeaveShared();
}
