#include "os/CommandLine.h"

namespace {

std::vector<std::string>& Arguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

std::string QuoteIfNeeded(const std::string& argument) {
    const bool needsQuotes = argument.empty() || argument.find_first_of(" \"") != std::string::npos;
    return needsQuotes ? "\"" + argument + "\"" : argument;
}

}  // namespace

void InitCommandLine(int argc, const char* const* argv) {
    auto& arguments = Arguments();
    arguments.clear();
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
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

std::string CmdLine() {
    std::string line;
    const auto& arguments = Arguments();
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            line += ' ';
        line += QuoteIfNeeded(arguments[i]);
    }
    return line;
}
