#include "os/StagedFile.h"

#include <array>
#include <random>

#include "os/FileSystem.h"
#include "runtime/Exception.h"

std::string StagingName(const std::string& target) {
    // Every file system takes names of 255 units; the random part and the
    // dots take 23. A longer name is left out rather than cut, which could
    // split a character.
    constexpr std::size_t kLongestKeptName = 200;
    // Windows also takes "/" between folders.
    const std::size_t folderEnd = target.find_last_of(std::string(kPathDelimiters) + "/");
    const std::size_t nameStart = folderEnd == std::string::npos ? 0 : folderEnd + 1;
    const std::string folder = target.substr(0, nameStart);
    const std::string name = target.substr(nameStart);

    std::random_device randomness;
    const std::uint64_t number = (std::uint64_t{randomness()} << 32) ^ std::uint64_t{randomness()};
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string digits(16, '0');
    for (std::size_t i = 0; i < digits.size(); ++i)
        digits[i] = kDigits[(number >> (60 - 4 * i)) & 0x0F];

    const std::string kept = name.size() <= kLongestKeptName ? name + "." : std::string();
    return folder + "." + kept + digits + ".part";
}

void TStagedFile::FailToCreate(int errorCode) const {
    throw Exception("Cannot create \"" + destination_ + "\": " + SystemErrorMessage(errorCode));
}

void TStagedFile::FailToReplace(int errorCode) const {
    throw Exception("Cannot replace \"" + destination_ + "\": " + SystemErrorMessage(errorCode));
}

void TStagedFile::Staged(const std::string& name) {
    writeName_ = name;
    pending_ = true;
    removal_ = std::make_unique<TInterruptRemoval>(name);
}
