// The part of the encoder library interface that every platform shares: the
// one-time load of the library and the gates that keep stream openings apart
// from encoder calls, one for each copy of the library.
#include <array>
#include <condition_variable>
#include <mutex>

#include "audio/mp3/LameEnc.h"
#include "audio/mp3/LameLibrary.h"

namespace {

// The encoder library fills process-wide tables whenever a stream is opened,
// while other streams read them as they encode: each copy of the library its
// own tables, so there is one gate for each copy. Opening a stream therefore
// waits until no stream of its copy is encoding, and new encoder calls of
// that copy wait while a stream is being opened; waiting openers go first,
// so they cannot starve. A thread that holds a gate exclusively (an opening
// batch) passes that gate again without waiting for itself.
constexpr std::size_t kGates = std::size_t{BE_MOST_LIBRARY_COPIES} + 1;

class TLibraryGate {
  public:
    void EnterShared(int& exclusiveDepth) {
        if (exclusiveDepth > 0)
            return;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !opening_ && openersWaiting_ == 0; });
        ++encoders_;
    }
    void LeaveShared(int& exclusiveDepth) {
        if (exclusiveDepth > 0)
            return;
        {
            std::lock_guard lock(mutex_);
            --encoders_;
        }
        changed_.notify_all();
    }
    void EnterExclusive(int& exclusiveDepth) {
        if (exclusiveDepth++ > 0)
            return;
        std::unique_lock lock(mutex_);
        ++openersWaiting_;
        changed_.wait(lock, [this] { return !opening_ && encoders_ == 0; });
        --openersWaiting_;
        opening_ = true;
    }
    void LeaveExclusive(int& exclusiveDepth) {
        if (--exclusiveDepth > 0)
            return;
        {
            std::lock_guard lock(mutex_);
            opening_ = false;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int encoders_ = 0;
    int openersWaiting_ = 0;
    bool opening_ = false;
};

// How deep the calling thread holds each gate exclusively.
thread_local std::array<int, kGates> exclusiveDepths{};

TLibraryGate& LibraryGate(TBELibraryCopy copy) {
    static std::array<TLibraryGate, kGates> gates;
    return gates[copy < kGates ? copy : 0];
}

int& ExclusiveDepth(TBELibraryCopy copy) {
    return exclusiveDepths[copy < kGates ? copy : 0];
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

const TDynLibHandle& LoadedLameLibrary() {
    return Library().handle;
}

// Without the library there is no encoder to open a stream on.
TBEErr beInitStream(const TBEConfig& config, std::uint32_t& samples, std::uint32_t& maxBytes,
                    THBEStream& stream) {
    return beInitStreamIn(0, config, samples, maxBytes, stream);
}

TBEErr beInitStreamIn(TBELibraryCopy copy, const TBEConfig& config, std::uint32_t& samples,
                      std::uint32_t& maxBytes, THBEStream& stream) {
    if (!LameLoaded())
        return BE_ERR_NO_MORE_HANDLES;
    return InitLoadedStream(copy, config, samples, maxBytes, stream);
}

TBEOpeningBatch::TBEOpeningBatch(TBELibraryCopy copy) : copy_(copy) {
    LibraryGate(copy_).EnterExclusive(ExclusiveDepth(copy_));
}

TBEOpeningBatch::~TBEOpeningBatch() {
    LibraryGate(copy_).LeaveExclusive(ExclusiveDepth(copy_));
}

TBEStreamCall::TBEStreamCall(TBELibraryCopy copy) : copy_(copy) {
    LibraryGate(copy_).EnterShared(ExclusiveDepth(copy_));
}

TBEStreamCall::~TBEStreamCall() {
    LibraryGate(copy_).LeaveShared(ExclusiveDepth(copy_));
}
