// Entry point of RondelCmd: the driver runs on the process's command line,
// and its exit code ends the process the one way every run ends.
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
    InitCommandLine(argc, argv);
    CloseAndExit(RunRondelCmd(TCommandLine::OfProcess()));
}
