#include "store/RegistryStore.h"

#include <cstdlib>
#include <optional>

#include "os/AtomicFile.h"
#include "os/FileSystem.h"

namespace {

constexpr std::string_view kStoreFolder = "tamrak-rondel";
constexpr std::string_view kStoreFile = "user.reg";
// A store of this program holds a few dozen values; a file beyond this is
// not one, and reading it whole could exhaust memory.
constexpr std::int64_t kLargestStoreFile = std::int64_t{16} * 1024 * 1024;

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

[[noreturn]] void ThrowWriteError(const EFileStepError& error) {
    throw ERegistryWriteError("Registry file \"" + error.Name() + "\": " + error.Step() + ": " +
                              SystemErrorMessage(error.ErrorCode()));
}

// The file's bytes; nullopt when it does not exist. A file that cannot be
// read is an error, or the next write would replace what it holds.
std::optional<std::string> ReadStoreFile(const std::string& fileName) {
    try {
        return ReadWholeFileIfExists(fileName, kLargestStoreFile);
    } catch (const EFileStepError& error) {
        // A step without an error number says itself what is wrong.
        if (error.ErrorCode() == 0)
            throw ERegistryException("Registry file \"" + fileName + "\" " + error.Step());
        throw ERegistryException("Registry file \"" + fileName +
                                 "\" cannot be read: " + SystemErrorMessage(error.ErrorCode()));
    }
}

// Where a change of the store is written: the file itself, or the file its
// name links to, so that a store kept elsewhere and linked into place (as
// dotfile managers do) is updated in place and the link stays.
struct TStoreTarget {
    std::string FileName;                   // the file to replace
    std::uint32_t Mode = kPrivateFileMode;  // the permission bits the new file gets
};

// Follows the store's name through its links. A link that leads nowhere or
// to something that is not a regular file is an error naming it: writing
// there would replace a device or a folder, or create a file the user never
// asked for. It is raised as a broken store, like one that cannot be parsed,
// not as a failed write, which a caller may take for a key it cannot create.
TStoreTarget FindStoreTarget(const std::string& fileName) {
    const TLinkTarget target = FollowLinks(fileName);
    if (!target.Followed)
        throw ERegistryException("Registry file \"" + fileName +
                                 "\": " + SystemErrorMessage(target.Error));
    const bool linked = target.Name != fileName;
    if (!target.Exists) {
        if (linked)
            throw ERegistryException("Registry file \"" + fileName + "\" links to \"" +
                                     target.Name + "\", which does not exist");
        return {target.Name, kPrivateFileMode};
    }
    if (!target.Regular) {
        if (linked)
            throw ERegistryException("Registry file \"" + fileName + "\" links to \"" +
                                     target.Name + "\", which is not a regular file");
        throw ERegistryException("Registry file \"" + fileName + "\" is not a regular file");
    }
    return {target.Name, target.PermissionBits};
}

// Where a replacement of the store would be written, when the store is a
// regular file (or a link to one); empty otherwise.
std::string ReplacementTarget(const std::string& fileName) {
    const TLinkTarget target = FollowLinks(fileName);
    return target.Followed && target.Exists && target.Regular ? target.Name : std::string();
}

void MakeStoreFolders(const std::string& folder) {
    try {
        MakeFolders(folder, kPrivateFolderMode);
    } catch (const EFileStepError& error) {
        throw ERegistryWriteError("Registry folder \"" + error.Name() +
                                  "\" cannot be created: " + SystemErrorMessage(error.ErrorCode()));
    }
}

}  // namespace

TRegistryStore::TRegistryStore() : TRegistryStore(DefaultFileName()) {}

TRegistryStore::TRegistryStore(std::string fileName) : fileName_(std::move(fileName)) {}

std::string TRegistryStore::DefaultFileName() {
    std::string configHome = EnvironmentValue("XDG_CONFIG_HOME");
    if (configHome.empty()) {
        const std::string home = EnvironmentValue("HOME");
        if (home.empty())
            return {};
        configHome = home + "/.config";
    }
    return configHome + "/" + std::string(kStoreFolder) + "/" + std::string(kStoreFile);
}

TRegHive TRegistryStore::Read() const {
    if (fileName_.empty())
        return {};
    // A store is mostly only read: an update that SIGKILL ended would leave
    // its temporary file for good if only the next update looked for it.
    if (!leftoversChecked_) {
        leftoversChecked_ = true;
        if (const std::string target = ReplacementTarget(fileName_); !target.empty())
            RemoveLeftoverReplacementsUnlessLocked(fileName_ + ".lock", target);
    }
    const auto content = ReadStoreFile(fileName_);
    return content ? ParseRegFile(*content, fileName_) : TRegHive{};
}

TRegHive TRegistryStore::Update(const std::function<void(TRegHive&)>& change) {
    if (fileName_.empty())
        throw ERegistryWriteError("No registry file: neither XDG_CONFIG_HOME nor HOME is set");
    const std::string folder = ExtractFilePath(fileName_);
    if (!folder.empty())
        MakeStoreFolders(folder);
    try {
        const TExclusiveFileLock lock(fileName_ + ".lock");

        const TRegHive before = Read();
        if (const std::string existing = ReplacementTarget(fileName_); !existing.empty())
            RemoveLeftoverReplacements(existing);
        TRegHive after = before;
        change(after);
        if (after == before)
            return after;

        const TStoreTarget target = FindStoreTarget(fileName_);
        TReplacementFile replacement(target.FileName);
        replacement.WriteAll(FormatRegFile(after));
        replacement.Commit(target.Mode);
        const std::string targetFolder = ExtractFilePath(target.FileName);
        SyncFolder(targetFolder.empty() ? std::string(".") : targetFolder);
        return after;
    } catch (const EFileStepError& error) {
        ThrowWriteError(error);
    }
}
