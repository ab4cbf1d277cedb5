// Test-only code may call the operating system directly: it spawns the
// program under test and prepares its surroundings. This is the Windows side
// of TestSupport.h. The tests run under wine on the build machines, where the
// drive Z: is the Linux root, and the Linux tools the tests compare with
// (sox, ffmpeg, lame, mpg123, mutagen) are run there too: wine starts a Linux
// program but cannot wait for it or connect its standard handles, so such a
// program runs inside a shell that redirects its input and output to files
// and writes its exit status to a file last, which is waited for.
#include <windows.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "helpers/TestSupport.h"
#include "os/CodePage.h"

namespace {

std::wstring Wide(const std::string& text) {
    const std::u16string wide = SystemToWide(text);
    return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(const std::wstring& text) {
    return WideToSystem(std::u16string(text.begin(), text.end()));
}

// A Linux absolute path names the same file through the drive Z:.
std::string WindowsPath(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return path;
    std::string result = "Z:" + path;
    for (char& c : result) {
        if (c == '/')
            c = '\\';
    }
    return result;
}

// wine's own translation of a Windows file name to a Linux one; absent on a
// real Windows system, where no Linux tools exist.
using TUnixFileName = char* (*)(const wchar_t*);

TUnixFileName UnixFileNameFunction() {
    static const TUnixFileName function = [] {
        const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        return kernel ? reinterpret_cast<TUnixFileName>(reinterpret_cast<void*>(
                            ::GetProcAddress(kernel, "wine_get_unix_file_name")))
                      : nullptr;
    }();
    return function;
}

bool UnderWine() {
    return UnixFileNameFunction() != nullptr;
}

// An absolute Windows file name ("C:\...") as Linux sees it; anything else
// unchanged.
std::string UnixPath(const std::string& text) {
    const bool absolute = text.size() >= 3 && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
    if (!absolute || !UnderWine())
        return text;
    char* unix = UnixFileNameFunction()(Wide(text).c_str());
    if (!unix)
        return text;
    std::string result = unix;
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return result;
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

class THandle {
  public:
    explicit THandle(HANDLE handle = nullptr) : handle_(handle) {}
    ~THandle() { Close(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HANDLE Get() const { return handle_; }
    HANDLE* Out() { return &handle_; }
    void Close() {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
        handle_ = nullptr;
    }

  private:
    HANDLE handle_;
};

// A pipe whose one end the child inherits.
struct TPipe {
    THandle read, write;
    explicit TPipe(bool childReads) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!::CreatePipe(read.Out(), write.Out(), &inherit, 0))
            throw std::runtime_error("CreatePipe failed");
        ::SetHandleInformation(childReads ? write.Get() : read.Get(), HANDLE_FLAG_INHERIT, 0);
    }
};

// Moves what the pipe holds into sink without blocking; false once the
// pipe is broken (every writer closed).
bool ReadAvailable(HANDLE pipe, std::string& sink) {
    std::array<char, 65536> buffer{};
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
            return false;
        if (available == 0)
            return true;
        DWORD count = 0;
        const DWORD ask = available < buffer.size() ? available : static_cast<DWORD>(buffer.size());
        if (!::ReadFile(pipe, buffer.data(), ask, &count, nullptr) || count == 0)
            return false;
        sink.append(buffer.data(), count);
    }
}

// The environment block: the current variables with the changes applied,
// sorted without regard to case as the system expects.
std::wstring BuildEnvironment(const RunOptions& options) {
    std::map<std::wstring, std::wstring> variables;
    const std::unique_ptr<wchar_t, decltype(&::FreeEnvironmentStringsW)> block(
        ::GetEnvironmentStringsW(), &::FreeEnvironmentStringsW);
    for (const wchar_t* entry = block.get(); entry && *entry; entry += wcslen(entry) + 1) {
        const std::wstring text = entry;
        const auto equals = text.find(L'=', 1);
        if (equals != std::wstring::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& name : options.unsetEnv) variables.erase(Wide(name));
    for (const auto& [name, value] : options.env) variables[Wide(name)] = Wide(value);
    std::wstring result;
    for (const auto& [name, value] : variables) result += name + L"=" + value + L'\0';
    result += L'\0';
    return result;
}

}  // namespace

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::array<wchar_t, MAX_PATH + 1> temp{};
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
    if (length == 0 || length >= temp.size())
        throw std::runtime_error("GetTempPath failed");
    const std::wstring base(temp.data(), length);
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const std::wstring candidate =
            base + L"rondel-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount64());
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = Narrow(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(Wide(path_)), ignored);
}

std::string ExpectedCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i > 0)
            line += ' ';
        const std::string& argument = argv[i];
        if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
            line += argument;
            continue;
        }
        // The C runtime's rule: backslashes are literal unless they precede a
        // double quote, where each one and the quote are escaped.
        line += '"';
        size_t backslashes = 0;
        for (const char c : argument) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, '\\');
        line += '"';
    }
    return line;
}

