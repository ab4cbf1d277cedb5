#include <windows.h>

#include <array>
#include <limits>

#include "os/FileSystem.h"
#include "os/WideName.h"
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

// The desired access of each TFileAccess, in the order of its values.
constexpr std::array<DWORD, 3> kDesiredAccess{GENERIC_READ, GENERIC_WRITE,
                                              GENERIC_READ | GENERIC_WRITE};

// What other openers of the file may do while this handle is open, for each
// TFileShare in the order of its values.
constexpr std::array<DWORD, 4> kShareMode{0, FILE_SHARE_READ, FILE_SHARE_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE};

DWORD DesiredAccess(TFileAccess access) {
    return kDesiredAccess.at(static_cast<std::size_t>(access));
}

DWORD ShareMode(TFileShare share) {
    return kShareMode.at(static_cast<std::size_t>(share));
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

// A created file is the creator's alone to read and write until it is
// closed. Only its removal is shared: an output written under a temporary
// name must be removable by the interrupt handler while it is being written
// (as a Linux file always is).
TFileOpenResult FileCreateHandle(const std::string& fileName) {
    return Opened(::CreateFileW(WideName(fileName).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
}

void FileCloseHandle(int handle) {
    if (handle != -1)
        ::CloseHandle(WinHandle(handle));
}

int InvalidArgumentError() {
    return ERROR_INVALID_PARAMETER;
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
