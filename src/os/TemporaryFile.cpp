/*
 * Holds the steps both platforms' constructors share: drawing a random name part, raising the
 * creation error and taking ownership.
 */
#include "os/TemporaryFile.h"

#include <random>

#include "os/FileSystem.h"
#include "runtime/Exception.h"

std::string RandomNamePart() {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::random_device randomness;
    const std::uint64_t number = (std::uint64_t{randomness()} << 32) ^ std::uint64_t{randomness()};
    std::string digits(16, '0');
    // The highest four bits come first: i = 0 shifts by 60, i = 15 by 0, and leading zeros stay.
    for (std::size_t i = 0; i < digits.size(); ++i)
        digits[i] = kDigits[(number >> (60 - 4 * i)) & 0x0F];
    return digits;
}

void TTemporaryFile::FailToCreate(const std::string& folder, int errorCode) const {
    throw Exception("Cannot create a temporary file in \"" + folder +
                    "\": " + SystemErrorMessage(errorCode));
}

void TTemporaryFile::Own(const std::string& name) {
    removal_ = std::make_unique<TInterruptRemoval>(name);
    name_ = name;
}
