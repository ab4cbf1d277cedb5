// How many processors this process may run on.
#pragma once

#include <cstdint>

// The processors the process is allowed to use (its affinity mask where the
// system has one, else every online processor); at least 1.
std::uint32_t AvailableProcessorCount();
