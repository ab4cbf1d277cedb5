#include <windows.h>

#include <algorithm>
#include <array>

#include "os/FileHandle.h"
#include "os/WideName.h"
#include "os/WindowsHandle.h"

// A raw handle is a Windows file handle carried in the int of the interface
// (kernel handles always fit in 32 bits; HandleToLong and LongToHandle are
// the system's conversions). INVALID_HANDLE_VALUE is kNoFileHandle.

namespace {

HANDLE WinHandle(int handle) {
    return ::LongToHandle(handle);
}

int IntHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? kNoFileHandle
                                          : static_cast<int>(::HandleToLong(handle));
}

// Other processes may read and write the file while the tags are handled,
// as with the files the program opens through its streams for reading.
int Open(const std::string& fileName, DWORD access, DWORD disposition) {
    return IntHandle(::CreateFileW(WideName(fileName).c_str(), access,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

int FileOpenReadWrite(const std::string& fileName) {
    return Open(fileName, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
}

int FileOpenReadOnly(const std::string& fileName) {
    return Open(fileName, GENERIC_READ, OPEN_EXISTING);
}

int FileCreate(const std::string& fileName) {
    return Open(fileName, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
}

// A temporary file that the system deletes when its last handle closes and
// keeps in memory as long as it can.
int MemoryFileCreate() {
    std::array<wchar_t, MAX_PATH + 1> folder{};
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0 || length >= folder.size())
        return kNoFileHandle;
    std::array<wchar_t, MAX_PATH + 1> name{};
    if (::GetTempFileNameW(folder.data(), L"rnd", 0, name.data()) == 0)
        return kNoFileHandle;
    const HANDLE handle =
        ::CreateFileW(name.data(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        ::DeleteFileW(name.data());
    return IntHandle(handle);
}

void FileClose(int handle) {
    if (handle != kNoFileHandle)
        ::CloseHandle(WinHandle(handle));
}

// One call moves at most 1 GiB, well inside the 32-bit count of the system.
constexpr std::size_t kMaxTransfer = 1u << 30;

// A pipe whose writer has closed its end fails the read with
// ERROR_BROKEN_PIPE: that is the end of the data, as a read of 0 is on Linux.
std::int64_t FileReadOnce(int handle, std::span<std::uint8_t> buffer) {
    DWORD got = 0;
    if (!::ReadFile(WinHandle(handle), buffer.data(),
                    static_cast<DWORD>(std::min(buffer.size(), kMaxTransfer)), &got, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
            return 0;
        return -1;
    }
    return got;
}

std::int64_t FileWriteOnce(int handle, std::span<const std::uint8_t> bytes) {
    DWORD put = 0;
    if (!::WriteFile(WinHandle(handle), bytes.data(),
                     static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer)), &put, nullptr))
        return -1;
    return put;
}

// The move method of each TFileSeekOrigin, in the order of its values.
constexpr std::array<DWORD, 3> kMoveMethod{FILE_BEGIN, FILE_CURRENT, FILE_END};

std::int64_t FileSeek(int handle, std::int64_t offset, TFileSeekOrigin origin) {
    // Only a disk file has a position; on a pipe or a console the outcome of
    // a move is not defined.
    if (handle == kNoFileHandle || ::GetFileType(WinHandle(handle)) != FILE_TYPE_DISK)
        return -1;
    const DWORD method = kMoveMethod.at(static_cast<std::size_t>(origin));
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER moved{};
    if (!::SetFilePointerEx(WinHandle(handle), distance, &moved, method))
        return -1;
    return moved.QuadPart;
}

std::int64_t FileGetSize(int handle) {
    LARGE_INTEGER size{};
    if (handle == kNoFileHandle || !::GetFileSizeEx(WinHandle(handle), &size))
        return -1;
    return size.QuadPart;
}

// Setting the end of a file allocates the new part at once (files are not
// sparse unless asked to be), so a later store through a mapping cannot
// meet a full disk.
bool FileSetSize(int handle, std::int64_t size) {
    if (handle == kNoFileHandle || size < 0)
        return false;
    const std::int64_t position = FilePosition(handle);
    if (position < 0)
        return false;
    const bool resized = FileSeek(handle, size, TFileSeekOrigin::fsoBeginning) >= 0 &&
                         ::SetEndOfFile(WinHandle(handle)) != 0;
    FileSeek(handle, position, TFileSeekOrigin::fsoBeginning);
    return resized;
}

TFileMapView::TFileMapView(int handle, std::int64_t size) {
    if (!CanMap(handle, size))
        return;
    const auto high = static_cast<DWORD>(static_cast<std::uint64_t>(size) >> 32);
    const auto low = static_cast<DWORD>(static_cast<std::uint64_t>(size) & 0xFFFFFFFFu);
    // The view keeps the mapping object alive; its handle is not needed after.
    const TUniqueHandle mapping(
        ::CreateFileMappingW(WinHandle(handle), nullptr, PAGE_READWRITE, high, low, nullptr));
    if (!mapping.Valid())
        return;
    void* address = ::MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(size));
    if (!address)
        return;
    data_ = static_cast<std::uint8_t*>(address);
    size_ = static_cast<std::size_t>(size);
}

TFileMapView::~TFileMapView() {
    if (data_)
        ::UnmapViewOfFile(data_);
}

bool TFileMapView::Flush() {
    return data_ && ::FlushViewOfFile(data_, size_) != 0;
}
