// What the fuzz targets of the inputs share: a read cycle to the end.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "audio/AuClasses.h"

// Reads until the input reports the end of its data in requests of changing
// sizes, checking that no delivery is larger than asked for.
inline void ReadToEnd(TAuInput& input, std::uint32_t firstRequest) {
    std::array<std::uint8_t, 8192> chunk{};
    std::uint32_t request = firstRequest;
    for (;;) {
        bool endOfInput = false;
        const std::uint32_t got = input.GatherData(chunk.data(), request, endOfInput);
        if (got > request)
            __builtin_trap();
        if (endOfInput)
            return;
        request = request % static_cast<std::uint32_t>(chunk.size()) + 1 + request / 3;
        request = std::min<std::uint32_t>(request, static_cast<std::uint32_t>(chunk.size()));
    }
}
