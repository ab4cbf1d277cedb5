// The system's registry below HKEY_CURRENT_USER, on Windows: the few calls
// that the registry accessor (store/Registry.h) makes there. Names and texts
// are byte strings in the system code page (UTF-8); the data of a text value
// is converted to and from the UTF-16 the system keeps. Only the Windows
// build has an implementation.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Value types, numbered as the system numbers them.
constexpr std::uint32_t kSystemRegNone = 0;
constexpr std::uint32_t kSystemRegString = 1;
constexpr std::uint32_t kSystemRegExpandString = 2;
constexpr std::uint32_t kSystemRegBinary = 3;
constexpr std::uint32_t kSystemRegDword = 4;

enum class TSystemKeyAccess { skaQuery, skaRead, skaReadWrite };

struct TSystemValueInfo {
    bool exists = false;
    std::uint32_t type = kSystemRegNone;
    std::uint32_t size = 0;  // bytes of data
};

// An open key, closed with the object.
class TSystemRegistryKey {
  public:
    // Opens the key at the path below HKEY_CURRENT_USER; with create a missing
    // key is created. Null when the key cannot be opened or created.
    static std::unique_ptr<TSystemRegistryKey> Open(const std::string& path,
                                                    TSystemKeyAccess access, bool create);
    ~TSystemRegistryKey();
    TSystemRegistryKey(const TSystemRegistryKey&) = delete;
    TSystemRegistryKey& operator=(const TSystemRegistryKey&) = delete;

    TSystemValueInfo Query(const std::string& name) const;
    // The value's data; false when it cannot be read.
    bool Read(const std::string& name, std::vector<std::uint8_t>& data) const;
    // Stores the bytes as the value's data with the type; false on failure.
    bool Write(const std::string& name, std::uint32_t type, std::span<const std::uint8_t> data);

  private:
    explicit TSystemRegistryKey(void* key) : key_(key) {}
    void* key_;  // the HKEY
};
