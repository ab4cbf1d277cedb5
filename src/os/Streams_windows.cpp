#include <windows.h>

#include <limits>

#include "os/CodePage.h"
#include "os/FileSystem.h"
#include "runtime/Exception.h"
#include "runtime/Streams.h"

// Handle streams carry a Windows file handle in the int of the interface:
// kernel handles always fit in 32 bits (HandleToLong and LongToHandle are the
// system's own conversions), and INVALID_HANDLE_VALUE becomes -1.

namespace {

HANDLE WinHandle(int handle) {
    return ::LongToHandle(handle);
}

int IntHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? -1 : static_cast<int>(::HandleToLong(handle));
}

std::wstring WideName(const std::string& name) {
    const std::u16string wide = SystemToWide(name);
    return std::wstring(wide.begin(), wide.end());
}

DWORD DesiredAccess(TFileAccess access) {
    switch (access) {
        case TFileAccess::faRead:
            return GENERIC_READ;
        case TFileAccess::faWrite:
            return GENERIC_WRITE;
        case TFileAccess::faReadWrite:
            return GENERIC_READ | GENERIC_WRITE;
    }
    return GENERIC_READ;
}

// What other openers of the file may do while this handle is open.
DWORD ShareMode(TFileShare share) {
    switch (share) {
        case TFileShare::fsNone:
            return 0;
        case TFileShare::fsRead:
            return FILE_SHARE_READ;
        case TFileShare::fsWrite:
            return FILE_SHARE_WRITE;
        case TFileShare::fsReadWrite:
            return FILE_SHARE_READ | FILE_SHARE_WRITE;
    }
    return 0;
}

TFileOpenResult Opened(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE)
        return {-1, static_cast<int>(::GetLastError())};
    return {IntHandle(handle), 0};
}

}  // namespace

// A directory cannot be opened this way (that needs backup semantics), so
// only files are ever streamed.
TFileOpenResult FileOpenHandle(const std::string& fileName, TFileAccess access, TFileShare share) {
    return Opened(::CreateFileW(WideName(fileName).c_str(), DesiredAccess(access), ShareMode(share),
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A created file is the creator's alone until it is closed.
TFileOpenResult FileCreateHandle(const std::string& fileName) {
    return Opened(::CreateFileW(WideName(fileName).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

void FileCloseHandle(int handle) {
    if (handle != -1)
        ::CloseHandle(WinHandle(handle));
}

int InvalidArgumentError() {
    return ERROR_INVALID_PARAMETER;
}

std::int32_t THandleStream::Read(void* buffer, std::int32_t count) {
    if (count <= 0)
        return 0;
    auto* bytes = static_cast<char*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
        DWORD got = 0;
        if (!::ReadFile(WinHandle(handle_), bytes + done, static_cast<DWORD>(count - done), &got,
                        nullptr) ||
            got == 0)
            break;
        done += static_cast<std::int32_t>(got);
    }
    return done;
}

std::int32_t THandleStream::Write(const void* buffer, std::int32_t count) {
    if (count <= 0)
        return 0;
    const auto* bytes = static_cast<const char*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
        DWORD put = 0;
        if (!::WriteFile(WinHandle(handle_), bytes + done, static_cast<DWORD>(count - done), &put,
                         nullptr) ||
            put == 0)
            break;
        done += static_cast<std::int32_t>(put);
    }
    return done;
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    DWORD method = FILE_BEGIN;
    if (origin == TSeekOrigin::soCurrent)
        method = FILE_CURRENT;
    if (origin == TSeekOrigin::soEnd)
        method = FILE_END;
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER moved{};
    if (!::SetFilePointerEx(WinHandle(handle_), distance, &moved, method))
        return -1;
    return moved.QuadPart;
}

void THandleStream::SetSize(std::int64_t newSize) {
    if (newSize < 0)
        throw EStreamError(SystemErrorMessage(ERROR_INVALID_PARAMETER));
    const std::int64_t position = Position();
    // The end of the file is set at the position; the stream stands at the
    // new end afterwards.
    if (Seek(newSize, TSeekOrigin::soBeginning) < 0 || !::SetEndOfFile(WinHandle(handle_))) {
        const int error = static_cast<int>(::GetLastError());
        Seek(position, TSeekOrigin::soBeginning);
        throw EStreamError(SystemErrorMessage(error));
    }
}
