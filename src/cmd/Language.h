// The table of interface strings, read at start-up from the language file
// that the user chose in the registry.
//
// The registry value "Language" of key "Software\Tamrak\Rondel" names a file
// beside the executable, with or without the extension ".lng"; without a
// usable value "English.lng" beside the executable is used. The file is INI
// text whose section "Strings" holds the entries under the keys 0 to 450;
// "||" in an entry stands for a line break (CR LF).
#pragma once

#include <array>
#include <span>
#include <string>

inline constexpr int kHighestLanguageString = 450;

// The chosen language file's full name; set once at start-up.
extern std::string LanguageFile;
// Entries 0 to 450; an entry is filled only from a non-empty value of the file.
extern std::array<std::string, kHighestLanguageString + 1> LanguageStrings;

// Full file name of the program's own executable.
std::string GetExeFileName();

// The executable's folder, with a trailing delimiter, followed by the name.
std::string PathBesideExe(const std::string& fileName);

// registryPath is a key path and a value name joined by a backslash. Never
// fails: registry errors and missing files lead to "English.lng" beside the
// executable.
std::string GetLanguageFileName(const std::string& registryPath);

// Fills table[0..highestIndex] (within the table) from the section's keys "0",
// "1", ...; an empty or missing value leaves its entry as it was, and "||"
// becomes CR LF, scanning from left to right without overlap. A missing file
// is not an error. Always true.
bool LoadLanguageStrings(std::span<std::string> table, int highestIndex,
                         const std::string& fileName, const std::string& section);

// Start-up: chooses the language file and loads the table.
void InitialiseLanguage();
