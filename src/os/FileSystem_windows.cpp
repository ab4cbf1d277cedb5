#include <shlobj.h>
#include <windows.h>

#include <array>
#include <memory>

#include "os/FileSystem.h"
#include "os/WideName.h"
#include "os/WindowsHandle.h"
#include "runtime/Exception.h"

const std::string_view kPathDelimiters = "\\/:";
const std::string_view kDirectorySeparators = "\\/";
const char kPathDelimiter = '\\';

namespace {

// Attributes of the named file, or nothing when it does not exist.
bool Attributes(const std::string& name, DWORD& attributes) {
    if (name.empty())
        return false;
    attributes = ::GetFileAttributesW(WideName(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES;
}

struct TItemListFree {
    void operator()(ITEMIDLIST* list) const { ::CoTaskMemFree(list); }
};

}  // namespace

bool FileExists(const std::string& name) {
    DWORD attributes = 0;
    return Attributes(name, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& name) {
    DWORD attributes = 0;
    return Attributes(name, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string ExecutableFileName() {
    // A long path can exceed MAX_PATH; grow until the name fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size())
            return SystemName(std::wstring_view(buffer.data(), length));
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

// The shell's personal documents folder (special folder 5). A console
// program has no window to pass as the owner.
std::string DocumentsFolder() {
    constexpr int kPersonalFolder = 5;  // CSIDL_PERSONAL
    ITEMIDLIST* rawList = nullptr;
    if (FAILED(::SHGetSpecialFolderLocation(nullptr, kPersonalFolder, &rawList)) || !rawList)
        return {};
    const std::unique_ptr<ITEMIDLIST, TItemListFree> list(rawList);
    std::array<wchar_t, MAX_PATH> path{};
    if (!::SHGetPathFromIDListW(list.get(), path.data()))
        return {};
    path.back() = L'\0';
    std::string folder = SystemName(std::wstring_view(path.data()));
    // Keep a drive root ("C:\") whole; drop the delimiter of any other folder.
    while (folder.size() > 3 && kDirectorySeparators.find(folder.back()) != std::string::npos)
        folder.pop_back();
    return folder;
}

// The system's text for the error, without the line end and the full stop
// that the system puts after it (the callers put their own punctuation).
std::string SystemErrorMessage(int errorCode) {
    wchar_t* rawText = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(errorCode), 0, reinterpret_cast<wchar_t*>(&rawText), 0,
        nullptr);
    const std::unique_ptr<wchar_t, decltype(&::LocalFree)> text(rawText, &::LocalFree);
    if (length == 0 || !text)
        return "System error " + std::to_string(errorCode);
    std::wstring_view message(text.get(), length);
    while (!message.empty() && (message.back() <= L' ' || message.back() == L'.'))
        message.remove_suffix(1);
    return SystemName(message);
}

int LastSystemError() {
    return static_cast<int>(::GetLastError());
}

namespace {

// The identity of the file the name leads to; false when it cannot be opened.
// No access is asked for, only attributes, and every sharing is allowed, so
// a file that another process holds open is still identified.
bool FileIdentity(const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
    const TUniqueHandle file(::CreateFileW(
        WideName(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.Valid() && ::GetFileInformationByHandle(file.Get(), &info);
}

}  // namespace

TLinkTarget FollowLinks(const std::string& name) {
    TLinkTarget target;
    target.Followed = true;
    target.Name = name;
    const DWORD attributes = ::GetFileAttributesW(WideName(name).c_str());
    target.Exists = attributes != INVALID_FILE_ATTRIBUTES;
    target.Regular = target.Exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return target;
}

bool IsSharedStickyFolder(const std::string& /*folder*/) {
    return false;
}

bool SameExistingFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return !a.empty() && !b.empty() && FileIdentity(a, first) && FileIdentity(b, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

std::int64_t FileSizeOfNamedFile(const std::string& name) {
    const TUniqueHandle file(::CreateFileW(WideName(name).c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid())
        throw EFOpenError(name, SystemErrorMessage(LastSystemError()));
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size))
        throw EFOpenError(name, SystemErrorMessage(LastSystemError()));
    return static_cast<std::int64_t>(size.QuadPart);
}
