/*
 * Splits a command line once, in the TCommandLine constructor, into long options and plain
 * parameters, and answers the two-character option questions from the plain list alone. HasOption
 * searches whole normalised parameters, while OptionValue compares just their first two characters
 * and returns the rest as typed. The free functions build a fresh TCommandLine from the process's
 * arguments at each call and keep no state between calls.
 */
#include "cmd/myutility.h"

#include <string_view>

#include "os/CommandLine.h"
#include "runtime/StringList.h"

namespace {

// Without the cast, a byte above 127 would be negative where char is signed and be trimmed like a
// blank.
bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

constexpr std::string_view kLongOptionPrefix = "--";
constexpr std::string_view kEndOfLongOptions = "--";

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

TCommandLine::TCommandLine(std::span<const std::string> arguments, std::string wholeLine)
    : wholeLine_(std::move(wholeLine)) {
    if (arguments.empty())
        return;
    program_ = arguments.front();
    parameters_.assign(arguments.begin() + 1, arguments.end());
    bool longOptionsEnded = false;
    for (const std::string& parameter : arguments.subspan(1)) {
        // The whole-text test must come before the prefix test, since "--" also starts with the
        // prefix. After it both tests are off: "--id3v2 -- --a.wav --" gives one long option and
        // the plain parameters "--a.wav" and "--".
        if (!longOptionsEnded && parameter == kEndOfLongOptions)
            longOptionsEnded = true;
        else if (!longOptionsEnded && parameter.starts_with(kLongOptionPrefix))
            longOptions_.push_back(parameter);
        else
            plain_.push_back(parameter);
    }
}

TCommandLine TCommandLine::OfProcess() {
    return TCommandLine(CommandLineArguments(), CmdLine());
}

int TCommandLine::PlainCount() const {
    return static_cast<int>(plain_.size());
}

std::string TCommandLine::Plain(int index) const {
    if (index == 0)
        return program_;
    if (index < 0 || static_cast<std::size_t>(index) > plain_.size())
        return {};
    return plain_[static_cast<std::size_t>(index) - 1];
}

bool TCommandLine::HasOption(const std::string& option) const {
    const std::string wanted = NormalizeOption(option);
    // An empty text is found in every string, so a blank option would otherwise match the first
    // plain parameter.
    if (wanted.empty())
        return false;
    for (const std::string& parameter : plain_) {
        if (NormalizeOption(parameter).find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

std::optional<std::string> TCommandLine::OptionValue(const std::string& option) const {
    const std::string wanted = NormalizeOption(option);
    for (const std::string& parameter : plain_) {
        // Only the name is normalised: "-b128" and "-B128" both answer "-B" with "128", and a bare
        // "-B" answers with an empty string, not nullopt.
        if (NormalizeOption(GetOptionName(parameter)) == wanted)
            return GetOptionArgument(parameter);
    }
    return std::nullopt;
}

int OptionParamCount() {
    return TCommandLine::OfProcess().PlainCount();
}

std::string OptionParamStr(int index) {
    return TCommandLine::OfProcess().Plain(index);
}

bool HasOption(const std::string& option) {
    return TCommandLine::OfProcess().HasOption(option);
}

std::string GetOptionValue(const std::string& option) {
    return TCommandLine::OfProcess().OptionValue(option).value_or(std::string());
}

bool OptionGiven(const std::string& option) {
    return TCommandLine::OfProcess().OptionValue(option).has_value();
}

TLongOptionScan ScanLongOptions() {
    return ScanLongOptions(TCommandLine::OfProcess().LongOptions());
}
