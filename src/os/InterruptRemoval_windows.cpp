#include <windows.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "os/CodePage.h"
#include "os/InterruptRemoval.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t));

namespace {

// One registered name. Filling takes a free slot for one registration; only
// an armed slot's name is complete.
enum TSlotState : int { kFree, kFilling, kArmed };

struct TRemovalSlot {
    std::atomic<int> State{kFree};
    std::array<wchar_t, 32768> Name{};  // the longest name the system takes
};

constexpr std::size_t kSlotCount = 8;
std::array<TRemovalSlot, kSlotCount> removalSlots;

// Held by TInterruptsHeld and by the handler: the handler runs on a thread of
// its own and waits until a file being created is also registered.
SRWLOCK interruptLock = SRWLOCK_INIT;

// Ctrl+C, Ctrl+Break, the console closing, the user logging off, the system
// shutting down: each ends the process once the handler returns FALSE. The
// conversion may hold the file open; it was opened with delete sharing, so
// the removal takes effect when the ending process closes it.
BOOL WINAPI RemoveFilesAndEnd(DWORD /*controlType*/) {
    ::AcquireSRWLockExclusive(&interruptLock);
    for (TRemovalSlot& slot : removalSlots) {
        if (slot.State.load(std::memory_order_acquire) == kArmed)
            ::DeleteFileW(slot.Name.data());
    }
    ::ReleaseSRWLockExclusive(&interruptLock);
    return FALSE;
}

}  // namespace

void InstallInterruptRemoval() {
    ::SetConsoleCtrlHandler(RemoveFilesAndEnd, TRUE);
}

TInterruptRemoval::TInterruptRemoval(const std::string& fileName) {
    const std::u16string wide = SystemToWide(fileName);
    if (wide.empty() || wide.size() >= removalSlots[0].Name.size() ||
        wide.find(u'\0') != std::u16string::npos)
        return;
    for (std::size_t i = 0; i < removalSlots.size(); ++i) {
        TRemovalSlot& slot = removalSlots[i];
        int expected = kFree;
        if (!slot.State.compare_exchange_strong(expected, kFilling, std::memory_order_acquire))
            continue;
        std::memcpy(slot.Name.data(), wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
        slot.State.store(kArmed, std::memory_order_release);
        slot_ = static_cast<int>(i);
        return;
    }
}

TInterruptRemoval::~TInterruptRemoval() {
    if (slot_ >= 0)
        removalSlots[static_cast<std::size_t>(slot_)].State.store(kFree, std::memory_order_release);
}

struct TInterruptsHeld::TSaved {};

TInterruptsHeld::TInterruptsHeld() : saved_(std::make_unique<TSaved>()) {
    ::AcquireSRWLockExclusive(&interruptLock);
}

TInterruptsHeld::~TInterruptsHeld() {
    ::ReleaseSRWLockExclusive(&interruptLock);
}
