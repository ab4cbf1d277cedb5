#include "os/CommandLine.h"

namespace {

std::vector<std::string>& Arguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

}  // namespace

// On Windows the C runtime splits the command line by the system's rule
// (blanks separate, double quotes group blanks and are removed) into byte
// strings in the system code page; on Linux they are the process's argv.
// main() hands them over here.
void InitCommandLine(int argc, const char* const* argv) {
    auto& arguments = Arguments();
    arguments.clear();
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
}

const std::vector<std::string>& CommandLineArguments() {
    return Arguments();
}

int ParamCount() {
    const auto count = static_cast<int>(Arguments().size());
    return count > 0 ? count - 1 : 0;
}

std::string ParamStr(int index) {
    const auto& arguments = Arguments();
    if (index < 0 || static_cast<size_t>(index) >= arguments.size())
        return {};
    return arguments[static_cast<size_t>(index)];
}
