// The long options (--name, --name=value): one table, one row per option.
//
// Adding an option is one row in the table of LongOptions.cpp and the field
// it sets in TLongOptions; the scan, the refusal lines and the help lines all
// follow from the row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the long options of the command line ask for.
struct TLongOptions {
    bool Help = false;
    bool Version = false;
    bool Gapless = false;
    bool Joint = false;
    std::optional<std::uint8_t> VbrQuality;  // --vbr=N: 0 (best) to 9
    bool Id3v2 = false;
    bool CopyTags = false;
    bool Quiet = false;
    // The tag fields the command line gives; each wins over --copy-tags.
    std::optional<std::string> Track;    // "7" or "7/12"
    std::optional<std::string> Genre;    // a name; a number is turned into its ID3v1 name
    std::optional<std::string> Comment;  // may be empty
    std::optional<std::string> Cover;    // the picture's file name
    bool NoClobber = false;
    bool Stdout = false;
};

struct TLongOptionScan {
    TLongOptions Options;
    // The line that ends the run with exit code 2 (an unknown option, a value
    // the option does not take); empty when every long option is good. The
    // first bad parameter, in command-line order, is the one reported.
    std::string Error;
};

// Reads the long options, in command-line order, against the table.
TLongOptionScan ScanLongOptions(std::span<const std::string> longOptions);

// One line per long option, in table order, for the help text.
std::vector<std::string> LongOptionHelpLines();

// True when the table has an option of that name (with its two minus signs)
// that takes a value.
bool LongOptionTakesValue(std::string_view name);
