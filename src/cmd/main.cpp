// Entry point of RondelCmd: start-up, then the driver's main sequence.
#include <exception>

#include "cmd/Language.h"
#include "cmd/RondelCmd.h"
#include "os/CommandLine.h"

int main(int argc, char** argv) {
    InitCommandLine(argc, argv);
    try {
        InitialiseModules();
        InitialiseLanguage();
    } catch (const std::exception& error) {
        ReportUnexpectedError(error.what());
    }
    RunMainSequence(DefaultOptions());
}
