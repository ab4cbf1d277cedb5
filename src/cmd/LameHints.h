// Hints for users of lame: a parameter that is one of lame's own options
// (-V2, -q 0, -b 128, -m m, -a, --preset, --tt, ...) is not read as lame
// reads it, so one warning names the long option meant; and a long option
// written with a blank before its value (--vbr 2) is told to be --vbr=2.
// The hints change nothing else: the run goes on as it would without them.
#pragma once

#include <span>
#include <string>
#include <vector>

// The warning lines, without "warning: ", for the parameters (the program
// left out) in command-line order; none after a lone "--".
std::vector<std::string> LameOptionHints(std::span<const std::string> parameters);
