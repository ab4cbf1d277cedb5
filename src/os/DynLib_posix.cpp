#include "os/DynLib.h"

#include <dlfcn.h>

#include <cstdlib>

void TDynLibCloser::operator()(void* handle) const noexcept {
    if (handle)
        ::dlclose(handle);
}

TDynLibHandle LoadDynLib(const std::string& name) {
    if (name.empty())
        return TDynLibHandle();
    return TDynLibHandle(::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL));
}

void* DynLibSymbol(const TDynLibHandle& library, const char* name) {
    if (!library)
        return nullptr;
    return ::dlsym(library.get(), name);
}

std::optional<std::string> EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}
