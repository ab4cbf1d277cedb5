// Entry point of RondelCmd: the driver runs on the process's command line,
// and its exit code ends the process the one way every run ends.
#include <exception>
#include <new>

#include "cmd/RondelCmd.h"
#include "cmd/myutility.h"
#include "os/CommandLine.h"
#include "os/Console.h"
#include "os/InterruptRemoval.h"

int main(int argc, char** argv) {
    // First of all: the store may be written during start-up, and its
    // temporary file must go with the process as the MP3's does.
    KeepStandardStreamsOpen();
    InstallInterruptRemoval();
    // Memory that runs out before the driver's own handler is reached is
    // reported as every failure is, never by std::terminate.
    try {
        InitCommandLine(argc, argv);
        CloseAndExit(RunRondelCmd(TCommandLine::OfProcess()));
    } catch (const std::bad_alloc&) {
        CloseAndExit(ReportUnexpectedError("Not enough memory"));
    } catch (const std::exception& error) {
        CloseAndExit(ReportUnexpectedError(error.what()));
    }
}
