// The file-name routines that are the same on every platform: they differ
// only in the delimiters, which each platform's unit defines.
#include "os/FileSystem.h"

std::string AddTrailingBackslash(const std::string& path) {
    if (path.empty() || path.back() == kPathDelimiter)
        return path;
    return path + kPathDelimiter;
}

std::string GetMyDocumentsPath() {
    return AddTrailingBackslash(DocumentsFolder());
}
