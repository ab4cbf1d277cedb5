#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "os/StandardInput.h"

std::unique_ptr<THandleStream> StandardInputStream() {
    // The C runtime's descriptor would translate CR LF if it were read; the
    // stream reads the handle itself, which carries the int of the handle
    // interface (see Streams_windows.cpp).
    ::_setmode(::_fileno(stdin), _O_BINARY);
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    const int handle = input == nullptr || input == INVALID_HANDLE_VALUE
                           ? -1
                           : static_cast<int>(::HandleToLong(input));
    return std::make_unique<THandleStream>(handle, kStandardInputSource);
}
