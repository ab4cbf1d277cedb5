// The parts of the registry accessor that are the same on every platform.
#include "store/Registry.h"

[[noreturn]] void InvalidDataType(const std::string& name) {
    throw ERegistryException("Invalid data type for '" + name + "'");
}

[[noreturn]] void GetDataFailed(const std::string& name) {
    throw ERegistryException("Failed to get data for '" + name + "'");
}

[[noreturn]] void SetDataFailed(const std::string& name) {
    throw ERegistryException("Failed to set data for '" + name + "'");
}

// With Software open, key Rondel gives Software\Rondel, while \Rondel starts from the root and
// gives Rondel; an empty key means the open key itself.
std::string TRegistry::JoinedPath(const std::string& key) const {
    std::string path;
    if (!key.empty() && key.front() == '\\') {
        path = key.substr(1);
    } else if (keyOpen_ && !currentPath_.empty()) {
        path = key.empty() ? currentPath_ : currentPath_ + "\\" + key;
    } else {
        path = key;
    }
    // Drops one trailing separator. A lone backslash has already become the empty path, so the
    // test for empty must come before back().
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    return path;
}
