#include <windows.h>

#include "os/FileSystem.h"
#include "os/StagedFile.h"
#include "os/WideName.h"
#include "os/WindowsHandle.h"
#include "runtime/Exception.h"

// Links are not followed on Windows: making one needs a privilege that the
// users of this program do not have, and MoveFileExW replaces a link itself.

namespace {

constexpr int kMostNameAttempts = 16;  // each a fresh 64-bit number

}  // namespace

TStagedFile::TStagedFile(const std::string& destination)
    : destination_(destination), target_(destination) {
    const DWORD attributes = ::GetFileAttributesW(WideName(target_).c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        writeName_ = destination;  // the create fails as it always did
        return;
    }
    // A file the user protected is refused as a plain create refuses it.
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        FailToCreate(ERROR_ACCESS_DENIED);

    const TInterruptsHeld held;
    for (int attempt = 0; attempt < kMostNameAttempts; ++attempt) {
        const std::string name = StagingName(target_);
        const TUniqueHandle file(::CreateFileW(WideName(name).c_str(), GENERIC_WRITE, 0, nullptr,
                                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.Valid()) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            FailToCreate(static_cast<int>(error));
        }
        Staged(name);
        return;
    }
    FailToCreate(ERROR_FILE_EXISTS);
}

TStagedFile::~TStagedFile() {
    if (pending_)
        ::DeleteFileW(WideName(writeName_).c_str());
    removal_.reset();
}

void TStagedFile::Commit() {
    if (!pending_)
        return;
    {
        const TUniqueHandle file(::CreateFileW(WideName(writeName_).c_str(), GENERIC_WRITE, 0,
                                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                               nullptr));
        if (!file.Valid())
            FailToReplace(static_cast<int>(::GetLastError()));
        if (!::FlushFileBuffers(file.Get()))
            FailToReplace(static_cast<int>(::GetLastError()));
    }
    // Write-through: the call returns only when the move is on the disk.
    if (!::MoveFileExW(WideName(writeName_).c_str(), WideName(target_).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        FailToReplace(static_cast<int>(::GetLastError()));
    pending_ = false;
    removal_.reset();
}
