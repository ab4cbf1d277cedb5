// The process's parameters as the platform split them, and the command line.
#pragma once

#include <string>
#include <vector>

// Keeps the arguments main() received; called once, first thing in main().
void InitCommandLine(int argc, const char* const* argv);

// The process's arguments in UTF-8, the program first: on Linux main()'s
// argv; on Windows the wide command line split by the C runtime's rule
// (blanks separate, double quotes group blanks and are removed), since the
// argv main() gets there holds the ANSI code page, which loses characters.
std::vector<std::string> ProcessArguments(int argc, const char* const* argv);

// The arguments InitCommandLine kept, the program first.
const std::vector<std::string>& CommandLineArguments();

// Number of parameters after the program itself.
int ParamCount();

// Parameter i: 0 is the program, 1..ParamCount() the parameters; any other
// index gives an empty string.
std::string ParamStr(int index);

// The whole command line: on Windows the one the process was started with,
// quotes and all. Linux keeps no raw command line, so it is rebuilt:
// program and parameters joined by one blank, a parameter that is empty or
// holds a blank or a double quote enclosed in double quotes.
std::string CmdLine();
