// Test-only code may call the operating system directly: it spawns the
// program under test and prepares its surroundings.
#include "helpers/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and the same string
    // holds the real folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "rondel-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do. A folder that cannot be removed stays behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // The old value is copied before the change, since setenv may invalidate the pointer getenv
    // returned. A variable that was set but empty is kept as an empty string, which differs from
    // one that was not set.
    if (const char* old = std::getenv(name_.c_str()))
        old_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// Two objects for the same name must end in reverse order of creation, as nested scopes do, or the
// older value is not the one left in place.
ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

namespace {

// Removals come before additions, so a name in both unsetEnv and env ends up set to the value from
// env.
std::vector<std::string> BuildEnvironment(const RunOptions& options) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Only the first equals sign separates name and value: "A=b=c" gives the name A and the
        // value b=c.
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& name : options.unsetEnv) variables.erase(name);
    for (const auto& [name, value] : options.env) variables[name] = value;
    std::vector<std::string> result;
    for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
    return result;
}

// The pointers refer to the strings' own buffers, so the vector must outlive the result and stay
// unchanged. The null pointer at the end is how execve finds the end of the list.
std::vector<char*> PointerArray(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const RunOptions& options) {
    int outPipe[2], errPipe[2], inPipe[2];
    // Close-on-exec makes the original descriptors vanish at execve, while the copies made by dup2
    // stay open. Otherwise the child would hold the write end of its own input and never see its
    // end.
    if (::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC) || ::pipe2(inPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    // Everything that allocates is prepared before the fork: in the child of a process with
    // several threads, another thread's heap lock could stay held forever.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = BuildEnvironment(options);
    auto argPointers = PointerArray(arguments);
    auto envPointers = PointerArray(environment);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The input file is opened before chdir, so a relative name counts from the test's folder
        // and not from workingDir. A failure here, in chdir or in execve shows up as exit code
        // 127.
        const int input = options.stdinFile.empty()
                              ? inPipe[0]
                              : ::open(options.stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (input < 0)
            ::_exit(127);
        ::dup2(input, STDIN_FILENO);
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        if (!options.workingDir.empty() && ::chdir(options.workingDir.c_str()) != 0)
            ::_exit(127);
        // The program meets the default handling of every signal, whatever
        // the test runner was started with (a background job ignores SIGINT
        // and SIGQUIT, nohup ignores SIGHUP, some runners ignore SIGPIPE).
        for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
            // The system does not let a process change the handling of these two.
            if (signalNumber != SIGKILL && signalNumber != SIGSTOP)
                ::signal(signalNumber, SIG_DFL);
        }
        // Signals whose default action dumps core (SIGQUIT, SIGXCPU) leave
        // no core files in the build tree.
        struct rlimit noCore {
            0, 0
        };
        ::setrlimit(RLIMIT_CORE, &noCore);
        sigset_t unblocked;
        // The mask of blocked signals survives both fork and execve, so it has to be cleared here
        // as well.
        sigemptyset(&unblocked);
        ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        // This must follow the loop above, which would set SIGXFSZ back to its default. An ignored
        // signal stays ignored across execve, so a write beyond the limit fails with an error
        // instead of ending the program.
        if (options.fileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {
                *options.fileSizeLimit, *options.fileSizeLimit
            };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execve(argPointers[0], argPointers.data(), envPointers.data());
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (!options.stdinText.empty()) {
        [[maybe_unused]] auto ignored =
            ::write(inPipe[1], options.stdinText.data(), options.stdinText.size());
    }
    ::close(inPipe[1]);

    std::thread watcher;
    if (options.whileRunning)
        watcher = std::thread(options.whileRunning, static_cast<int>(pid));

    ProcessResult result;
    std::array<pollfd, 2> fds{{{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open = 2;
    std::array<char, 65536> buffer{};
    // Both pipes are served in one loop, so a child that fills one is not stuck while the other is
    // being waited for. The loop ends when every holder of the write ends has closed them,
    // including processes the child started.
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            // poll skips a negative descriptor, which is how a finished pipe is left out. Any
            // event leads to a read, because a closed pipe may report a hangup without POLLIN;
            // read then gives what is left and finally 0.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                sinks[i]->append(buffer.data(), static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Joined before the child is reaped: until then its process id cannot
    // pass to another process, so a signal from the watcher reaches no other.
    if (watcher.joinable())
        watcher.join();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only one of the two cases applies, so a child ended by a signal keeps the exit code -1.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

bool ChildHasEnded(int pid) {
    // The structure starts zeroed because waitid also returns 0 when the child is still running;
    // only a matching process id tells that it has ended. WNOWAIT leaves the child for waitpid in
    // RunProcess.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

std::string RondelCmdPath() {
    return RONDEL_CMD_PATH;
}

// The arguments prog, a b and an empty one give: prog "a b" "". A double quote inside an argument
// is not escaped.
std::string ExpectedCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& p = argv[i];
        const bool quote = p.empty() || p.find_first_of(" \"") != std::string::npos;
        line += (i > 0 ? " " : "") + (quote ? "\"" + p + "\"" : p);
    }
    return line;
}

bool ToolAvailable(const std::string& tool) {
    // command is built into the shell, hence the detour through sh, which searches the PATH of
    // this process.
    const auto result = RunProcess({"/bin/sh", "-c", "command -v " + tool + " >/dev/null"});
    return result.exitCode == 0;
}

std::filesystem::path NativePath(const std::string& path) {
    return std::filesystem::path(path);
}

std::string RedirectedText(const std::string& text) {
    return text;
}
