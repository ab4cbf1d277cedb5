#include <windows.h>

#include <bit>
#include <thread>

#include "os/CpuCount.h"

std::uint32_t AvailableProcessorCount() {
    // A process started with an affinity (start /affinity, a job object)
    // may use the processors of its mask only.
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask)) {
        const int count = std::popcount(static_cast<std::uint64_t>(processMask));
        if (count > 0)
            return static_cast<std::uint32_t>(count);
    }
    const unsigned online = std::thread::hardware_concurrency();
    return online > 0 ? online : 1;
}
