// Interrupts a conversion with Ctrl+C on Windows and reports what it left:
//
//   interrupt_probe RONDELCMD FOLDER RESULT_FILE
//
// converts a WAV read from a pipe into FOLDER\out.mp3; once the run's
// temporary file stands in FOLDER (the run is converting), sends Ctrl+C to
// the console and waits for the run to end. RESULT_FILE receives two lines:
// "exit <the run's exit code>" and "left <what FOLDER holds>". The pipe is
// held open, so the run cannot end by reaching the end of its input.
//
// A console event reaches only the processes of one console, and the tests
// run without one: the probe starts itself again in a console of its own
// (with a last argument "inside") and waits for that copy, which does the
// work. Test-only code: it calls the system directly.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr DWORD kLongestWaitMs = 120000;  // a run that never ends fails the test, not the suite

class THandle {
  public:
    explicit THandle(HANDLE handle = nullptr) : handle_(handle) {}
    ~THandle() {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HANDLE Get() const { return handle_; }
    HANDLE* Out() { return &handle_; }

  private:
    HANDLE handle_;
};

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

// The names in the folder, "." and ".." left out, separated by spaces.
std::wstring FolderContent(const std::wstring& folder) {
    std::wstring names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names += (names.empty() ? L"" : L" ") + name;
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

// A 16-bit stereo WAV header whose data chunk announces far more than will
// come, then a second of silence.
std::vector<unsigned char> WavStart() {
    std::vector<unsigned char> bytes = {
        'R', 'I', 'F', 'F', 0xF8, 0xFF, 0xFF, 0x7F, 'W', 'A',  'V',  'E',  'f',  'm',  't',
        ' ', 16,  0,   0,   0,    1,    0,    2,    0,   0x44, 0xAC, 0,    0,    0x10, 0xB1,
        2,   0,   4,   0,   16,   0,    'd',  'a',  't', 'a',  0xD4, 0xFF, 0xFF, 0x7F};
    bytes.resize(bytes.size() + 44100 * 4, 0);
    return bytes;
}

bool WriteUtf8(const std::wstring& path, const std::wstring& text) {
    const int count = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), count, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), count, bytes.data(), length, nullptr, nullptr);
    THandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file.Get() != INVALID_HANDLE_VALUE &&
           ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) &&
           written == bytes.size();
}

bool WaitForTemporaryFile(const std::wstring& folder, HANDLE run) {
    for (DWORD waited = 0; waited < kLongestWaitMs; waited += 20) {
        if (FolderContent(folder).find(L".part") != std::wstring::npos)
            return true;
        if (::WaitForSingleObject(run, 20) == WAIT_OBJECT_0)
            return false;  // ended before it converted
    }
    return false;
}

// The probe itself outlives the event it sends.
BOOL WINAPI Outlive(DWORD /*controlType*/) {
    return TRUE;
}

int Inside(const std::wstring& program, const std::wstring& folder, const std::wstring& result) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    THandle read, write;
    if (!::CreatePipe(read.Out(), write.Out(), &inherit, 0))
        return 2;
    ::SetHandleInformation(write.Get(), HANDLE_FLAG_INHERIT, 0);
    THandle nul(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read.Get();
    startup.hStdOutput = nul.Get();
    startup.hStdError = nul.Get();
    std::wstring line = Quoted(program) + L" - " + Quoted(L"-O" + folder + L"\\out.mp3");
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &info))
        return 3;
    THandle run(info.hProcess), thread(info.hThread);
    ::SetConsoleCtrlHandler(Outlive, TRUE);
    const std::vector<unsigned char> wav = WavStart();
    DWORD written = 0;
    ::WriteFile(write.Get(), wav.data(), static_cast<DWORD>(wav.size()), &written, nullptr);
    const bool converting = WaitForTemporaryFile(folder, run.Get());
    if (converting)
        ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    if (::WaitForSingleObject(run.Get(), kLongestWaitMs) != WAIT_OBJECT_0)
        ::TerminateProcess(run.Get(), 9);
    DWORD code = 0;
    ::GetExitCodeProcess(run.Get(), &code);
    const std::wstring report = std::wstring(converting ? L"exit " : L"ended before converting ") +
                                std::to_wstring(code) + L"\nleft " + FolderContent(folder) + L"\n";
    return WriteUtf8(result, report) ? 0 : 4;
}

// Starts the copy in a console of its own and waits for it.
int Outside(const std::wstring& self, const std::vector<std::wstring>& arguments) {
    std::wstring line = Quoted(self);
    for (const std::wstring& argument : arguments) line += L" " + Quoted(argument);
    line += L" inside";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                          nullptr, nullptr, &startup, &info))
        return 5;
    THandle copy(info.hProcess), thread(info.hThread);
    if (::WaitForSingleObject(copy.Get(), 2 * kLongestWaitMs + 10000) != WAIT_OBJECT_0) {
        ::TerminateProcess(copy.Get(), 9);
        return 6;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(copy.Get(), &code);
    return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 5 && std::wstring(argv[4]) == L"inside")
        return Inside(argv[1], argv[2], argv[3]);
    if (argc != 4) {
        std::fputs("usage: interrupt_probe RONDELCMD FOLDER RESULT_FILE\n", stderr);
        return 1;
    }
    return Outside(argv[0], {argv[1], argv[2], argv[3]});
}
