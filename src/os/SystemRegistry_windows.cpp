#include <windows.h>

#include <algorithm>

#include "os/SystemRegistry.h"

static_assert(kSystemRegNone == REG_NONE && kSystemRegString == REG_SZ &&
              kSystemRegExpandString == REG_EXPAND_SZ && kSystemRegBinary == REG_BINARY &&
              kSystemRegDword == REG_DWORD);

namespace {

HKEY Key(void* key) {
    return static_cast<HKEY>(key);
}

REGSAM DesiredAccess(TSystemKeyAccess access) {
    switch (access) {
        case TSystemKeyAccess::skaQuery:
            return KEY_QUERY_VALUE;
        case TSystemKeyAccess::skaRead:
            return KEY_READ;
        case TSystemKeyAccess::skaReadWrite:
            return KEY_READ | KEY_WRITE;
    }
    return KEY_READ;
}

}  // namespace

std::unique_ptr<TSystemRegistryKey> TSystemRegistryKey::Open(const std::string& path,
                                                             TSystemKeyAccess access, bool create) {
    HKEY opened = nullptr;
    const REGSAM desired = DesiredAccess(access);
    const LSTATUS status =
        create ? ::RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, desired, nullptr, &opened, nullptr)
               : ::RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, desired, &opened);
    if (status != ERROR_SUCCESS)
        return nullptr;
    return std::unique_ptr<TSystemRegistryKey>(new TSystemRegistryKey(opened));
}

TSystemRegistryKey::~TSystemRegistryKey() {
    ::RegCloseKey(Key(key_));
}

TSystemValueInfo TSystemRegistryKey::Query(const std::string& name) const {
    TSystemValueInfo info;
    DWORD type = REG_NONE;
    DWORD size = 0;
    info.exists = ::RegQueryValueExA(Key(key_), name.c_str(), nullptr, &type, nullptr, &size) ==
                  ERROR_SUCCESS;
    info.type = type;
    info.size = size;
    return info;
}

// The size may change between the two calls, so it is asked again when the
// buffer turns out too small.
bool TSystemRegistryKey::Read(const std::string& name, std::vector<std::uint8_t>& data) const {
    DWORD size = Query(name).size;
    for (int attempt = 0; attempt < 4; ++attempt) {
        data.assign(size, 0);
        DWORD type = REG_NONE;
        DWORD got = size;
        const LSTATUS status = ::RegQueryValueExA(Key(key_), name.c_str(), nullptr, &type,
                                                  data.empty() ? nullptr : data.data(), &got);
        if (status == ERROR_SUCCESS) {
            data.resize(std::min<DWORD>(got, size));
            return true;
        }
        if (status != ERROR_MORE_DATA)
            return false;
        size = got;
    }
    return false;
}

bool TSystemRegistryKey::Write(const std::string& name, std::uint32_t type,
                               std::span<const std::uint8_t> data) {
    return ::RegSetValueExA(Key(key_), name.c_str(), 0, type, data.data(),
                            static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}
