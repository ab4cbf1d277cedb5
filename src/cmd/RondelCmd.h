// The command-line driver: start-up, the checks of the command line in a
// fixed order, one conversion, and the report through lines and exit codes.
// Lines, codes and the order of the checks are what scripts rely on; they
// stay as they are.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audio/tags/AuTags.h"
#include "cmd/myutility.h"

// Exit codes of the program; no other code is produced.
enum ExitCode : int {
    kExitConverted = 0,
    kExitUsage = 1,
    kExitTooManyParameters = 2,
    kExitBadLongOption = 2,
    kExitHelpShown = 0,
    kExitOutputNameError = 3,
    kExitInputMissing = 4,
    kExitOutputPathMissing = 5,
    kExitOutputKept = 6,  // --no-clobber found the output file
    kExitBitRateEmpty = 7,
    kExitOutFileEmpty = 8,
    kExitFormatError = 10,
    kExitUnexpectedError = 99,
};

// What the command line asked for, as typed.
struct TDriverOptions {
    std::string InputFile;
    std::string OutFile;
    std::string BitRateText;
    std::string TitleText;
    std::string ArtistText;
    std::string AlbumText;
    std::string YearText;
    // Whether a parameter began with -T, -A, -L or -Y (even without a value):
    // such a field wins over what --copy-tags finds in the file.
    bool TitleGiven = false;
    bool ArtistGiven = false;
    bool AlbumGiven = false;
    bool YearGiven = false;
    TLongOptions Long;
    // The picture --cover named, read before start-up.
    std::optional<TId3v2Picture> Cover;
};

// A check of the command line that failed: the line it prints and the code
// the run ends with.
struct TCheckFailure {
    std::string Line;
    ExitCode Code;
};

// The bit-rate texts the command line accepts, in table order.
inline constexpr std::array<std::string_view, 9> kBitRateTexts = {"48",  "56",  "64",  "80", "96",
                                                                  "128", "192", "256", "320"};

// "-" is standard input, which is not looked for as a file (a file of that
// name is reached as ./-).
bool IsStandardInput(const std::string& inputFile);

// Start-up: initialises the program's modules in their order. Errors pass to
// the caller, which reports them with exit code 99.
void InitialiseModules();

// The values before the command line is read.
TDriverOptions DefaultOptions();

// The input file and the two-character options of the command line read into
// the options: a field takes the value of the first parameter that begins
// with its option and otherwise keeps what it held.
void ScanCommandLine(const TCommandLine& commandLine, TDriverOptions& options);

// The checks of the options in their fixed order; the first that fails, or
// none. When several fail, scripts rely on which line and code come first.
std::optional<TCheckFailure> FirstFailedCheck(const TDriverOptions& options);

// The whole run of the program on a command line: the long options, start-up,
// then the main sequence inside its error handler. Returns the exit code;
// main() ends the process with it.
int RunRondelCmd(const TCommandLine& commandLine);

// Writes the usage text in one write, followed by a line end.
void ShowUsage();

// The usage text, then one line for each long option, in one write.
void ShowHelp();

// "RondelCmd " and the program's version.
std::string VersionLine();

// The year as a 32-bit integer: leading blanks, one sign, decimal digits or a
// hexadecimal number after "$", "x" or "0x"; anything else gives 2010.
std::int32_t YearFromText(const std::string& text);

// The encoder workers of a conversion: every processor (0) unless the
// environment variable RONDEL_THREADS holds a decimal number of the 32-bit
// range, which is then taken as it is (1 is one encoder stream).
std::int32_t EncoderThreadsFromText(const std::optional<std::string>& text);

// Size in bytes of the named file; raises the open error when it cannot be opened.
std::int64_t FileSizeOf(const std::string& name);

// Writes "Unexpected error: %s." and gives exit code 99.
int ReportUnexpectedError(std::string_view message);
