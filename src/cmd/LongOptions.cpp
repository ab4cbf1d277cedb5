#include "cmd/LongOptions.h"

#include <algorithm>
#include <string_view>

#include "audio/tags/AuTags.h"

namespace {

constexpr std::string_view kHelpHint = " Please run RondelCmd to get help.";

// A switch: its row names the field it turns on.
template <bool TLongOptions::*Field>
bool SetSwitch(TLongOptions& options, std::string_view) {
    options.*Field = true;
    return true;
}

// A text option: any value, even an empty one.
template <std::optional<std::string> TLongOptions::*Field>
bool SetText(TLongOptions& options, std::string_view value) {
    options.*Field = std::string(value);
    return true;
}

// A text option that needs some value.
template <std::optional<std::string> TLongOptions::*Field>
bool SetNonEmptyText(TLongOptions& options, std::string_view value) {
    if (value.empty())
        return false;
    options.*Field = std::string(value);
    return true;
}

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// One to nine decimal digits, not all of them zero: a count from 1 on.
bool IsPositiveNumber(std::string_view text) {
    constexpr std::size_t kMaxDigits = 9;
    return !text.empty() && text.size() <= kMaxDigits &&
           std::ranges::all_of(text, IsDecimalDigit) &&
           !std::ranges::all_of(text, [](char c) { return c == '0'; });
}

// "N" or "N/TOTAL", each a number from 1 on, as the track frame holds it.
bool SetTrack(TLongOptions& options, std::string_view value) {
    const std::size_t slash = value.find('/');
    const bool good =
        slash == std::string_view::npos
            ? IsPositiveNumber(value)
            : IsPositiveNumber(value.substr(0, slash)) && IsPositiveNumber(value.substr(slash + 1));
    if (good)
        options.Track = std::string(value);
    return good;
}

// A name as it is, or the number of a genre of the ID3v1 list, which stands
// for that genre's name.
bool SetGenre(TLongOptions& options, std::string_view value) {
    if (value.empty())
        return false;
    if (!std::ranges::all_of(value, IsDecimalDigit)) {
        options.Genre = std::string(value);
        return true;
    }
    constexpr std::size_t kMaxDigits = 3;
    if (value.size() > kMaxDigits)
        return false;
    const auto id = static_cast<std::size_t>(std::stoi(std::string(value)));
    if (id >= TId3v1Tags::kGenreCount)
        return false;
    options.Genre = std::string(TId3v1Tags::GenreNames[id]);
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
    {"--track", "=N[/TOTAL]", "Set the track number, with the number of tracks if wanted.",
     SetTrack, "needs a number from 1, or two as N/TOTAL"},
    {"--genre", "=NAME", "Set the genre: a name, or the number of an ID3v1 genre (0 to 147).",
     SetGenre, "needs a genre name or a number from 0 to 147"},
    {"--comment", "=TEXT", "Set the comment.", SetText<&TLongOptions::Comment>, ""},
    {"--cover", "=FILE", "Put a JPEG or PNG picture into the ID3v2 tag as the front cover.",
     SetNonEmptyText<&TLongOptions::Cover>, "needs a file name"},
    {"--no-clobber", "", "Keep an output file that exists: convert nothing, exit code 6.",
     SetSwitch<&TLongOptions::NoClobber>, ""},
    {"--stdout", "", "Write the MP3 to standard output and the messages to standard error.",
     SetSwitch<&TLongOptions::Stdout>, ""},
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

bool LongOptionTakesValue(std::string_view name) {
    const TLongOptionRule* rule = FindLongOptionRule(name);
    return rule != nullptr && !rule->ValueHint.empty();
}
