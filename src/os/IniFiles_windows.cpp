#include <windows.h>

#include <vector>

#include "os/IniFiles.h"
#include "os/WideName.h"

// On Windows the system's profile functions read the file, on every call.

TIniFile::TIniFile(const std::string& fileName) : fileName_(fileName) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    // Room for the longest value and its terminating NUL.
    std::vector<wchar_t> buffer(kMaxValueLength + 1, L'\0');
    const DWORD length = ::GetPrivateProfileStringW(
        WideName(section).c_str(), WideName(key).c_str(), WideName(defaultValue).c_str(),
        buffer.data(), static_cast<DWORD>(buffer.size()), WideName(fileName_).c_str());
    const size_t count = length < buffer.size() ? length : buffer.size() - 1;
    return SystemName(std::wstring_view(buffer.data(), count));
}
