#include <windows.h>

#include "os/CodePage.h"
#include "os/FileSystem.h"
#include "os/StagedFile.h"
#include "os/WindowsHandle.h"
#include "runtime/Exception.h"

// Links are not followed on Windows: making one needs a privilege that the
// users of this program do not have, and MoveFileExW replaces a link itself.

namespace {

constexpr int kMostNameAttempts = 16;  // each a fresh 64-bit number

std::wstring WideName(const std::string& name) {
    const std::u16string wide = SystemToWide(name);
    return std::wstring(wide.begin(), wide.end());
}

std::string SystemName(const wchar_t* wide) {
    return WideToSystem(std::u16string_view(reinterpret_cast<const char16_t*>(wide)));
}

// A handle with delete access only, which every other opener of the file
// may share: the MP3 output opens the file for writing beside it, and the
// interrupt removal deletes it. A run clearing leftovers opens the file
// sharing nothing, which fails while this handle is open.
TUniqueHandle HoldNewFile(const std::string& name) {
    return TUniqueHandle(::CreateFileW(WideName(name).c_str(), DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

struct TFindCloser {
    void operator()(HANDLE find) const noexcept { ::FindClose(find); }
};

// Removes the temporary files of earlier runs for the target that no live
// run holds open: what a run ended by TerminateProcess or a power cut left.
// The open shares nothing, so it fails while a run holds its file; the
// file goes when the handle closes.
void RemoveLeftovers(const std::string& target) {
    const std::size_t folderEnd = target.find_last_of(std::string(kPathDelimiters) + "/");
    const std::string folder =
        folderEnd == std::string::npos ? std::string() : target.substr(0, folderEnd + 1);
    const std::string targetName = target.substr(folder.size());
    WIN32_FIND_DATAW found{};
    const HANDLE first = ::FindFirstFileW(WideName(folder + "*.part").c_str(), &found);
    if (first == INVALID_HANDLE_VALUE)
        return;
    const std::unique_ptr<void, TFindCloser> find(first);
    do {
        const std::string name = SystemName(found.cFileName);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            !IsStagingNameOf(name, targetName))
            continue;
        const TUniqueHandle leftover(::CreateFileW(WideName(folder + name).c_str(), DELETE, 0,
                                                   nullptr, OPEN_EXISTING,
                                                   FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    } while (::FindNextFileW(find.get(), &found));
}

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

struct TStagedFile::TPlatform {
    TUniqueHandle Held;  // the temporary file, while it is pending
};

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

    RemoveLeftovers(target_);
    const TInterruptsHeld held;
    for (int attempt = 0; attempt < kMostNameAttempts; ++attempt) {
        const std::string name = FittingStagingName(target_);
        TUniqueHandle file = HoldNewFile(name);
        if (!file.Valid()) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            FailToCreate(static_cast<int>(error));
        }
        platform_->Held = std::move(file);
        Staged(name);
        return;
    }
    FailToCreate(ERROR_FILE_EXISTS);
}

TStagedFile::~TStagedFile() {
    if (pending_)
        ::DeleteFileW(WideName(writeName_).c_str());
    // The deletion takes effect when the last handle closes.
    platform_->Held.Reset();
    removal_.reset();
}

void TStagedFile::Commit() {
    if (!pending_)
        return;
    {
        const TUniqueHandle file(::CreateFileW(WideName(writeName_).c_str(), GENERIC_WRITE,
                                               FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.Valid())
            FailToReplace(static_cast<int>(::GetLastError()));
        if (!::FlushFileBuffers(file.Get()))
            FailToReplace(static_cast<int>(::GetLastError()));
    }
    // The move opens the file itself; a run clearing leftovers in the moment
    // between makes the move fail, and the output stays as it was.
    platform_->Held.Reset();
    // Write-through: the call returns only when the move is on the disk.
    if (!::MoveFileExW(WideName(writeName_).c_str(), WideName(target_).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        FailToReplace(static_cast<int>(::GetLastError()));
    pending_ = false;
    removal_.reset();
}
