// An accessor for keys and values of the current user's registry hive.
//
// One key is open at a time. Opening a key takes a snapshot of its values,
// which the reads answer from; every write is a read-modify-write of the
// store (see RegistryStore.h), so concurrent processes never lose each
// other's changes, and refreshes the snapshot.
//
// On Windows the accessor works on the system's registry (HKEY_CURRENT_USER)
// instead: the open key is a key handle, and reads and writes go to it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "os/SystemRegistry.h"
#include "store/RegistryFile.h"
#include "store/RegistryStore.h"

// What kind of data a value holds, as far as the accessor's reads go.
enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

// The accessor's errors, with the value's name in the message.
[[noreturn]] void InvalidDataType(const std::string& name);
[[noreturn]] void GetDataFailed(const std::string& name);
[[noreturn]] void SetDataFailed(const std::string& name);

class TRegistry {
  public:
    // An accessor on the current user's store.
    TRegistry();
#ifndef _WIN32
    explicit TRegistry(TRegistryStore store);
#endif
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    // Opens the key, relative to the open key unless it begins with "\".
    // With canCreate a missing key is created. False when the key does not
    // exist (and may not be created) or cannot be created. A store file that
    // cannot be read or parsed raises ERegistryException: it must be reported,
    // never taken for an empty hive.
    bool OpenKey(const std::string& key, bool canCreate);
    // Opens an existing key for reading only; writes then fail.
    bool OpenKeyReadOnly(const std::string& key);
    void CloseKey();
    bool KeyExists(const std::string& key);
    // Path of the open key below the root; empty when none is open.
    const std::string& CurrentPath() const {
        return currentPath_;
    }

    bool ValueExists(const std::string& name) const;
    TRegDataType GetDataType(const std::string& name) const;
    // Size of the value's data in bytes (strings with their terminating
    // NUL); -1 when the value does not exist.
    std::int32_t GetDataSize(const std::string& name) const;

    // Raises "Invalid data type for '<name>'" unless the value is a 32-bit
    // number, and "Failed to get data for '<name>'" when it does not exist.
    std::int32_t ReadInteger(const std::string& name) const;
    // A string value (REG_SZ or REG_EXPAND_SZ); empty when it does not exist.
    std::string ReadString(const std::string& name) const;
    // Copies a REG_BINARY value into buffer and returns its size; a buffer
    // smaller than the value raises "Failed to get data for '<name>'".
    std::int32_t ReadBinaryData(const std::string& name, std::span<std::uint8_t> buffer) const;

    // Each raises "Failed to set data for '<name>'" when no key is open, the
    // key is open read-only, the name cannot be stored or the store cannot be
    // written.
    void WriteInteger(const std::string& name, std::int32_t value);
    void WriteString(const std::string& name, const std::string& value);
    void WriteBinaryData(const std::string& name, std::span<const std::uint8_t> data);

  private:
    // The key's path below the root: the key itself when it begins with "\",
    // else the key below the open one; without a trailing "\".
    std::string JoinedPath(const std::string& key) const;
    // The joined path, or nullopt when the platform cannot hold such a key.
    std::optional<std::string> ResolvePath(const std::string& key) const;
#ifdef _WIN32
    // Opens the key of the system's registry, for reading only or for both.
    bool OpenSystemKey(const std::string& key, bool canCreate, bool readOnly);
    // Stores the bytes as the value's data with the system's value type.
    void WriteValue(const std::string& name, std::uint32_t type, const void* data,
                    std::uint32_t size);

    std::unique_ptr<TSystemRegistryKey> key_;  // the open key; null when none is open
#else
    const TRegValue* FindValue(const std::string& name) const;
    void WriteValue(TRegValue value);

    TRegistryStore store_;
#endif
    bool keyOpen_ = false;
    bool readOnly_ = false;
    std::string currentPath_;
#ifndef _WIN32
    TRegKey snapshot_;  // the open key's values as last read or written
#endif
};
