// File-system queries and file-name parts, with the platform's delimiters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Characters that end a directory part: "/" on Linux; on Windows "\\", "/"
// (which the system takes as a separator everywhere) and the drive's ":".
extern const std::string_view kPathDelimiters;
// Characters that separate folders: "/" on Linux, "\\" and "/" on Windows.
extern const std::string_view kDirectorySeparators;
// The delimiter appended to make a directory name end in one.
extern const char kPathDelimiter;

// True when the name is an existing file that is not a directory.
bool FileExists(const std::string& name);

// True when the name is an existing directory.
bool DirectoryExists(const std::string& name);

// True when both names lead to one and the same existing file, whatever the
// spelling: relative or absolute, through links or a hard link (the file's
// identity after following links: device and inode on Linux, volume serial
// and file index on Windows). False when either does not exist.
bool SameExistingFile(const std::string& a, const std::string& b);

// The file a name leads to once its symbolic links are followed: where a
// create through the name would put the file, and what is there now. A
// relative link target is taken from the link's folder.
struct TLinkTarget {
    bool Followed = false;  // false: a link could not be read, or too many (Error)
    int Error = 0;
    std::string Name;  // the name itself when it is no link
    bool Exists = false;
    bool Regular = false;              // an existing plain file (not a folder, FIFO, device)
    std::uint32_t PermissionBits = 0;  // rwx for user, group and others; 0 on Windows
    std::uint32_t Owner = 0;           // user and group of an existing file; 0 on Windows
    std::uint32_t Group = 0;
    // Set (and Followed false, Error EACCES) when a link lies in a sticky
    // folder that everyone may write and belongs neither to the user nor to
    // the folder's owner: the kernel's protected-symlinks rule, which a plain
    // open applies there, so that a link planted in /tmp by another user
    // leads nowhere. It is applied whether the system enables the rule or not.
    std::string RefusedLink;
};

// Links are followed on Linux only; on Windows the name is its own target.
TLinkTarget FollowLinks(const std::string& name);

// True when the folder is sticky and everyone may write it (/tmp): anyone may
// put a file or a link there, and only its owner may remove or rename it.
// False on Windows.
bool IsSharedStickyFolder(const std::string& folder);

// The extension: from the last full stop to the end, when that full stop comes
// after the last path delimiter; otherwise empty.
std::string ExtractFileExt(const std::string& name);

// The directory part: up to and including the last path delimiter; empty
// when there is none.
std::string ExtractFilePath(const std::string& name);

// The path with the platform's delimiter appended, unless it is empty or
// already ends in a folder separator. Only the last character is examined.
std::string AddTrailingBackslash(const std::string& path);

// Full file name of the running executable.
std::string ExecutableFileName();

// The user's documents folder without a trailing delimiter, or empty when it
// cannot be determined.
std::string DocumentsFolder();

// The user's documents folder with a trailing delimiter; empty when it
// cannot be determined.
std::string GetMyDocumentsPath();

// The folder for temporary files (TMPDIR, or /tmp, on Linux; the user's
// temporary folder on Windows), with a trailing delimiter.
std::string TemporaryFolder();

// The system's text for an error number (errno on Linux).
std::string SystemErrorMessage(int errorCode);

// The error number of the last failed system call.
int LastSystemError();

// Opens the file for reading and returns its size in bytes; raises EFOpenError
// with the system's description when it cannot be opened.
std::int64_t FileSizeOfNamedFile(const std::string& name);
