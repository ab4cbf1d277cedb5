#include <windows.h>

#include <vector>

#include "os/CodePage.h"
#include "os/IniFiles.h"

// On Windows the system's profile functions read the file, on every call.

namespace {

std::wstring Wide(const std::string& text) {
    const std::u16string wide = SystemToWide(text);
    return std::wstring(wide.begin(), wide.end());
}

}  // namespace

TIniFile::TIniFile(const std::string& fileName) : fileName_(fileName) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    // Room for the longest value and its terminating NUL.
    std::vector<wchar_t> buffer(kMaxValueLength + 1, L'\0');
    const DWORD length = ::GetPrivateProfileStringW(
        Wide(section).c_str(), Wide(key).c_str(), Wide(defaultValue).c_str(), buffer.data(),
        static_cast<DWORD>(buffer.size()), Wide(fileName_).c_str());
    const size_t count = length < buffer.size() ? length : buffer.size() - 1;
    return WideToSystem(std::u16string(buffer.begin(), buffer.begin() + static_cast<long>(count)));
}
