#include <windows.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "os/CodePage.h"
#include "os/InterruptRemoval.h"
#include "os/RemovalSlots.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t));

namespace {

TRemovalSlots<wchar_t, 32768> removalSlots;  // the longest name the system takes

// Held by TInterruptsHeld and by the handler: the handler runs on a thread of
// its own and waits until a file being created is also registered.
SRWLOCK interruptLock = SRWLOCK_INIT;

// Ctrl+C, Ctrl+Break, the console closing, the user logging off, the system
// shutting down: each ends the process. The conversion may hold the file
// open; it was opened with delete sharing, so the removal takes effect when
// the ending process closes it.
//
// The handler ends the process itself, as the system's own handler does and
// with its status, STATUS_CONTROL_C_EXIT: the lock stays held to the end, so
// no file is created after the removal, and the run never ends with 0 as if
// it had succeeded (a host whose own handler ends the process with 0 would
// make it look so; wine's does).
BOOL WINAPI RemoveFilesAndEnd(DWORD /*controlType*/) {
    ::AcquireSRWLockExclusive(&interruptLock);
    removalSlots.ForEachArmed([](const wchar_t* name) { ::DeleteFileW(name); });
    ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void InstallInterruptRemoval() {
    ::SetConsoleCtrlHandler(RemoveFilesAndEnd, TRUE);
}

TInterruptRemoval::TInterruptRemoval(const std::string& fileName) {
    const std::u16string wide = SystemToWide(fileName);
    slot_ = removalSlots.Arm(std::u16string_view(wide));
}

TInterruptRemoval::~TInterruptRemoval() {
    removalSlots.Free(slot_);
}

struct TInterruptsHeld::TSaved {};

TInterruptsHeld::TInterruptsHeld() : saved_(std::make_unique<TSaved>()) {
    ::AcquireSRWLockExclusive(&interruptLock);
}

TInterruptsHeld::~TInterruptsHeld() {
    ::ReleaseSRWLockExclusive(&interruptLock);
}
