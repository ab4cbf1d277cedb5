// Option scanning of the command line.
//
// An option is one parameter that begins with a minus sign and a letter,
// followed directly by its value: -B128 gives option -B the value 128.
// HasOption and OptionValue answer two different questions on purpose:
// HasOption finds the option anywhere inside any parameter, OptionValue only
// at the start of one.
//
// Long options (--name, --name=value) are ours, not the two-character kind:
// they are taken out of the parameter list before the two-character options
// are looked for, so they never count toward the driver's parameter limit
// and never match -O, -B and the others. A lone "--" ends them; it is taken
// out too, and every later parameter is a plain one, so that a file whose
// name begins with "--" can still be named.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cmd/LongOptions.h"

// Letters A..Z lower-cased (nothing else changed), then every character with
// a code of 32 or below removed from both ends.
std::string NormalizeOption(const std::string& text);

// The first two characters of a parameter; empty when it has fewer.
std::string GetOptionName(const std::string& parameter);

// The characters from the third on, unchanged; empty when it has two or fewer.
std::string GetOptionArgument(const std::string& parameter);

// The command line split once into the long options and the plain
// parameters, the ones the two-character options and the driver's checks
// see. The driver reads everything it needs from one such value.
class TCommandLine {
  public:
    // The arguments as main() received them, the program first, and the whole
    // command line as the system reports it.
    TCommandLine(std::span<const std::string> arguments, std::string wholeLine);

    // The process's own command line.
    static TCommandLine OfProcess();

    // The whole command line, for the "Command: " line.
    const std::string& WholeLine() const { return wholeLine_; }

    // Every parameter in command-line order, the program left out.
    const std::vector<std::string>& Parameters() const { return parameters_; }

    // The long options in command-line order, with their two minus signs.
    const std::vector<std::string>& LongOptions() const { return longOptions_; }

    // The plain parameters: 0 is the program, 1..PlainCount() the
    // parameters; any other index gives an empty string.
    int PlainCount() const;
    std::string Plain(int index) const;

    // True when the normalised option occurs inside some normalised plain
    // parameter: the input path /music/my-beats/a.wav holds "-b".
    bool HasOption(const std::string& option) const;

    // The argument of the first plain parameter whose first two characters
    // normalise to the normalised option; none when no parameter begins with
    // the option, so that an empty value can be told from an absent option.
    std::optional<std::string> OptionValue(const std::string& option) const;

  private:
    std::string program_;
    std::string wholeLine_;
    std::vector<std::string> parameters_;
    std::vector<std::string> longOptions_;
    std::vector<std::string> plain_;  // without the program
};

// The same questions of the process's command line, read afresh at every
// call, so that two calls at different moments of the run see the same
// parameters whatever was done in between.
int OptionParamCount();
std::string OptionParamStr(int index);
bool HasOption(const std::string& option);
// Empty when no parameter begins with the option.
std::string GetOptionValue(const std::string& option);
// True when some parameter begins with the option.
bool OptionGiven(const std::string& option);
// The long options of the process's command line against the option table.
TLongOptionScan ScanLongOptions();
