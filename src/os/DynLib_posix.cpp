#include "os/DynLib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

void TDynLibCloser::operator()(void* handle) const noexcept {
    if (handle)
        ::dlclose(handle);
}

TDynLibHandle LoadDynLib(const std::string& name) {
    if (name.empty())
        return TDynLibHandle();
    return TDynLibHandle(::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL));
}

namespace {

// Copies the whole file into the descriptor; false on any failed read or
// write. Only a read of 0 is the end of the library: a read that fails is no
// end, and a copy cut short there would not load, or worse, load in part.
bool CopyFileInto(const char* path, int target) {
    const int source = ::open(path, O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return false;
    std::array<char, 1 << 16> buffer;
    bool good = true;
    for (;;) {
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            break;
        if (got < 0) {
            good = false;
            break;
        }
        for (ssize_t done = 0; good && done < got;) {
            const ssize_t put =
                ::write(target, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            good = put > 0;
            done += put > 0 ? put : 0;
        }
        if (!good)
            break;
    }
    ::close(source);
    return good;
}

}  // namespace

// The loader shares one copy among all loads of the same file, or of the
// same name; a copy of the file in an anonymous memory file, opened through
// its /proc/self/fd name, is a file of its own. The descriptor stays open for
// the life of the process: its number names the copy, and a later copy must
// not get the same name.
TDynLibHandle LoadDynLibCopy(const TDynLibHandle& library) {
    if (!library)
        return TDynLibHandle();
    link_map* map = nullptr;
    if (::dlinfo(library.get(), RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name ||
        map->l_name[0] != '/')
        return TDynLibHandle();
    const int copy = ::memfd_create("dynlib-copy", MFD_CLOEXEC);
    if (copy < 0)
        return TDynLibHandle();
    TDynLibHandle handle;
    if (CopyFileInto(map->l_name, copy)) {
        const std::string name = "/proc/self/fd/" + std::to_string(copy);
        handle.reset(::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL));
    }
    if (!handle)
        ::close(copy);
    return handle;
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
