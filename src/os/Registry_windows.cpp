/*
 * Keeps at most one key open, described by key_, currentPath_, keyOpen_ and readOnly_, which
 * change together. Opening resolves a path, gets the new handle and only then gives up the old
 * one. Typed reads check existence and type through QueryValue before ReadData fetches the bytes,
 * and writes all pass through WriteValue. The code after GetDataFailed, InvalidDataType and
 * SetDataFailed counts on those calls not returning.
 */
#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "store/Registry.h"

// The accessor over the system's registry, below HKEY_CURRENT_USER. Names
// and texts are byte strings in the system code page, as the ANSI registry
// functions take them.

namespace {

// Closes a key handle when it goes out of scope.
class TKeyHandle {
  public:
    TKeyHandle() = default;
    ~TKeyHandle() {
        if (key_)
            ::RegCloseKey(key_);
    }
    TKeyHandle(const TKeyHandle&) = delete;
    TKeyHandle& operator=(const TKeyHandle&) = delete;
    // Meant for an empty holder: a handle already held would be overwritten without being closed.
    HKEY* Out() { return &key_; }
    // Ownership passes to the caller; the destructor then finds null and closes nothing.
    HKEY Release() { return std::exchange(key_, nullptr); }

  private:
    HKEY key_ = nullptr;
};

HKEY OpenHandle(void* key) {
    return static_cast<HKEY>(key);
}

struct TValueInfo {
    bool exists = false;
    DWORD type = REG_NONE;
    DWORD size = 0;
};

// Passes no data buffer, so only type and size are fetched. A null key reports a value that does
// not exist, which is how reads behave while no key is open.
TValueInfo QueryValue(void* key, const std::string& name) {
    TValueInfo info;
    if (!key)
        return info;
    info.exists = ::RegQueryValueExA(OpenHandle(key), name.c_str(), nullptr, &info.type, nullptr,
                                     &info.size) == ERROR_SUCCESS;
    return info;
}

// The value's data; the size may change between the two calls, so it is
// asked again when the buffer turns out too small.
bool ReadData(void* key, const std::string& name, std::vector<std::uint8_t>& data) {
    DWORD size = QueryValue(key, name).size;
    // The limit ends the loop even if another process keeps enlarging the value.
    for (int attempt = 0; attempt < 4; ++attempt) {
        data.assign(size, 0);
        DWORD type = REG_NONE;
        // Goes in as the buffer's capacity and comes back as the value's size: with 10 bytes
        // offered for a value grown to 20, the call reports ERROR_MORE_DATA and got is 20, the
        // next attempt's size.
        DWORD got = size;
        const LSTATUS status = ::RegQueryValueExA(OpenHandle(key), name.c_str(), nullptr, &type,
                                                  data.empty() ? nullptr : data.data(), &got);
        if (status == ERROR_SUCCESS) {
            // A call without a buffer can succeed and report a size though it copied nothing; the
            // minimum keeps resize from adding bytes that were not read.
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

TRegistry::TRegistry() = default;

TRegistry::~TRegistry() {
    CloseKey();
}

// The result is relative to HKEY_CURRENT_USER. With "Software\App" open, "Sub" gives
// "Software\App\Sub", "\Sub" gives "Sub", and an empty key gives the open key itself. One trailing
// backslash is dropped.
std::optional<std::string> TRegistry::ResolvePath(const std::string& key) const {
    std::string path;
    if (!key.empty() && key.front() == '\\') {
        path = key.substr(1);
    } else if (keyOpen_ && !currentPath_.empty()) {
        path = key.empty() ? currentPath_ : currentPath_ + "\\" + key;
    } else {
        path = key;
    }
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    return path;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    const auto path = ResolvePath(key);
    if (!path)
        return false;
    TKeyHandle opened;
    const REGSAM access = KEY_READ | KEY_WRITE;
    const LSTATUS status =
        canCreate
            ? ::RegCreateKeyExA(HKEY_CURRENT_USER, path->c_str(), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, access, nullptr, opened.Out(), nullptr)
            : ::RegOpenKeyExA(HKEY_CURRENT_USER, path->c_str(), 0, access, opened.Out());
    if (status != ERROR_SUCCESS)
        return false;
    // Closing waits until the new key is open, so a failed call leaves the previous key in use. It
    // also clears currentPath_, which is why the path had to be resolved into a copy of its own
    // first.
    CloseKey();
    key_ = opened.Release();
    currentPath_ = *path;
    keyOpen_ = true;
    readOnly_ = false;
    return true;
}

// Asks for read access only, so it can open keys the user may not change; readOnly_ then makes
// WriteValue refuse before it reaches the system.
bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    const auto path = ResolvePath(key);
    if (!path)
        return false;
    TKeyHandle opened;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, path->c_str(), 0, KEY_READ, opened.Out()) !=
        ERROR_SUCCESS)
        return false;
    CloseKey();
    key_ = opened.Release();
    currentPath_ = *path;
    keyOpen_ = true;
    readOnly_ = true;
    return true;
}

// May be called with nothing open, or twice: the handle is set to null once closed.
void TRegistry::CloseKey() {
    if (key_)
        ::RegCloseKey(OpenHandle(key_));
    key_ = nullptr;
    keyOpen_ = false;
    readOnly_ = false;
    currentPath_.clear();
}

// Uses a temporary handle and leaves the open key as it is. A key that exists but refuses access
// also gives false.
bool TRegistry::KeyExists(const std::string& key) {
    const auto path = ResolvePath(key);
    if (!path)
        return false;
    TKeyHandle opened;
    return ::RegOpenKeyExA(HKEY_CURRENT_USER, path->c_str(), 0, KEY_QUERY_VALUE, opened.Out()) ==
           ERROR_SUCCESS;
}

bool TRegistry::ValueExists(const std::string& name) const {
    return QueryValue(key_, name).exists;
}

TRegDataType TRegistry::GetDataType(const std::string& name) const {
    const TValueInfo info = QueryValue(key_, name);
    if (!info.exists)
        return TRegDataType::rdUnknown;
    switch (info.type) {
        case REG_SZ:
            return TRegDataType::rdString;
        case REG_EXPAND_SZ:
            return TRegDataType::rdExpandString;
        case REG_DWORD:
            // The registry does not enforce the length of a REG_DWORD, so one of another size is
            // not reported as an integer.
            return info.size == 4 ? TRegDataType::rdInteger : TRegDataType::rdUnknown;
        case REG_BINARY:
            return TRegDataType::rdBinary;
        default:
            return TRegDataType::rdUnknown;
    }
}

// Gives -1 for a missing value and 0 for an empty one. For text the terminating NUL counts: "abc"
// stored by WriteString gives 4.
std::int32_t TRegistry::GetDataSize(const std::string& name) const {
    const TValueInfo info = QueryValue(key_, name);
    if (!info.exists)
        return -1;
    return static_cast<std::int32_t>(std::min<DWORD>(info.size, INT32_MAX));
}

std::int32_t TRegistry::ReadInteger(const std::string& name) const {
    if (!ValueExists(name))
        GetDataFailed(name);
    if (GetDataType(name) != TRegDataType::rdInteger)
        InvalidDataType(name);
    std::vector<std::uint8_t> data;
    // The size is checked again because the value may have changed since GetDataType; the loop
    // below indexes four bytes.
    if (!ReadData(key_, name, data) || data.size() != 4)
        GetDataFailed(name);
    std::uint32_t number = 0;
    // Lowest byte comes first in the data: 2A 01 00 00 becomes 0x12A, 298.
    for (int i = 3; i >= 0; --i) number = (number << 8) | data[static_cast<size_t>(i)];
    return static_cast<std::int32_t>(number);
}

// A missing value reads as empty text, where ReadInteger and ReadBinaryData fail. Variables in an
// expandable string are returned unexpanded.
std::string TRegistry::ReadString(const std::string& name) const {
    if (!ValueExists(name))
        return {};
    const TRegDataType type = GetDataType(name);
    if (type != TRegDataType::rdString && type != TRegDataType::rdExpandString)
        InvalidDataType(name);
    std::vector<std::uint8_t> data;
    if (!ReadData(key_, name, data))
        GetDataFailed(name);
    // The stored text may or may not end in NUL characters.
    while (!data.empty() && data.back() == 0) data.pop_back();
    return std::string(data.begin(), data.end());
}

// Returns the number of bytes copied. A buffer that is too small fails before anything is copied;
// in a larger one the bytes past the data stay untouched.
std::int32_t TRegistry::ReadBinaryData(const std::string& name,
                                       std::span<std::uint8_t> buffer) const {
    if (!ValueExists(name))
        GetDataFailed(name);
    if (GetDataType(name) != TRegDataType::rdBinary)
        InvalidDataType(name);
    std::vector<std::uint8_t> data;
    if (!ReadData(key_, name, data) || buffer.size() < data.size())
        GetDataFailed(name);
    std::copy(data.begin(), data.end(), buffer.begin());
    return static_cast<std::int32_t>(data.size());
}

void TRegistry::WriteValue(const std::string& name, std::uint32_t type, const void* data,
                           std::uint32_t size) {
    if (!keyOpen_ || readOnly_ || !key_)
        SetDataFailed(name);
    if (::RegSetValueExA(OpenHandle(key_), name.c_str(), 0, type, static_cast<const BYTE*>(data),
                         size) != ERROR_SUCCESS)
        SetDataFailed(name);
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value) {
    // The bits are kept: -1 is stored as 0xFFFFFFFF and ReadInteger turns it back into -1.
    const auto number = static_cast<DWORD>(value);
    WriteValue(name, REG_DWORD, &number, sizeof number);
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    // The data of a string value includes its terminating NUL.
    if (value.size() >= INT32_MAX)
        SetDataFailed(name);
    // The check above leaves room for the NUL, so the size passed stays within INT32_MAX.
    // ReadString strips all trailing NULs, so any that end the value itself do not come back.
    WriteValue(name, REG_SZ, value.c_str(), static_cast<std::uint32_t>(value.size() + 1));
}

// An empty span stores a value that exists with size 0.
void TRegistry::WriteBinaryData(const std::string& name, std::span<const std::uint8_t> data) {
    if (data.size() > INT32_MAX)
        SetDataFailed(name);
    WriteValue(name, REG_BINARY, data.data(), static_cast<std::uint32_t>(data.size()));
}
