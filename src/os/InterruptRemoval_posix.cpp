#include "os/InterruptRemoval.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>

#include "os/RemovalSlots.h"

namespace {

// Every signal whose default action ends the process, besides the real-time
// signals (taken from the running system, see ForEachEndingSignal). SIGKILL
// and SIGSTOP cannot be caught: what they leave behind goes at the next run
// (TStagedFile removes temporary files no live run holds).
constexpr std::array kEndingSignals = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
};

// Raised by the processor for a fault of the thread itself; blocking them
// would not delay them, it would turn them into an immediate end.
constexpr std::array kFaultSignals = {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV};

template <typename Visit>
void ForEachEndingSignal(Visit visit) {
    for (const int signalNumber : kEndingSignals) visit(signalNumber);
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) visit(signalNumber);
}

bool IsFault(int signalNumber) {
    for (const int fault : kFaultSignals) {
        if (fault == signalNumber)
            return true;
    }
    return false;
}

TRemovalSlots<char, PATH_MAX> removalSlots;

// SIGPIPE and SIGXFSZ are also what the kernel sends a process whose write
// went to a closed pipe or past the file-size limit. Then the write itself
// fails (EPIPE, EFBIG) and the program reports that failure as any other:
// a closed standard output does not end a conversion, and an MP3 that fits
// under the limit is written whole. The kernel marks those as sent by the
// process to itself, which the program never does otherwise; the same
// signals sent by anyone else end the run as every other signal.
bool IsOwnWriteFailure(int signalNumber, const siginfo_t* info) {
    return (signalNumber == SIGPIPE || signalNumber == SIGXFSZ) && info != nullptr &&
           info->si_code == SI_USER && info->si_pid == ::getpid();
}

// Runs in the signal context: only async-signal-safe calls, no allocation.
// The default action is restored and the signal raised again, so that the
// process ends as the signal would have ended it (the shell sees the signal).
extern "C" void RemoveFilesAndEnd(int signalNumber, siginfo_t* info, void* /*context*/) {
    if (IsOwnWriteFailure(signalNumber, info))
        return;
    removalSlots.ForEachArmed([](const char* name) { ::unlink(name); });
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    // Blocked while this handler runs; delivered, and fatal, when it returns.
    ::raise(signalNumber);
}

// The signals held back while a file is created and registered.
sigset_t HeldSignalSet() {
    sigset_t signals;
    sigemptyset(&signals);
    ForEachEndingSignal([&](int signalNumber) {
        if (!IsFault(signalNumber))
            sigaddset(&signals, signalNumber);
    });
    return signals;
}

}  // namespace

void InstallInterruptRemoval() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    struct sigaction action {};
    action.sa_sigaction = RemoveFilesAndEnd;
    // The handler is not itself interrupted by another of the signals.
    action.sa_mask = HeldSignalSet();
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    ForEachEndingSignal([&](int signalNumber) {
        // A signal the process was started with ignored stays ignored, and
        // one that already has a handler (a sanitizer's) keeps it.
        struct sigaction current {};
        if (::sigaction(signalNumber, nullptr, &current) != 0 ||
            (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
            return;
        ::sigaction(signalNumber, &action, nullptr);
    });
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
    const sigset_t signals = HeldSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &signals, &saved_->Mask);
}

TInterruptsHeld::~TInterruptsHeld() {
    ::pthread_sigmask(SIG_SETMASK, &saved_->Mask, nullptr);
}
