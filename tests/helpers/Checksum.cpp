/*
 * Mixes each byte in by exclusive-or and then multiplies, wrapping at 64 bits; the order matters,
 * and leading zeros keep the text at sixteen digits.
 */
#include "helpers/Checksum.h"

#include <cstdint>
#include <cstdio>

std::string Checksum(const Bytes& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const std::uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    char text[17] = {};
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}
