/*
 * Reads and writes keys and values kept in a TRegistryStore. Opening a key resolves its path,
 * reads the hive and copies that one key into snapshot_; the value readers answer from this copy,
 * so a change made elsewhere stays unseen until the key is opened again or written through this
 * object. The typed writers encode their value as bytes and share WriteValue, which updates the
 * store and renews the snapshot from the resulting hive. Writing needs a key opened by OpenKey,
 * not by OpenKeyReadOnly.
 */
#include "store/Registry.h"

#include <algorithm>

#include "os/CodePage.h"

namespace {

// A key name may hold anything the file can keep except the separator.
bool IsValidKeyPath(const std::string& path) {
    if (!IsStorableRegName(path))
        return false;
    // Must stand before the tests below, because front() and back() are undefined on an empty
    // string.
    if (path.empty())
        return true;
    if (path.front() == '\\' || path.back() == '\\')
        return false;
    return path.find("\\\\") == std::string::npos;
}

std::string TextFromUtf16Le(const std::string& bytes) {
    std::u16string wide;
    // Each pair is low byte first, so 41 00 becomes U+0041. The bound i + 1 drops an odd last byte
    // instead of reading past the end.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
    return WideToSystem(wide);
}

}  // namespace

TRegistry::TRegistry() = default;

TRegistry::TRegistry(TRegistryStore store) : store_(std::move(store)) {}

TRegistry::~TRegistry() {
    CloseKey();
}

std::optional<std::string> TRegistry::ResolvePath(const std::string& key) const {
    const std::string path = JoinedPath(key);
    if (!IsValidKeyPath(path))
        return std::nullopt;
    return path;
}

// Members are assigned only after every step that can fail, so a failed open leaves the previously
// opened key as it was.
bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    const auto path = ResolvePath(key);
    if (!path)
        return false;
    TRegHive hive = store_.Read();
    if (!hive.KeyExists(*path)) {
        if (!canCreate)
            return false;
        try {
            hive = store_.Update([&](TRegHive& current) {
                // Tested again on the hive handed to the update, which need not equal the one read
                // above.
                if (!current.KeyExists(*path))
                    current.ListKey(*path);
            });
        } catch (const ERegistryWriteError&) {
            return false;  // a key that cannot be created is not open
        }
    }
    const TRegKey* listed = hive.FindKey(*path);
    // A key can exist without being listed; its snapshot is then an empty key that carries the
    // path.
    snapshot_ = listed ? *listed : TRegKey{*path, {}};
    currentPath_ = *path;
    keyOpen_ = true;
    readOnly_ = false;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    if (!OpenKey(key, false))
        return false;
    // Set after OpenKey, which resets the flag to false when it succeeds.
    readOnly_ = true;
    return true;
}

void TRegistry::CloseKey() {
    keyOpen_ = false;
    readOnly_ = false;
    currentPath_.clear();
    snapshot_ = TRegKey{};
}

bool TRegistry::KeyExists(const std::string& key) {
    const auto path = ResolvePath(key);
    return path && store_.Read().KeyExists(*path);
}

const TRegValue* TRegistry::FindValue(const std::string& name) const {
    // A closed key answers like a key without values. The pointer refers into snapshot_, so it
    // must not be kept across an open, a close or a write.
    return keyOpen_ ? snapshot_.FindValue(name) : nullptr;
}

bool TRegistry::ValueExists(const std::string& name) const {
    return FindValue(name) != nullptr;
}

TRegDataType TRegistry::GetDataType(const std::string& name) const {
    const TRegValue* value = FindValue(name);
    if (!value)
        return TRegDataType::rdUnknown;
    switch (value->Type) {
        case kRegSz:
            return TRegDataType::rdString;
        case kRegExpandSz:
            return TRegDataType::rdExpandString;
        case kRegDword:
            // ReadInteger indexes four bytes on the strength of this size check.
            return value->Data.size() == 4 ? TRegDataType::rdInteger : TRegDataType::rdUnknown;
        case kRegBinary:
            return TRegDataType::rdBinary;
        default:
            return TRegDataType::rdUnknown;
    }
}

std::int32_t TRegistry::GetDataSize(const std::string& name) const {
    const TRegValue* value = FindValue(name);
    if (!value)
        return -1;
    // Plain strings are held without their terminating NUL, which is counted here: "abc" gives 4.
    // Other types report their stored bytes.
    const size_t size = value->Data.size() + (value->Type == kRegSz ? 1 : 0);
    return static_cast<std::int32_t>(std::min<size_t>(size, INT32_MAX));
}

std::int32_t TRegistry::ReadInteger(const std::string& name) const {
    const TRegValue* value = FindValue(name);
    if (!value)
        GetDataFailed(name);
    if (GetDataType(name) != TRegDataType::rdInteger)
        InvalidDataType(name);
    std::uint32_t number = 0;
    // The lowest byte is stored first, so the loop starts at the last one: 2C 01 00 00 gives 300.
    for (int i = 3; i >= 0; --i)
        number = (number << 8) | static_cast<unsigned char>(value->Data[i]);
    return static_cast<std::int32_t>(number);
}

std::string TRegistry::ReadString(const std::string& name) const {
    const TRegValue* value = FindValue(name);
    // A missing value reads as empty text here, whereas ReadInteger and ReadBinaryData fail on it.
    if (!value)
        return {};
    const TRegDataType type = GetDataType(name);
    if (type == TRegDataType::rdString)
        return value->Data;
    if (type == TRegDataType::rdExpandString)
        return TextFromUtf16Le(value->Data);
    InvalidDataType(name);
}

std::int32_t TRegistry::ReadBinaryData(const std::string& name,
                                       std::span<std::uint8_t> buffer) const {
    const TRegValue* value = FindValue(name);
    if (!value)
        GetDataFailed(name);
    if (GetDataType(name) != TRegDataType::rdBinary)
        InvalidDataType(name);
    // Checked before copying, so a buffer that is too small is left untouched.
    if (buffer.size() < value->Data.size())
        GetDataFailed(name);
    std::copy(value->Data.begin(), value->Data.end(), buffer.begin());
    return GetDataSize(name);
}

void TRegistry::WriteValue(TRegValue value) {
    if (!keyOpen_ || readOnly_ || !IsStorableRegName(value.Name))
        SetDataFailed(value.Name);
    const std::string path = currentPath_;
    TRegHive hive;
    try {
        hive = store_.Update([&](TRegHive& current) { current.ListKey(path).SetValue(value); });
    } catch (const ERegistryWriteError&) {
        SetDataFailed(value.Name);
    }
    // FindKey finds the key here because the update has just listed it.
    snapshot_ = *hive.FindKey(path);
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value) {
    const auto number = static_cast<std::uint32_t>(value);
    std::string bytes;
    // Lowest byte first, the reverse of ReadInteger: 300 becomes 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>((number >> shift) & 0xFF);
    WriteValue(TRegValue{name, kRegDword, bytes});
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    WriteValue(TRegValue{name, kRegSz, value});
}

void TRegistry::WriteBinaryData(const std::string& name, std::span<const std::uint8_t> data) {
    WriteValue(TRegValue{name, kRegBinary, std::string(data.begin(), data.end())});
}
