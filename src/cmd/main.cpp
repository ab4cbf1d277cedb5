// Entry point of RondelCmd: start-up, then the driver's main sequence.
#include <exception>
#include <new>

#include "cmd/Language.h"
#include "cmd/RondelCmd.h"
#include "os/CommandLine.h"

int main(int argc, char** argv) {
    try {
        InitCommandLine(argc, argv);
        InitialiseModules();
        InitialiseLanguage();
    } catch (const std::bad_alloc&) {
        ReportUnexpectedError("Not enough memory");
    } catch (const std::exception& error) {
        ReportUnexpectedError(error.what());
    }
    RunMainSequence(DefaultOptions());
}
