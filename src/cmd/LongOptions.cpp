#include "cmd/LongOptions.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr std::string_view kHelpHint = " Please run RondelCmd to get help.";

// A switch: its row names the field it turns on.
template <bool TLongOptions::*Field>
bool SetSwitch(TLongOptions& options, std::string_view) {
    options.*Field = true;
    return true;
}

// Exactly one decimal digit: "--vbr=", "--vbr=10" and "--vbr= 2" are refused.
bool SetVbrQuality(TLongOptions& options, std::string_view value) {
    if (value.size() != 1 || value[0] < '0' || value[0] > '9')
        return false;
    options.VbrQuality = static_cast<std::uint8_t>(value[0] - '0');
    return true;
}

// A switch takes no value; an option with a value takes it only in the form
// --name=value.
struct TLongOptionRule {
    std::string_view Name;       // with its two minus signs
    std::string_view ValueHint;  // "=N" for an option with a value; empty for a switch
    std::string_view Help;
    // Stores the option; false when the value is not one the option takes.
    bool (*Apply)(TLongOptions& options, std::string_view value);
    std::string_view ValueRule;  // what a bad value is told, for an option with a value
};

// In the order the help text lists them.
constexpr TLongOptionRule kLongOptionRules[] = {
    {"--gapless", "", "Write a LAME info frame, so that players play exactly the input's samples.",
     SetSwitch<&TLongOptions::Gapless>, ""},
    {"--joint", "", "Encode in joint stereo.", SetSwitch<&TLongOptions::Joint>, ""},
    {"--vbr", "=N", "Variable bit rate of quality N, 0 (best) to 9; -B is then not used.",
     SetVbrQuality, "needs a number from 0 to 9"},
    {"--id3v2", "", "Always write an ID3v2.4 tag (UTF-8) besides the ID3v1 tag.",
     SetSwitch<&TLongOptions::Id3v2>, ""},
    {"--copy-tags", "",
     "Take title, artist, album, year, comment, genre and track from the WAV file.",
     SetSwitch<&TLongOptions::CopyTags>, ""},
    {"--quiet", "", "Show no progress on standard error.", SetSwitch<&TLongOptions::Quiet>, ""},
    {"--help", "", "Show this help.", SetSwitch<&TLongOptions::Help>, ""},
    {"--version", "", "Show the program's version.", SetSwitch<&TLongOptions::Version>, ""},
};

const TLongOptionRule* FindLongOptionRule(std::string_view name) {
    const auto found = std::ranges::find(kLongOptionRules, name, &TLongOptionRule::Name);
    return found == std::end(kLongOptionRules) ? nullptr : &*found;
}

// Applies one long option; the error line when it is not good.
std::optional<std::string> ApplyLongOption(std::string_view parameter, TLongOptions& options) {
    const std::size_t equals = parameter.find('=');
    const std::string_view name = parameter.substr(0, equals);
    const TLongOptionRule* rule = FindLongOptionRule(name);
    if (rule == nullptr)
        return "Unknown option: " + std::string(name) + "." + std::string(kHelpHint);
    const bool hasValue = equals != std::string_view::npos;
    const bool takesValue = !rule->ValueHint.empty();
    if (!takesValue && hasValue)
        return "Option " + std::string(name) + " takes no value." + std::string(kHelpHint);
    const std::string_view value = hasValue ? parameter.substr(equals + 1) : std::string_view();
    if ((takesValue && !hasValue) || !rule->Apply(options, value))
        return "Option " + std::string(name) + " " + std::string(rule->ValueRule) + "." +
               std::string(kHelpHint);
    return std::nullopt;
}

}  // namespace

TLongOptionScan ScanLongOptions(std::span<const std::string> longOptions) {
    TLongOptionScan scan;
    for (const std::string& parameter : longOptions) {
        if (auto error = ApplyLongOption(parameter, scan.Options)) {
            scan.Error = std::move(*error);
            break;
        }
    }
    return scan;
}

std::vector<std::string> LongOptionHelpLines() {
    constexpr std::size_t kHelpColumn = 20;
    std::vector<std::string> lines;
    for (const TLongOptionRule& rule : kLongOptionRules) {
        std::string line(rule.Name);
        line += rule.ValueHint;
        line += ":";
        line.resize(std::max(kHelpColumn, line.size() + 1), ' ');
        line += rule.Help;
        lines.push_back(std::move(line));
    }
    return lines;
}
