#include "cmd/myutility.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "os/CommandLine.h"
#include "runtime/StringList.h"

namespace {

bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

constexpr std::string_view kLongOptionPrefix = "--";
constexpr std::string_view kEndOfLongOptions = "--";

// The process's parameters split into the long options and the plain ones,
// read afresh on every call like the two-character options are.
struct TSplitParameters {
    std::vector<std::string> LongOptions;
    std::vector<std::string> Plain;  // without the program
};

TSplitParameters SplitParameters() {
    TSplitParameters split;
    bool longOptionsEnded = false;
    for (int i = 1; i <= ParamCount(); ++i) {
        std::string parameter = ParamStr(i);
        if (!longOptionsEnded && parameter == kEndOfLongOptions)
            longOptionsEnded = true;
        else if (!longOptionsEnded && parameter.starts_with(kLongOptionPrefix))
            split.LongOptions.push_back(std::move(parameter));
        else
            split.Plain.push_back(std::move(parameter));
    }
    return split;
}

// The first plain parameter that begins with the option, if any.
std::optional<std::string> FindOptionParameter(const std::string& option) {
    const std::string wanted = NormalizeOption(option);
    for (std::string& parameter : SplitParameters().Plain) {
        if (NormalizeOption(GetOptionName(parameter)) == wanted)
            return std::move(parameter);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The long options, one row each. A switch takes no value; an option with a
// value takes it only in the form --name=value.

constexpr std::string_view kHelpHint = " Please run RondelCmd to get help.";

bool SetHelp(TLongOptions& options, std::string_view) {
    options.Help = true;
    return true;
}
bool SetVersion(TLongOptions& options, std::string_view) {
    options.Version = true;
    return true;
}
bool SetGapless(TLongOptions& options, std::string_view) {
    options.Gapless = true;
    return true;
}
bool SetJoint(TLongOptions& options, std::string_view) {
    options.Joint = true;
    return true;
}
bool SetId3v2(TLongOptions& options, std::string_view) {
    options.Id3v2 = true;
    return true;
}
bool SetCopyTags(TLongOptions& options, std::string_view) {
    options.CopyTags = true;
    return true;
}
bool SetQuiet(TLongOptions& options, std::string_view) {
    options.Quiet = true;
    return true;
}
// Exactly one decimal digit: "--vbr=", "--vbr=10" and "--vbr= 2" are refused.
bool SetVbrQuality(TLongOptions& options, std::string_view value) {
    if (value.size() != 1 || value[0] < '0' || value[0] > '9')
        return false;
    options.VbrQuality = static_cast<std::uint8_t>(value[0] - '0');
    return true;
}

// Decimal digits only, at most six of them: no sign, blank or unit.
std::optional<std::uint32_t> DecimalValue(std::string_view value) {
    constexpr std::size_t kMostDigits = 6;
    if (value.empty() || value.size() > kMostDigits)
        return std::nullopt;
    std::uint32_t number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return number;
}

bool IsOneOf(std::uint32_t value, std::span<const std::uint32_t> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Every constant bit rate of MPEG-1, 2 and 2.5; which of them a file can
// have depends on its sample rate, which only the encoder knows.
constexpr std::array<std::uint32_t, 18> kAnyMpegBitRate = {
    8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256, 320};
constexpr std::array<std::uint32_t, 9> kMpegSampleRates = {8000,  11025, 12000, 16000, 22050,
                                                           24000, 32000, 44100, 48000};
constexpr std::uint32_t kLowestLowpassHz = 100;
constexpr std::uint32_t kHighestLowpassHz = 24000;

bool SetBitRate(TLongOptions& options, std::string_view value) {
    const auto rate = DecimalValue(value);
    if (!rate || !IsOneOf(*rate, kAnyMpegBitRate))
        return false;
    options.BitRateKbps = *rate;
    return true;
}
bool SetQuality(TLongOptions& options, std::string_view value) {
    if (value.size() != 1 || value[0] < '0' || value[0] > '9')
        return false;
    options.Quality = static_cast<std::uint8_t>(value[0] - '0');
    return true;
}
bool SetMono(TLongOptions& options, std::string_view) {
    options.Mono = true;
    return true;
}
bool SetDownmix(TLongOptions& options, std::string_view) {
    options.Downmix = true;
    return true;
}
bool SetResample(TLongOptions& options, std::string_view value) {
    const auto rate = DecimalValue(value);
    if (!rate || !IsOneOf(*rate, kMpegSampleRates))
        return false;
    options.ResampleHz = *rate;
    return true;
}
bool SetLowpass(TLongOptions& options, std::string_view value) {
    const auto frequency = DecimalValue(value);
    if (!frequency || *frequency < kLowestLowpassHz || *frequency > kHighestLowpassHz)
        return false;
    options.LowpassHz = *frequency;
    return true;
}
bool SetReplayGain(TLongOptions& options, std::string_view) {
    options.ReplayGain = true;
    return true;
}

struct TLongOptionRule {
    std::string_view Name;       // with its two minus signs
    std::string_view ValueHint;  // "=N" for an option with a value; empty for a switch
    std::string_view Help;
    // Stores the option; false when the value is not one the option takes.
    bool (*Apply)(TLongOptions& options, std::string_view value);
    std::string_view ValueRule;  // what a bad value is told, for an option with a value
};

constexpr std::array<TLongOptionRule, 15> kLongOptionRules{{
    {"--gapless", "", "Write a LAME info frame, so that players play exactly the input's samples.",
     SetGapless, ""},
    {"--joint", "", "Encode in joint stereo.", SetJoint, ""},
    {"--vbr", "=N", "Variable bit rate of quality N, 0 (best) to 9; -B is then not used.",
     SetVbrQuality, "needs a number from 0 to 9"},
    {"--bitrate", "=N",
     "Constant bit rate in kbit/s, any of the MPEG version: 32 to 320 (MPEG-1), 8 to 160 "
     "(MPEG-2 and 2.5); wins over -B.",
     SetBitRate,
     "needs a bit rate in kbit/s: 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, "
     "192, 224, 256 or 320"},
    {"--quality", "=N", "Encoder quality, 0 (best, slowest) to 9 (fastest), as lame's -q.",
     SetQuality, "needs a number from 0 to 9"},
    {"--mono", "", "Mix stereo to one channel.", SetMono, ""},
    {"--downmix", "", "Mix 3 to 8 channels (2.1 to 7.1) to stereo.", SetDownmix, ""},
    {"--resample", "=RATE",
     "Encode at the sample rate RATE in Hz: 8000, 11025, 12000, 16000, 22050, 24000, 32000, "
     "44100 or 48000.",
     SetResample,
     "needs a sample rate in Hz: 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or "
     "48000"},
    {"--lowpass", "=HZ", "Lowpass filter at HZ Hz (100 to 24000) instead of the encoder's own.",
     SetLowpass, "needs a frequency in Hz from 100 to 24000"},
    {"--replaygain", "",
     "Measure the loudness (EBU R128) and write REPLAYGAIN_TRACK_GAIN and _PEAK (ID3v2).",
     SetReplayGain, ""},
    {"--id3v2", "", "Always write an ID3v2.4 tag (UTF-8) besides the ID3v1 tag.", SetId3v2, ""},
    {"--copy-tags", "",
     "Take title, artist, album, year, comment, genre and track from the WAV file.", SetCopyTags,
     ""},
    {"--quiet", "", "Show no progress on standard error.", SetQuiet, ""},
    {"--help", "", "Show this help.", SetHelp, ""},
    {"--version", "", "Show the program's version.", SetVersion, ""},
}};

const TLongOptionRule* FindLongOptionRule(std::string_view name) {
    const auto found =
        std::find_if(kLongOptionRules.begin(), kLongOptionRules.end(),
                     [name](const TLongOptionRule& rule) { return rule.Name == name; });
    return found == kLongOptionRules.end() ? nullptr : &*found;
}

// Applies one long option; the error line when it is not good.
std::optional<std::string> ApplyLongOption(const std::string& parameter, TLongOptions& options) {
    const std::size_t equals = parameter.find('=');
    const std::string_view whole(parameter);
    const std::string_view name = whole.substr(0, equals);
    const TLongOptionRule* rule = FindLongOptionRule(name);
    if (rule == nullptr)
        return "Unknown option: " + std::string(name) + "." + std::string(kHelpHint);
    const bool hasValue = equals != std::string::npos;
    const bool takesValue = !rule->ValueHint.empty();
    if (!takesValue && hasValue)
        return "Option " + std::string(name) + " takes no value." + std::string(kHelpHint);
    const std::string_view value = hasValue ? whole.substr(equals + 1) : std::string_view();
    if ((takesValue && !hasValue) || !rule->Apply(options, value))
        return "Option " + std::string(name) + " " + std::string(rule->ValueRule) + "." +
               std::string(kHelpHint);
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

int OptionParamCount() {
    return static_cast<int>(SplitParameters().Plain.size());
}

std::string OptionParamStr(int index) {
    if (index == 0)
        return ParamStr(0);
    const std::vector<std::string> plain = SplitParameters().Plain;
    if (index < 0 || static_cast<std::size_t>(index) > plain.size())
        return {};
    return plain[static_cast<std::size_t>(index) - 1];
}

bool HasOption(const std::string& option) {
    const std::string wanted = NormalizeOption(option);
    if (wanted.empty())
        return false;
    for (const std::string& parameter : SplitParameters().Plain) {
        if (NormalizeOption(parameter).find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

std::string GetOptionValue(const std::string& option) {
    const auto parameter = FindOptionParameter(option);
    return parameter ? GetOptionArgument(*parameter) : std::string();
}

bool OptionGiven(const std::string& option) {
    return FindOptionParameter(option).has_value();
}

TLongOptionScan ScanLongOptions() {
    TLongOptionScan scan;
    for (const std::string& parameter : SplitParameters().LongOptions) {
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
