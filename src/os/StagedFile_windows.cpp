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

// The longest path the file functions take without the long-path prefix.
constexpr std::size_t kLongestPath = MAX_PATH - 1;

// A staging name whose path stays within the limit when the target's does:
// the target's name is left out of it when it would push the path over.
std::string FittingStagingName(const std::string& target) {
    const std::string name = StagingName(target);
    if (SystemToWide(name).size() <= kLongestPath || SystemToWide(target).size() > kLongestPath)
        return name;
    return StagingName(target, false);
}

}  // namespace

// Nothing beyond the names: the file is written and moved by name. It is
// not held open between the writers: the MP3 output and the VBR header
// writer share nothing but its removal, so a handle held here would lock
// them out. Without a hold a later run cannot tell a live run's file from
// a leftover, and leaves both.
struct TStagedFile::TPlatform {};

TStagedFile::TStagedFile(const std::string& destination)
    : destination_(destination), target_(destination), platform_(std::make_unique<TPlatform>()) {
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
        const std::string name = FittingStagingName(target_);
        // Made before the file, so that its removal needs no memory.
        const std::wstring wide = WideName(name);
        const DWORD error = CreateNewFile(wide);
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            continue;
        if (error != 0)
            FailToCreate(static_cast<int>(error));
        try {
            Staged(name);
        } catch (...) {
            // Out of memory before the file was anyone's to remove: it goes here.
            ::DeleteFileW(wide.c_str());
            throw;
        }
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
