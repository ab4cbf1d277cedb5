// Entry point of RondelCmd: start-up, then the driver's main sequence.
#include <exception>

#include "cmd/RondelCmd.h"
#include "platform/CommandLine.h"

int main(int argc, char** argv) {
    InitCommandLine(argc, argv);
    try {
        InitialiseModules();
    } catch (const std::exception& error) {
        ReportUnexpectedError(error.what());
    }
    RunMainSequence(DefaultOptions());
}
