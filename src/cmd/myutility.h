// Option scanning of the command line.
//
// An option is one parameter that begins with a minus sign and a letter,
// followed directly by its value: -B128 gives option -B the value 128.
// HasOption and GetOptionValue answer two different questions on purpose:
// HasOption finds the option anywhere inside any parameter, GetOptionValue
// only at the start of one.
#pragma once

#include <string>

// Letters A..Z lower-cased (nothing else changed), then every character with
// a code of 32 or below removed from both ends.
std::string NormalizeOption(const std::string& text);

// The first two characters of a parameter; empty when it has fewer.
std::string GetOptionName(const std::string& parameter);

// The characters from the third on, unchanged; empty when it has two or fewer.
std::string GetOptionArgument(const std::string& parameter);

// True when the normalised option occurs inside some normalised parameter.
bool HasOption(const std::string& option);

// The argument of the first parameter whose first two characters normalise to
// the normalised option; empty when no parameter does.
std::string GetOptionValue(const std::string& option);

// True when some parameter begins with the option (the test GetOptionValue
// uses), so that an empty value can be told from an absent option.
bool OptionGiven(const std::string& option);
