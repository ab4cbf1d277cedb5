/*
 * Builds and recognises the names of temporary files, and keeps the parts of TStagedFile that call
 * no platform function themselves. StagingName and IsStagingNameOf must agree on one layout, since
 * the POSIX clean-up may delete a file whose name the second accepts. The platform constructors
 * create the file, then have Staged record it, which sets the state that Commit and the destructor
 * act on.
 */
#include "os/StagedFile.h"

#include <array>

#include "os/FileSystem.h"
#include "os/TemporaryFile.h"
#include "runtime/Exception.h"

namespace {

// Every file system takes names of 255 units; the random part and the dots
// take 23. A longer name is left out rather than cut, which could split a
// character.
constexpr std::size_t kLongestKeptName = 200;
constexpr std::size_t kRandomDigits = 16;
constexpr std::string_view kDigits = "0123456789abcdef";
constexpr std::string_view kStagingSuffix = ".part";

std::string KeptPart(const std::string& name) {
    return name.size() <= kLongestKeptName ? name + "." : std::string();
}

bool IsRandomPart(std::string_view text) {
    return text.size() == kRandomDigits && text.find_first_not_of(kDigits) == text.npos;
}

}  // namespace

std::string StagingName(const std::string& target, bool keepName) {
    // Windows also takes "/" between folders.
    const std::size_t folderEnd = target.find_last_of(std::string(kPathDelimiters) + "/");
    // For "out/a.mp3" the folder is "out/" and the name "a.mp3"; without a delimiter the folder is
    // empty and the name is the whole target.
    const std::size_t nameStart = folderEnd == std::string::npos ? 0 : folderEnd + 1;
    const std::string folder = target.substr(0, nameStart);
    const std::string name = target.substr(nameStart);

    return folder + "." + (keepName ? KeptPart(name) : std::string()) + RandomNamePart() +
           std::string(kStagingSuffix);
}

bool IsStagingNameOf(const std::string& name, const std::string& targetName) {
    // The bare dot matches names made without the target's name, so such a file counts as a
    // staging name of every target.
    for (const std::string& head : {"." + KeptPart(targetName), std::string(".")}) {
        // For "a.mp3" the first head is ".a.mp3.", so only 7 + 16 + 5 = 28 characters fit. The
        // exact size also keeps the substr below within the name.
        if (name.size() == head.size() + kRandomDigits + kStagingSuffix.size() &&
            name.compare(0, head.size(), head) == 0 && name.ends_with(kStagingSuffix) &&
            IsRandomPart(std::string_view(name).substr(head.size(), kRandomDigits)))
            return true;
    }
    return false;
}

void TStagedFile::FailToCreate(int errorCode) const {
    FailToCreate(SystemErrorMessage(errorCode));
}

void TStagedFile::FailToCreate(const std::string& reason) const {
    throw Exception("Cannot create \"" + destination_ + "\": " + reason);
}

void TStagedFile::FailToReplace(int errorCode) const {
    FailToReplace(SystemErrorMessage(errorCode));
}

void TStagedFile::FailToReplace(const std::string& reason) const {
    throw Exception("Cannot replace \"" + destination_ + "\": " + reason);
}

void TStagedFile::Staged(const std::string& name, const std::string& removalName) {
    writeName_ = name;
    pending_ = true;
    // This may throw while the constructor still runs, when no destructor follows, so the callers
    // catch it and delete the file.
    removal_ = std::make_unique<TInterruptRemoval>(removalName.empty() ? name : removalName);
}
