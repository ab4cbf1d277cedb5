#include <stdlib.h>
#include <windows.h>

#include <cstring>

#include "os/CommandLine.h"
#include "os/WideName.h"

// The C runtime's own split of the wide command line, the one a wide main()
// would be given. Its rule (and its wildcard setting: none expanded) is the
// one the narrow argv is split by, so the parameters are what they always
// were, only without the ANSI code page in between.
extern "C" {
struct TRuntimeStartupInfo {
    int newMode;
};
int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandWildcards,
                           TRuntimeStartupInfo* startupInfo);
}

namespace {

// True when the arguments are the runtime's own narrow split of this
// process's command line (main() is given a copy of it).
bool AreTheProcessArguments(int argc, const char* const* argv) {
    if (argc != __argc || !__argv)
        return false;
    for (int i = 0; i < argc; ++i) {
        if (!argv[i] || !__argv[i] || std::strcmp(argv[i], __argv[i]) != 0)
            return false;
    }
    return true;
}

}  // namespace

// main() passes on the runtime's narrow split, which stands for the wide
// one; arguments that a caller made up itself (a test) are taken as they
// are, already UTF-8.
std::vector<std::string> ProcessArguments(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    if (!AreTheProcessArguments(argc, argv)) {
        for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
        return arguments;
    }
    int count = 0;
    wchar_t** wideArguments = nullptr;
    wchar_t** environment = nullptr;
    TRuntimeStartupInfo startupInfo{};
    // The runtime owns the arrays it hands out for the life of the process.
    if (__wgetmainargs(&count, &wideArguments, &environment, 0, &startupInfo) < 0 || !wideArguments)
        return arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(wideArguments[i] ? SystemName(wideArguments[i]) : std::string());
    return arguments;
}

// The command line exactly as the process was started with it, quotes and
// all.
std::string CmdLine() {
    const wchar_t* line = ::GetCommandLineW();
    return line ? SystemName(line) : std::string();
}
