#include <windows.h>

#include <algorithm>

#include "os/SystemRegistry.h"
#include "os/WideName.h"

static_assert(kSystemRegNone == REG_NONE && kSystemRegString == REG_SZ &&
              kSystemRegExpandString == REG_EXPAND_SZ && kSystemRegBinary == REG_BINARY &&
              kSystemRegDword == REG_DWORD);

// The wide registry functions: names are converted, and so is the data of a
// text value, which the system keeps in UTF-16 and the program in UTF-8.
// Every other kind of data is passed through as it is.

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

bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// UTF-16 data as the system stores it (an odd last byte is no character
// and is dropped) to UTF-8 bytes, NUL characters included.
std::vector<std::uint8_t> TextFromSystem(const std::vector<std::uint8_t>& data) {
    std::wstring wide(data.size() / 2, L'\0');
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<wchar_t>(data[2 * i] | (data[2 * i + 1] << 8));
    const std::string text = SystemName(wide);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> TextToSystem(std::span<const std::uint8_t> data) {
    const std::wstring wide =
        WideName(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(wide.size() * 2);
    for (const wchar_t unit : wide) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
    }
    return bytes;
}

// The value's type and data as the system keeps them. The size may change
// between the two calls, so it is asked again when the buffer turns out too
// small.
bool ReadSystemValue(HKEY key, const std::wstring& name, DWORD& type,
                     std::vector<std::uint8_t>& data) {
    DWORD size = 0;
    if (::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        data.assign(size, 0);
        DWORD got = size;
        const LSTATUS status = ::RegQueryValueExW(key, name.c_str(), nullptr, &type,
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

}  // namespace

std::unique_ptr<TSystemRegistryKey> TSystemRegistryKey::Open(const std::string& path,
                                                             TSystemKeyAccess access, bool create) {
    HKEY opened = nullptr;
    const REGSAM desired = DesiredAccess(access);
    const std::wstring widePath = WideName(path);
    const LSTATUS status =
        create ? ::RegCreateKeyExW(HKEY_CURRENT_USER, widePath.c_str(), 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, desired, nullptr, &opened, nullptr)
               : ::RegOpenKeyExW(HKEY_CURRENT_USER, widePath.c_str(), 0, desired, &opened);
    if (status != ERROR_SUCCESS)
        return nullptr;
    return std::unique_ptr<TSystemRegistryKey>(new TSystemRegistryKey(opened));
}

TSystemRegistryKey::~TSystemRegistryKey() {
    ::RegCloseKey(Key(key_));
}

// The size of a text value is that of its UTF-8 form, which is what Read
// gives; the text is read to know it.
TSystemValueInfo TSystemRegistryKey::Query(const std::string& name) const {
    TSystemValueInfo info;
    DWORD type = REG_NONE;
    DWORD size = 0;
    const std::wstring wideName = WideName(name);
    info.exists = ::RegQueryValueExW(Key(key_), wideName.c_str(), nullptr, &type, nullptr, &size) ==
                  ERROR_SUCCESS;
    info.type = type;
    info.size = size;
    std::vector<std::uint8_t> data;
    if (info.exists && IsText(type) && Read(name, data))
        info.size = static_cast<std::uint32_t>(data.size());
    return info;
}

bool TSystemRegistryKey::Read(const std::string& name, std::vector<std::uint8_t>& data) const {
    DWORD type = REG_NONE;
    if (!ReadSystemValue(Key(key_), WideName(name), type, data))
        return false;
    if (IsText(type))
        data = TextFromSystem(data);
    return true;
}

bool TSystemRegistryKey::Write(const std::string& name, std::uint32_t type,
                               std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> systemData;
    if (IsText(type))
        systemData = TextToSystem(data);
    else
        systemData.assign(data.begin(), data.end());
    return ::RegSetValueExW(Key(key_), WideName(name).c_str(), 0, type, systemData.data(),
                            static_cast<DWORD>(systemData.size())) == ERROR_SUCCESS;
}
