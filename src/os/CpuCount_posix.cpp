#include "os/CpuCount.h"

#include <sched.h>

#include <thread>

std::uint32_t AvailableProcessorCount() {
    // A process started under taskset or in a container limited to some
    // processors sees them in its affinity mask, not in the online count.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0)
            return static_cast<std::uint32_t>(count);
    }
    const unsigned online = std::thread::hardware_concurrency();
    return online > 0 ? online : 1;
}
