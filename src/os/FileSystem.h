// File-system queries and file-name parts, with the platform's delimiters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Characters that end a directory part: "/" on Linux, "\\:" on Windows.
extern const std::string_view kPathDelimiters;
// The delimiter appended to make a directory name end in one.
extern const char kPathDelimiter;

// True when the name is an existing file that is not a directory.
bool FileExists(const std::string& name);

// True when the name is an existing directory.
bool DirectoryExists(const std::string& name);

// The extension: from the last full stop to the end, when that full stop comes
// after the last path delimiter; otherwise empty.
std::string ExtractFileExt(const std::string& name);

// The directory part: up to and including the last path delimiter; empty
// when there is none.
std::string ExtractFilePath(const std::string& name);

// The path with the platform's delimiter appended, unless it is empty or
// already ends in one. Only the last character is examined.
std::string AddTrailingBackslash(const std::string& path);

// Full file name of the running executable.
std::string ExecutableFileName();

// The user's documents folder without a trailing delimiter, or empty when it
// cannot be determined.
std::string DocumentsFolder();

// The user's documents folder with a trailing delimiter; empty when it
// cannot be determined.
std::string GetMyDocumentsPath();

// The system's text for an error number (errno on Linux).
std::string SystemErrorMessage(int errorCode);

// The error number of the last failed system call.
int LastSystemError();

// Opens the file for reading and returns its size in bytes; raises EFOpenError
// with the system's description when it cannot be opened.
std::int64_t FileSizeOfNamedFile(const std::string& name);
