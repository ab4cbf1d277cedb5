#include "cmd/Language.h"

#include <algorithm>

#include "cmd/myutility.h"
#include "os/FileSystem.h"
#include "os/IniFiles.h"
#include "runtime/StringList.h"
#include "store/Registry.h"

std::string LanguageFile;
std::array<std::string, kHighestLanguageString + 1> LanguageStrings;

namespace {

constexpr std::string_view kDefaultLanguageFile = "English.lng";
constexpr std::string_view kLanguageExtension = ".lng";
constexpr std::string_view kLineBreakMark = "||";
// CR LF on every platform, not the console's line end: an entry's text is the
// same wherever the program runs.
constexpr std::string_view kEntryLineBreak = "\r\n";

// The language the registry names, the first candidate of the choice: the
// value, or the default when the key cannot be opened. A registry error also
// leaves the default in place: unreadable settings must not stop the program.
std::string RegistryLanguageName(const std::string& registryPath) {
    std::string result(kDefaultLanguageFile);
    const size_t split = registryPath.rfind('\\');
    const std::string keyPath =
        split == std::string::npos ? std::string() : registryPath.substr(0, split);
    const std::string valueName =
        split == std::string::npos ? registryPath : registryPath.substr(split + 1);
    try {
        TRegistry registry;
        if (registry.OpenKeyReadOnly(keyPath))
            result = registry.ReadString(valueName);
    } catch (const ERegistryException&) {
        // Unreadable settings must not stop the program: the fallback applies.
    }
    return result;
}

std::string ReplaceLineBreakMarks(const std::string& value) {
    std::string result;
    size_t start = 0;
    for (size_t found = value.find(kLineBreakMark); found != std::string::npos;
         found = value.find(kLineBreakMark, start)) {
        result.append(value, start, found - start);
        result.append(kEntryLineBreak);
        start = found + kLineBreakMark.size();
    }
    result.append(value, start, std::string::npos);
    return result;
}

}  // namespace

std::string GetExeFileName() {
    return ExecutableFileName();
}

std::string PathBesideExe(const std::string& fileName) {
    return AddTrailingBackslash(ExtractFilePath(GetExeFileName())) + fileName;
}

std::string GetLanguageFileName(const std::string& registryPath) {
    std::string result = RegistryLanguageName(registryPath);
    const size_t tail =
        result.size() < kLanguageExtension.size() ? 0 : result.size() - kLanguageExtension.size();
    if (LowerCaseAscii(result.substr(tail)) != kLanguageExtension)
        result.append(kLanguageExtension);
    // Always beside the executable, even for an absolute name: the language
    // files ship with the program, and a registry value must not make it read
    // a file from anywhere else.
    result = PathBesideExe(result);
    if (!FileExists(result))
        result = PathBesideExe(std::string(kDefaultLanguageFile));
    return result;
}

bool LoadLanguageStrings(std::span<std::string> table, int highestIndex,
                         const std::string& fileName, const std::string& section) {
    const TIniFile ini(fileName);
    // Entries beyond the table would be written past its end: the table's
    // size bounds the loop whatever index the caller gives.
    const int last = std::min(highestIndex, static_cast<int>(table.size()) - 1);
    for (int index = 0; index <= last; ++index) {
        const std::string value = ini.ReadString(section, std::to_string(index), "");
        if (!value.empty())
            table[static_cast<size_t>(index)] = ReplaceLineBreakMarks(value);
    }
    return true;
}

void InitialiseLanguage() {
    LanguageFile = GetLanguageFileName("Software\\Tamrak\\Rondel\\Language");
    LoadLanguageStrings(LanguageStrings, kHighestLanguageString, LanguageFile, "Strings");
}
