// Helpers shared by the tests: temporary folders, running the built program
// and other tools, and reading and writing whole files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + kDelimiter + name; }

  private:
#ifdef _WIN32
    static constexpr char kDelimiter = '\\';
#else
    static constexpr char kDelimiter = '/';
#endif
    std::string path_;
};

// Sets (or, with nullopt, removes) an environment variable of this process
// and restores the old state when it goes away.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

struct ProcessResult {
    int exitCode = -1;  // -1 when the process did not exit normally
    int signal = 0;     // the signal that ended it, if any
    std::string out;    // standard output
    std::string err;    // standard error
};

struct RunOptions {
    std::string workingDir;                      // empty: the current folder
    std::map<std::string, std::string> env;      // added to or replacing the environment
    std::vector<std::string> unsetEnv;           // removed from the environment
    std::optional<std::uint64_t> fileSizeLimit;  // RLIMIT_FSIZE for the child, SIGXFSZ ignored
    std::string stdinText;
    std::string stdinFile;  // when set, standard input reads this file instead of stdinText
    // Linux only: called with the child's process id on a thread of its own
    // while the child runs (to watch its files, to send it a signal). The
    // child is reaped only after it has returned, so the id stays the
    // child's; it must return by itself once the child has ended
    // (ChildHasEnded tells).
    std::function<void(int pid)> whileRunning;
};

#ifndef _WIN32
// True once the child has ended (it is not reaped by the call).
bool ChildHasEnded(int pid);
#endif

// Runs program with the arguments (argv[0] is the program) and collects its output.
ProcessResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs the built RondelCmd with the parameters; HOME and XDG_CONFIG_HOME point
// into the given folder so no test touches the real user's store.
ProcessResult RunRondelCmd(const std::vector<std::string>& parameters, const std::string& home,
                           RunOptions options = {});

// The command line a program started by RunProcess with argv reports: on
// Windows exactly the line RunProcess passed (each argument quoted by the C
// runtime's rule where needed); on Linux the program rebuilds it from its
// arguments, enclosing one that is empty or holds a blank or a double quote
// in double quotes.
std::string ExpectedCommandLine(const std::vector<std::string>& argv);

// The text with every LF replaced by the platform's line end: expectations
// are written with LF, the program writes the platform's line end.
std::string Lines(const std::string& text);

// The built program's path.
std::string RondelCmdPath();

// True when the tool can be found on PATH.
bool ToolAvailable(const std::string& tool);

#ifdef _WIN32
// Removes a key of the current user's registry with all its values and
// subkeys; nothing when it does not exist.
void DeleteRegistryTree(const std::string& path);
#endif

// The file name as the platform's file functions take it (wide on Windows).
std::filesystem::path NativePath(const std::string& path);

// The bytes the program writes for UTF-8 text into a pipe or a file: the
// text itself on Linux; on Windows the text in the ANSI code page, with '?'
// for a character that code page lacks.
std::string RedirectedText(const std::string& text);

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
void WriteFileText(const std::string& path, const std::string& text);
