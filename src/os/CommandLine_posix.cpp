/*
 * Copies argv into strings and rebuilds a command line from the list InitCommandLine stored, so
 * CmdLine is empty before that call.
 */
#include "os/CommandLine.h"

namespace {

std::string QuoteIfNeeded(const std::string& argument) {
    const bool needsQuotes = argument.empty() || argument.find_first_of(" \"") != std::string::npos;
    return needsQuotes ? "\"" + argument + "\"" : argument;
}

}  // namespace

std::vector<std::string> ProcessArguments(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    // A null entry becomes an empty string, which keeps later parameters at their own index.
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
    return arguments;
}

std::string CmdLine() {
    std::string line;
    const auto& arguments = CommandLineArguments();
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            line += ' ';
        line += QuoteIfNeeded(arguments[i]);
    }
    return line;
}
