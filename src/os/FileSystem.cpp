// The file-name routines that are the same on every platform: they differ
// only in the delimiters, which each platform's unit defines.
#include "os/FileSystem.h"

#include <filesystem>
#include <system_error>

std::string ExtractFileExt(const std::string& name) {
    const auto last = name.find_last_of(std::string(kPathDelimiters) + ".");
    if (last == std::string::npos || name[last] != '.')
        return {};
    return name.substr(last);
}

std::string ExtractFilePath(const std::string& name) {
    const auto last = name.find_last_of(kPathDelimiters);
    return last == std::string::npos ? std::string() : name.substr(0, last + 1);
}

std::string AddTrailingBackslash(const std::string& path) {
    if (path.empty() || kDirectorySeparators.find(path.back()) != std::string_view::npos)
        return path;
    return path + kPathDelimiter;
}

std::string GetMyDocumentsPath() {
    return AddTrailingBackslash(DocumentsFolder());
}

// The standard library asks the system the same way on both platforms. A
// folder it cannot name leaves the current folder.
std::string TemporaryFolder() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error)
        return {};
    // The program's names are UTF-8 on both platforms.
    const std::u8string name = folder.u8string();
    return AddTrailingBackslash(std::string(name.begin(), name.end()));
}
