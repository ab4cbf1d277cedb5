// Types shared by the audio units. The framework's own vocabulary lives
// beside its classes; this header only keeps the fixed-width names together.
#pragma once

#include <cstdint>

using TAuSize = std::int64_t;  // byte positions, byte sizes, sample counts; -1 = unknown
using TAuSampleNum = std::int64_t;
