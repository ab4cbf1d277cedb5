#include <windows.h>

#include "os/CommandLine.h"

// The command line exactly as the process was started with it, quotes and
// all, in the system code page.
std::string CmdLine() {
    const char* line = ::GetCommandLineA();
    return line ? std::string(line) : std::string();
}
