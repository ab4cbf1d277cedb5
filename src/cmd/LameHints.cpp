#include "cmd/LameHints.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "cmd/LongOptions.h"

namespace {

bool IsNumber(std::string_view text) {
    return !text.empty() &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// One of lame's options that takes a value, and what the value becomes here:
// the value behind the prefix of the option meant, or what Meant makes of it.
struct TValuedLameOption {
    std::string_view Name;
    bool NumericValue;  // the value is a number (lame's rates and levels)
    std::string_view MeantPrefix;
    std::string (*Meant)(const std::string& value) = nullptr;

    std::string MeantFor(const std::string& value) const {
        return Meant != nullptr ? Meant(value) : std::string(MeantPrefix) + value;
    }
};

std::string MeantMode(const std::string& value) {
    if (value == "m" || value == "a")
        return "--mono";
    if (value == "j")
        return "--joint";
    return "--joint or --mono";
}

// lame's presets by name, or an average bit rate.
std::string MeantPreset(const std::string& value) {
    struct TPreset {
        std::string_view Name;
        std::string_view Meant;
    };
    constexpr std::array<TPreset, 5> kPresets{{{"medium", "--vbr=4"},
                                               {"standard", "--vbr=2"},
                                               {"extreme", "--vbr=0"},
                                               {"insane", "--bitrate=320"},
                                               {"fast", "--vbr=2"}}};
    for (const TPreset& preset : kPresets) {
        if (value == preset.Name)
            return std::string(preset.Meant);
    }
    return IsNumber(value) ? "--bitrate=" + value : "--vbr=N or --bitrate=N";
}

// Written with the value as the next parameter (-V 2) or joined to it (-V2,
// --preset=standard).
constexpr std::array<TValuedLameOption, 4> kJoinableLameOptions{{
    {"-V", true, "--vbr="},
    {"-q", true, "--quality="},
    {"-m", false, "", MeantMode},
    {"--preset", false, "", MeantPreset},
}};

// Written with the value as the next parameter only: -b joined to its value
// is RondelCmd's own -B, so only "-b 128" is lame's.
constexpr std::array<TValuedLameOption, 9> kSeparateLameOptions{{
    {"-b", true, "--bitrate="},
    {"--tt", false, "-T"},
    {"--ta", false, "-A"},
    {"--tl", false, "-L"},
    {"--ty", false, "-Y"},
    {"--tc", false, "--comment="},
    {"--tn", false, "--track="},
    {"--tg", false, "--genre="},
    {"--ti", false, "--cover="},
}};

// lame's switches: -a mixes to mono, -h and -f choose the quality.
struct TLameSwitch {
    std::string_view Name;
    std::string_view Meant;
};
constexpr std::array<TLameSwitch, 3> kLameSwitches{{
    {"-a", "--mono"},
    {"-h", "--quality=2"},
    {"-f", "--quality=7"},
}};

std::string LameHint(std::string_view written, const std::string& meant) {
    return std::string(written) + " is an option of lame; RondelCmd's is " + meant + ".";
}

// The next parameter as the value of the option, when it can be one.
const std::string* SeparateValue(const TValuedLameOption& option,
                                 std::span<const std::string> parameters, std::size_t index) {
    if (index + 1 >= parameters.size())
        return nullptr;
    const std::string& next = parameters[index + 1];
    const bool fits = option.NumericValue ? IsNumber(next) : !next.empty() && next[0] != '-';
    return fits ? &next : nullptr;
}

// The value joined to the option's name: "2" of -V2, "standard" of
// --preset=standard.
std::optional<std::string> JoinedValue(const TValuedLameOption& option,
                                       const std::string& parameter) {
    const std::string prefix =
        std::string(option.Name) + (option.Name.starts_with("--") ? "=" : "");
    if (parameter.size() <= prefix.size() || !parameter.starts_with(prefix))
        return std::nullopt;
    std::string value = parameter.substr(prefix.size());
    if (option.NumericValue && !IsNumber(value))
        return std::nullopt;
    return value;
}

// The hint for the parameter at index, if it is lame's; a value taken from
// the next parameter is passed over.
std::optional<std::string> HintAt(std::span<const std::string> parameters, std::size_t& index) {
    const std::string& parameter = parameters[index];
    for (const TLameSwitch& option : kLameSwitches) {
        if (parameter == option.Name)
            return LameHint(parameter, std::string(option.Meant));
    }
    using TTable = std::span<const TValuedLameOption>;
    for (const TTable table : {TTable(kSeparateLameOptions), TTable(kJoinableLameOptions)}) {
        for (const TValuedLameOption& option : table) {
            if (parameter != option.Name)
                continue;
            if (const std::string* value = SeparateValue(option, parameters, index)) {
                ++index;
                return LameHint(parameter + " " + *value, option.MeantFor(*value));
            }
        }
    }
    for (const TValuedLameOption& option : kJoinableLameOptions) {
        if (const std::optional<std::string> value = JoinedValue(option, parameter))
            return LameHint(parameter, option.MeantFor(*value));
    }
    // One of RondelCmd's long options with its value after a blank.
    if (LongOptionTakesValue(parameter) && index + 1 < parameters.size()) {
        ++index;
        return "write " + parameter + "=" + parameters[index] +
               ": a long option takes its value after \"=\", without a blank.";
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> LameOptionHints(std::span<const std::string> parameters) {
    std::vector<std::string> hints;
    for (std::size_t index = 0; index < parameters.size(); ++index) {
        if (parameters[index] == "--")
            break;
        if (auto hint = HintAt(parameters, index))
            hints.push_back(std::move(*hint));
    }
    return hints;
}
