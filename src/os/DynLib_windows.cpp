#include <windows.h>

#include "os/DynLib.h"
#include "os/WideName.h"

void TDynLibCloser::operator()(void* handle) const noexcept {
    if (handle)
        ::FreeLibrary(static_cast<HMODULE>(handle));
}

// A name without a folder is looked for beside the program first and then
// in the system folders; the current folder is never searched, so a library
// planted in the folder of the files being converted is not loaded.
TDynLibHandle LoadDynLib(const std::string& name) {
    if (name.empty())
        return TDynLibHandle();
    return TDynLibHandle(
        ::LoadLibraryExW(WideName(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
}

// Windows would load a second copy only from a file of another name; no
// file is written for that, so the library's users share the one copy.
TDynLibHandle LoadDynLibCopy(const TDynLibHandle&) {
    return TDynLibHandle();
}

void* DynLibSymbol(const TDynLibHandle& library, const char* name) {
    if (!library)
        return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library.get()), name));
}

std::optional<std::string> EnvironmentValue(const char* name) {
    const std::wstring wideName = WideName(name);
    const DWORD needed = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (needed == 0) {
        // Either unset or set to the empty text.
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return std::nullopt;
        return std::string();
    }
    std::wstring value(needed, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), needed);
    if (length == 0 || length >= needed)
        return std::nullopt;
    value.resize(length);
    return SystemName(value);
}
