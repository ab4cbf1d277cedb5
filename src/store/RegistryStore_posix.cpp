#include "store/RegistryStore.h"

#include <cstdlib>
#include <optional>

#include "os/AtomicFile.h"
#include "os/FileSystem.h"

namespace {

constexpr std::string_view kStoreFolder = "tamrak-rondel";
constexpr std::string_view kStoreFile = "user.reg";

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
        return ReadWholeFileIfExists(fileName);
    } catch (const EFileStepError& error) {
        throw ERegistryException("Registry file \"" + fileName +
                                 "\" cannot be read: " + SystemErrorMessage(error.ErrorCode()));
    }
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
        TRegHive after = before;
        change(after);
        if (after == before)
            return after;

        TReplacementFile replacement(fileName_);
        replacement.WriteAll(FormatRegFile(after));
        replacement.Commit(FileModeOr(fileName_, kPrivateFileMode));
        SyncFolder(folder.empty() ? std::string(".") : folder);
        return after;
    } catch (const EFileStepError& error) {
        ThrowWriteError(error);
    }
}
