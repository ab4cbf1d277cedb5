/*
 * Wraps the Win32 standard input handle in a stream, and compares files by volume serial number
 * and file index, so that two names of one file match.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "os/StandardInput.h"
#include "os/WideName.h"
#include "os/WindowsHandle.h"

std::unique_ptr<THandleStream> StandardInputStream() {
    // The C runtime's descriptor would translate CR LF if it were read; the
    // stream reads the handle itself, which carries the int of the handle
    // interface (see Streams_windows.cpp).
    ::_setmode(::_fileno(stdin), _O_BINARY);
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    // A process without standard input may get a null handle, which would turn into 0; both
    // failures are passed on as -1.
    const int handle = input == nullptr || input == INVALID_HANDLE_VALUE
                           ? -1
                           : static_cast<int>(::HandleToLong(input));
    return std::make_unique<THandleStream>(handle);
}

bool SameFileAsStandardInput(const std::string& name) {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    BY_HANDLE_FILE_INFORMATION reading{};
    // A pipe or a console is no disk file and has no name to compare, so it ends here.
    if (name.empty() || input == nullptr || input == INVALID_HANDLE_VALUE ||
        ::GetFileType(input) != FILE_TYPE_DISK || !::GetFileInformationByHandle(input, &reading))
        return false;
    // Access 0 is enough to query the file's identity and asks for no read right; the full sharing
    // mode tolerates other open handles, and the backup flag lets a folder open too.
    const TUniqueHandle named(::CreateFileW(
        WideName(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION other{};
    return named.Valid() && ::GetFileInformationByHandle(named.Get(), &other) &&
           reading.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           reading.nFileIndexHigh == other.nFileIndexHigh &&
           reading.nFileIndexLow == other.nFileIndexLow;
}
