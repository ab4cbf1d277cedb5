#include "cmd/myutility.h"

#include <optional>

#include "os/CommandLine.h"
#include "runtime/StringList.h"

namespace {

bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// Index of the first parameter that begins with the option, if any.
std::optional<int> FindOptionParameter(const std::string& option) {
    const std::string wanted = NormalizeOption(option);
    for (int i = 1; i <= ParamCount(); ++i) {
        if (NormalizeOption(GetOptionName(ParamStr(i))) == wanted)
            return i;
    }
    return std::nullopt;
}

}  // namespace

std::string NormalizeOption(const std::string& text) {
    const std::string lowered = LowerCaseAscii(text);
    size_t first = 0;
    size_t last = lowered.size();
    while (first < last && IsBlankOrControl(lowered[first])) ++first;
    while (last > first && IsBlankOrControl(lowered[last - 1])) --last;
    return lowered.substr(first, last - first);
}

std::string GetOptionName(const std::string& parameter) {
    return parameter.size() < 2 ? std::string() : parameter.substr(0, 2);
}

std::string GetOptionArgument(const std::string& parameter) {
    return parameter.size() <= 2 ? std::string() : parameter.substr(2);
}

bool HasOption(const std::string& option) {
    const std::string wanted = NormalizeOption(option);
    if (wanted.empty())
        return false;
    for (int i = 1; i <= ParamCount(); ++i) {
        if (NormalizeOption(ParamStr(i)).find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

std::string GetOptionValue(const std::string& option) {
    const auto index = FindOptionParameter(option);
    return index ? GetOptionArgument(ParamStr(*index)) : std::string();
}

bool OptionGiven(const std::string& option) {
    return FindOptionParameter(option).has_value();
}
