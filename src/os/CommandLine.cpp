/*
 * Holds one process-wide argument list that InitCommandLine replaces and the accessors read;
 * before that call it is empty.
 */
#include "os/CommandLine.h"

namespace {

std::vector<std::string>& Arguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

}  // namespace

void InitCommandLine(int argc, const char* const* argv) {
    Arguments() = ProcessArguments(argc, argv);
}

const std::vector<std::string>& CommandLineArguments() {
    return Arguments();
}

int ParamCount() {
    const auto count = static_cast<int>(Arguments().size());
    // An empty list has no program entry to subtract, so it must not give -1.
    return count > 0 ? count - 1 : 0;
}

std::string ParamStr(int index) {
    const auto& arguments = Arguments();
    if (index < 0 || static_cast<size_t>(index) >= arguments.size())
        return {};
    return arguments[static_cast<size_t>(index)];
}