namespace {

std::string ReadWholeFile(const std::wstring& path) {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Runs a Linux program under wine (see the top of this file). Its file-name
// arguments and working folder are translated to Linux names.
ProcessResult RunLinuxProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    if (options.fileSizeLimit)
        throw std::runtime_error("a file size limit for the child is not available here");
    const TempDir bridge;
    const std::string in = bridge.File("in"), out = bridge.File("out"), err = bridge.File("err");
    WriteFileText(in, options.stdinText);
    std::string command = "/usr/bin/env";
    for (const auto& name : options.unsetEnv) command += " -u " + ShellQuote(name);
    for (const auto& [name, value] : options.env) command += " " + ShellQuote(name + "=" + value);
    for (const auto& argument : argv) command += " " + ShellQuote(UnixPath(argument));
    std::string script;
    if (!options.workingDir.empty())
        script += "cd " + ShellQuote(UnixPath(options.workingDir)) + " && ";
    script += command + " < " + ShellQuote(UnixPath(in)) + " > " + ShellQuote(UnixPath(out)) +
              " 2> " + ShellQuote(UnixPath(err)) + "; echo $? > " +
              ShellQuote(UnixPath(bridge.File("rc.tmp"))) + "; mv " +
              ShellQuote(UnixPath(bridge.File("rc.tmp"))) + " " +
              ShellQuote(UnixPath(bridge.File("rc")));
    std::wstring commandLine = Wide(ExpectedCommandLine({"Z:\\bin\\sh", "-c", script}));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ProcessResult result;
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info)) {
        result.exitCode = 127;
        return result;
    }
    THandle process(info.hProcess), thread(info.hThread);
    // The status file appears when the program has ended; a program that
    // never ends stops the test after half an hour.
    const std::wstring status = Wide(bridge.File("rc"));
    for (int waited = 0; ::GetFileAttributesW(status.c_str()) == INVALID_FILE_ATTRIBUTES;
         ++waited) {
        if (waited > 30 * 60 * 100)
            return result;
        ::Sleep(10);
    }
    result.exitCode = std::stoi(ReadWholeFile(status));
    result.out = ReadWholeFile(Wide(out));
    result.err = ReadWholeFile(Wide(err));
    return result;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options) {
    if (argv.empty())
        throw std::invalid_argument("no program to run");
    if (!argv[0].empty() && argv[0].front() == '/') {
        if (!UnderWine()) {
            ProcessResult missing;
            missing.exitCode = 127;
            return missing;
        }
        return RunLinuxProgram(argv, options);
    }
    if (options.fileSizeLimit)
        throw std::runtime_error("a file size limit for the child is not available on Windows");
    std::vector<std::string> arguments = argv;
    arguments[0] = WindowsPath(arguments[0]);
    std::wstring commandLine = Wide(ExpectedCommandLine(arguments));
    std::wstring environment = BuildEnvironment(options);
    const std::wstring workingDir = Wide(WindowsPath(options.workingDir));

    TPipe in(true), out(false), err(false);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    THandle inputFile(options.stdinFile.empty()
                          ? nullptr
                          : ::CreateFileW(Wide(WindowsPath(options.stdinFile)).c_str(),
                                          GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = options.stdinFile.empty() ? in.read.Get() : inputFile.Get();
    startup.hStdOutput = out.write.Get();
    startup.hStdError = err.write.Get();
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                          workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &info)) {
        ProcessResult failed;
        failed.exitCode = 127;
        return failed;
    }
    THandle process(info.hProcess), thread(info.hThread);
    in.read.Close();
    inputFile.Close();
    out.write.Close();
    err.write.Close();

    ProcessResult result;
    // The input is written beside the reading below; the writer ends when
    // all is written or the program's end breaks the pipe.
    std::thread writer([&in, &options] {
        DWORD written = 0;
        if (!options.stdinText.empty())
            ::WriteFile(in.write.Get(), options.stdinText.data(),
                        static_cast<DWORD>(options.stdinText.size()), &written, nullptr);
        in.write.Close();
    });
    // The output is collected until the program has ended and its pipes are
    // empty. Waiting for the pipes to break instead would hang when a process
    // the program started (a debugger after a crash) inherited them.
    for (;;) {
        const bool ended = ::WaitForSingleObject(process.Get(), 5) == WAIT_OBJECT_0;
        const bool outOpen = ReadAvailable(out.read.Get(), result.out);
        const bool errOpen = ReadAvailable(err.read.Get(), result.err);
        if (ended || (!outOpen && !errOpen)) {
            if (!ended)
                ::WaitForSingleObject(process.Get(), INFINITE);
            ReadAvailable(out.read.Get(), result.out);
            ReadAvailable(err.read.Get(), result.err);
            break;
        }
    }
    writer.join();
    DWORD code = 0;
    if (::GetExitCodeProcess(process.Get(), &code))
        result.exitCode = static_cast<int>(code);
    return result;
}

std::string RondelCmdPath() {
    return WindowsPath(RONDEL_CMD_PATH);
}

bool ToolAvailable(const std::string& tool) {
    if (!UnderWine())
        return false;
    if (!tool.empty() && tool.front() == '/') {
        const DWORD attributes = ::GetFileAttributesW(Wide(WindowsPath(tool)).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    for (const char* folder : {"Z:\\usr\\bin\\", "Z:\\usr\\local\\bin\\", "Z:\\bin\\"}) {
        const DWORD attributes = ::GetFileAttributesW(Wide(folder + tool).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return true;
    }
    return false;
}

void DeleteRegistryTree(const std::string& path) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, Wide(path).c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, Wide(path).c_str());
}

std::filesystem::path NativePath(const std::string& path) {
    return std::filesystem::path(Wide(path));
}

std::string RedirectedText(const std::string& text) {
    const std::wstring wide = Wide(text);
    const int count = static_cast<int>(wide.size());
    const int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), count,
                                             nullptr, 0, "?", nullptr);
    std::string ansi(static_cast<size_t>(length > 0 ? length : 0), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), count, ansi.data(), length,
                          "?", nullptr);
    return ansi;
}
