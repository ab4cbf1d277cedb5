#include "os/InterruptRemoval.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>

#include "os/RemovalSlots.h"

namespace {

constexpr std::array<int, 3> kInterruptSignals = {SIGINT, SIGTERM, SIGHUP};

TRemovalSlots<char, PATH_MAX> removalSlots;

// Runs in the signal context: only async-signal-safe calls, no allocation.
// The default action is restored and the signal raised again, so that the
// process ends as the signal would have ended it (the shell sees the signal).
extern "C" void RemoveFilesAndEnd(int signalNumber) {
    removalSlots.ForEachArmed([](const char* name) { ::unlink(name); });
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

TInterruptRemoval::TInterruptRemoval(const std::string& fileName)
    : slot_(removalSlots.Arm(std::string_view(fileName))) {}

TInterruptRemoval::~TInterruptRemoval() {
    removalSlots.Free(slot_);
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
