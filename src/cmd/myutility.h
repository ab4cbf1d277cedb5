// Option scanning of the command line.
//
// An option is one parameter that begins with a minus sign and a letter,
// followed directly by its value: -B128 gives option -B the value 128.
// HasOption and GetOptionValue answer two different questions on purpose:
// HasOption finds the option anywhere inside any parameter, GetOptionValue
// only at the start of one.
//
// Long options (--name, --name=value) are ours, not the two-character kind:
// they are taken out of the parameter list before the two-character options
// are looked for, so they never count toward the driver's parameter limit
// and never match -O, -B and the others. A lone "--" ends them; it is taken
// out too, and every later parameter is a plain one, so that a file whose
// name begins with "--" can still be named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Letters A..Z lower-cased (nothing else changed), then every character with
// a code of 32 or below removed from both ends.
std::string NormalizeOption(const std::string& text);

// The first two characters of a parameter; empty when it has fewer.
std::string GetOptionName(const std::string& parameter);

// The characters from the third on, unchanged; empty when it has two or fewer.
std::string GetOptionArgument(const std::string& parameter);

// The parameters the two-character options and the driver's checks see: the
// process's parameters without the long options. 0 is the program; any
// index past the count gives an empty string.
int OptionParamCount();
std::string OptionParamStr(int index);

// True when the normalised option occurs inside some normalised parameter.
bool HasOption(const std::string& option);

// The argument of the first parameter whose first two characters normalise to
// the normalised option; empty when no parameter does.
std::string GetOptionValue(const std::string& option);

// True when some parameter begins with the option (the test GetOptionValue
// uses), so that an empty value can be told from an absent option.
bool OptionGiven(const std::string& option);

// What the long options of the command line ask for.
struct TLongOptions {
    bool Help = false;
    bool Version = false;
    bool Gapless = false;
    bool Joint = false;
    std::optional<std::uint8_t> VbrQuality;    // --vbr=N: 0 (best) to 9
    std::optional<std::uint32_t> BitRateKbps;  // --bitrate=N: an MPEG bit rate
    std::optional<std::uint8_t> Quality;       // --quality=N: 0 (best) to 9
    bool Mono = false;
    bool Downmix = false;
    std::optional<std::uint32_t> ResampleHz;  // --resample=RATE: an MPEG sample rate
    std::optional<std::uint32_t> LowpassHz;   // --lowpass=HZ
    bool ReplayGain = false;
    bool Id3v2 = false;
    bool CopyTags = false;
    bool Quiet = false;
};

struct TLongOptionScan {
    TLongOptions Options;
    // The line that ends the run with exit code 2 (an unknown option, a value
    // the option does not take); empty when every long option is good. The
    // first bad parameter, in command-line order, is the one reported.
    std::string Error;
};

// Reads every long option of the command line against the option table.
TLongOptionScan ScanLongOptions();

// One line per long option, in table order, for the help text.
std::vector<std::string> LongOptionHelpLines();
