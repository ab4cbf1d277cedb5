#include <windows.h>

#include "os/FileSystem.h"
#include "os/TemporaryFile.h"
#include "os/WideName.h"
#include "os/WindowsHandle.h"

namespace {

constexpr int kMostNameAttempts = 16;  // each a fresh 64-bit number

}  // namespace

// The user's temporary folder is the user's own; CREATE_NEW fails on any
// existing name.
TTemporaryFile::TTemporaryFile(std::string_view prefix, std::string_view suffix) {
    const std::string folder = TemporaryFolder();
    if (folder.empty())
        FailToCreate("%TEMP%", ERROR_PATH_NOT_FOUND);
    // An interrupt between the create and the registration waits for both.
    const TInterruptsHeld held;
    for (int attempt = 0; attempt < kMostNameAttempts; ++attempt) {
        const std::string name =
            folder + std::string(prefix) + "-" + RandomNamePart() + std::string(suffix);
        // Made before the file, so that its removal needs no memory.
        const std::wstring wide = WideName(name);
        const DWORD error = CreateNewFile(wide);
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            continue;
        if (error != 0)
            FailToCreate(folder, static_cast<int>(error));
        try {
            Own(name);
        } catch (...) {
            ::DeleteFileW(wide.c_str());
            throw;
        }
        return;
    }
    FailToCreate(folder, ERROR_FILE_EXISTS);
}

TTemporaryFile::~TTemporaryFile() {
    ::DeleteFileW(WideName(name_).c_str());
    removal_.reset();
}
