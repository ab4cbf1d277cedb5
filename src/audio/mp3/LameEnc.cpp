// The part of the encoder library interface that every platform shares: the
// gate that keeps stream openings apart from encoder calls, one gate for
// each copy of the library.
#include <array>
#include <condition_variable>
#include <mutex>

#include "audio/mp3/LameEnc.h"

namespace {

// The encoder library fills process-wide tables whenever a stream is opened,
// while other streams read them as they encode. Opening a stream therefore
// waits until no stream is encoding, and new encoder calls wait while a
// stream is being opened; waiting openers go first, so they cannot starve.
// A thread that holds the gate exclusively (an opening batch) passes it again
// without waiting for itself.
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

}  // namespace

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
