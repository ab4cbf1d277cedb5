// Entry point of RondelCmd: start-up, then the driver's main sequence.
#include <exception>

#include "cmd/Language.h"
#include "cmd/RondelCmd.h"
#include "os/CommandLine.h"
#include "os/Console.h"
#include "os/InterruptRemoval.h"

int main(int argc, char** argv) {
    // First of all: the store may be written during start-up, and its
    // temporary file must go with the process as the MP3's does.
    KeepStandardStreamsOpen();
    InstallInterruptRemoval();
    InitCommandLine(argc, argv);
    try {
        InitialiseModules();
        InitialiseLanguage();
    } catch (const std::exception& error) {
        ReportUnexpectedError(error.what());
    }
    RunMainSequence(DefaultOptions());
}
