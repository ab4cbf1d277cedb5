/*
 * Keeps one system key open in key_ and asks the system anew for each query, read and write, so no
 * value is cached here. Both ways of opening lead to OpenSystemKey, which replaces the held key
 * only once the new one is open. The typed readers first query existence and type and then fetch
 * the bytes in a separate call, so they also handle a fetch that fails. The typed writers choose
 * the type and bytes and share WriteValue, which requires a key opened for writing.
 */
#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "os/SystemRegistry.h"
#include "store/Registry.h"

// The accessor over the system's registry, below HKEY_CURRENT_USER. Names
// and texts are byte strings in the system code page (UTF-8), converted to
// the system's UTF-16 by os/SystemRegistry.

namespace {

// Without an open key this gives a value-initialised info instead of dereferencing null, so
// callers need no check of their own.
TSystemValueInfo QueryValue(const TSystemRegistryKey* key, const std::string& name) {
    return key ? key->Query(name) : TSystemValueInfo{};
}

// False means either that no key is open or that the read failed; callers treat both alike.
bool ReadData(const TSystemRegistryKey* key, const std::string& name,
              std::vector<std::uint8_t>& data) {
    return key && key->Read(name, data);
}

// Only a view: the data must stay alive until the call that uses it returns.
std::span<const std::uint8_t> BytesOf(const void* data, std::size_t size) {
    return {static_cast<const std::uint8_t*>(data), size};
}

}  // namespace

TRegistry::TRegistry() = default;

TRegistry::~TRegistry() {
    CloseKey();
}

std::optional<std::string> TRegistry::ResolvePath(const std::string& key) const {
    return JoinedPath(key);  // the system's registry judges the name itself
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    return OpenSystemKey(key, canCreate, false);
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    return OpenSystemKey(key, false, true);
}

bool TRegistry::OpenSystemKey(const std::string& key, bool canCreate, bool readOnly) {
    const auto path = ResolvePath(key);
    if (!path)
        return false;
    const TSystemKeyAccess access =
        readOnly ? TSystemKeyAccess::skaRead : TSystemKeyAccess::skaReadWrite;
    auto opened = TSystemRegistryKey::Open(*path, access, canCreate);
    // Returning before CloseKey keeps the earlier key open when the new one cannot be opened.
    if (!opened)
        return false;
    // CloseKey also clears the path and both flags, so it has to come before they are set.
    CloseKey();
    key_ = std::move(opened);
    currentPath_ = *path;
    keyOpen_ = true;
    readOnly_ = readOnly;
    return true;
}

void TRegistry::CloseKey() {
    key_.reset();
    keyOpen_ = false;
    readOnly_ = false;
    currentPath_.clear();
}

bool TRegistry::KeyExists(const std::string& key) {
    const auto path = ResolvePath(key);
    if (!path)
        return false;
    // Opens without creating, and the temporary handle is released at once; the key held in key_
    // is not touched.
    return TSystemRegistryKey::Open(*path, TSystemKeyAccess::skaQuery, false) != nullptr;
}

bool TRegistry::ValueExists(const std::string& name) const {
    return QueryValue(key_.get(), name).exists;
}

TRegDataType TRegistry::GetDataType(const std::string& name) const {
    const TSystemValueInfo info = QueryValue(key_.get(), name);
    if (!info.exists)
        return TRegDataType::rdUnknown;
    switch (info.type) {
        case kSystemRegString:
            return TRegDataType::rdString;
        case kSystemRegExpandString:
            return TRegDataType::rdExpandString;
        case kSystemRegDword:
            // A DWORD of another size is reported as unknown, which makes ReadInteger refuse it.
            return info.size == 4 ? TRegDataType::rdInteger : TRegDataType::rdUnknown;
        case kSystemRegBinary:
            return TRegDataType::rdBinary;
        default:
            return TRegDataType::rdUnknown;
    }
}

std::int32_t TRegistry::GetDataSize(const std::string& name) const {
    const TSystemValueInfo info = QueryValue(key_.get(), name);
    if (!info.exists)
        return -1;
    // Capped because a larger unsigned size would turn negative, and -1 already means a missing
    // value.
    return static_cast<std::int32_t>(std::min<std::uint32_t>(info.size, INT32_MAX));
}

std::int32_t TRegistry::ReadInteger(const std::string& name) const {
    if (!ValueExists(name))
        GetDataFailed(name);
    if (GetDataType(name) != TRegDataType::rdInteger)
        InvalidDataType(name);
    std::vector<std::uint8_t> data;
    // The value may change between the query and the read, so the size is checked again before
    // four bytes are indexed.
    if (!ReadData(key_.get(), name, data) || data.size() != 4)
        GetDataFailed(name);
    std::uint32_t number = 0;
    // Built from the highest byte down: FF FF FF FF gives 0xFFFFFFFF, which is returned as -1.
    for (int i = 3; i >= 0; --i) number = (number << 8) | data[static_cast<size_t>(i)];
    return static_cast<std::int32_t>(number);
}

std::string TRegistry::ReadString(const std::string& name) const {
    // A missing value gives empty text, not a failure as in the other readers.
    if (!ValueExists(name))
        return {};
    const TRegDataType type = GetDataType(name);
    if (type != TRegDataType::rdString && type != TRegDataType::rdExpandString)
        InvalidDataType(name);
    std::vector<std::uint8_t> data;
    if (!ReadData(key_.get(), name, data))
        GetDataFailed(name);
    // The stored text may or may not end in NUL characters.
    while (!data.empty() && data.back() == 0) data.pop_back();
    return std::string(data.begin(), data.end());
}

std::int32_t TRegistry::ReadBinaryData(const std::string& name,
                                       std::span<std::uint8_t> buffer) const {
    if (!ValueExists(name))
        GetDataFailed(name);
    if (GetDataType(name) != TRegDataType::rdBinary)
        InvalidDataType(name);
    std::vector<std::uint8_t> data;
    if (!ReadData(key_.get(), name, data) || buffer.size() < data.size())
        GetDataFailed(name);
    std::copy(data.begin(), data.end(), buffer.begin());
    // Counts the bytes actually copied; a new query could see a value that has changed since.
    return static_cast<std::int32_t>(data.size());
}

void TRegistry::WriteValue(const std::string& name, std::uint32_t type, const void* data,
                           std::uint32_t size) {
    // An open that was read-only is refused here, before the system is asked.
    if (!keyOpen_ || readOnly_ || !key_)
        SetDataFailed(name);
    if (!key_->Write(name, type, BytesOf(data, size)))
        SetDataFailed(name);
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value) {
    const auto number = static_cast<std::uint32_t>(value);  // little-endian, as the type is
    WriteValue(name, kSystemRegDword, &number, sizeof number);
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    // The data of a string value includes its terminating NUL.
    if (value.size() >= INT32_MAX)
        SetDataFailed(name);
    // The added one counts the NUL that c_str() guarantees, so "abc" is written as 4 bytes. The
    // limit above keeps the sum within INT32_MAX.
    WriteValue(name, kSystemRegString, value.c_str(), static_cast<std::uint32_t>(value.size() + 1));
}

void TRegistry::WriteBinaryData(const std::string& name, std::span<const std::uint8_t> data) {
    if (data.size() > INT32_MAX)
        SetDataFailed(name);
    // The limit above also keeps this cast from cutting the size.
    WriteValue(name, kSystemRegBinary, data.data(), static_cast<std::uint32_t>(data.size()));
}
