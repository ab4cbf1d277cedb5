#include "os/InterruptRemoval.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

namespace {

constexpr std::array<int, 3> kInterruptSignals = {SIGINT, SIGTERM, SIGHUP};

// One registered name. Filling takes a free slot for one registration;
// only an armed slot's name is complete and may be read by the handler.
enum TSlotState : int { kFree, kFilling, kArmed };

struct TRemovalSlot {
    std::atomic<int> State{kFree};
    std::array<char, PATH_MAX> Name{};
};

// A conversion writes one temporary file; a library caller running several
// outputs at once may need a few.
constexpr std::size_t kSlotCount = 8;
std::array<TRemovalSlot, kSlotCount> removalSlots;

// The handler reads the slots' states from a signal context.
static_assert(std::atomic<int>::is_always_lock_free);

// Runs in the signal context: only async-signal-safe calls, no allocation.
// The default action is restored and the signal raised again, so that the
// process ends as the signal would have ended it (the shell sees the signal).
extern "C" void RemoveFilesAndEnd(int signalNumber) {
    for (TRemovalSlot& slot : removalSlots) {
        if (slot.State.load(std::memory_order_acquire) == kArmed)
            ::unlink(slot.Name.data());
    }
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    // Blocked while this handler runs; delivered, and fatal, when it returns.
    ::raise(signalNumber);
}

sigset_t InterruptSignalSet() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signalNumber : kInterruptSignals) sigaddset(&signals, signalNumber);
    return signals;
}

}  // namespace

void InstallInterruptRemoval() {
    struct sigaction action {};
    action.sa_handler = RemoveFilesAndEnd;
    // The handler is not itself interrupted by another of the signals.
    action.sa_mask = InterruptSignalSet();
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kInterruptSignals) {
        struct sigaction current {};
        if (::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

TInterruptRemoval::TInterruptRemoval(const std::string& fileName) {
    if (fileName.empty() || fileName.size() >= PATH_MAX || fileName.find('\0') != std::string::npos)
        return;
    for (std::size_t i = 0; i < removalSlots.size(); ++i) {
        TRemovalSlot& slot = removalSlots[i];
        int expected = kFree;
        if (!slot.State.compare_exchange_strong(expected, kFilling, std::memory_order_acquire))
            continue;
        std::memcpy(slot.Name.data(), fileName.c_str(), fileName.size() + 1);
        slot.State.store(kArmed, std::memory_order_release);
        slot_ = static_cast<int>(i);
        return;
    }
}

TInterruptRemoval::~TInterruptRemoval() {
    if (slot_ >= 0)
        removalSlots[static_cast<std::size_t>(slot_)].State.store(kFree, std::memory_order_release);
}

struct TInterruptsHeld::TSaved {
    sigset_t Mask;
};

TInterruptsHeld::TInterruptsHeld() : saved_(std::make_unique<TSaved>()) {
    const sigset_t signals = InterruptSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &signals, &saved_->Mask);
}

TInterruptsHeld::~TInterruptsHeld() {
    ::pthread_sigmask(SIG_SETMASK, &saved_->Mask, nullptr);
}
