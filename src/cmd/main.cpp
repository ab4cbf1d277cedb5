// Entry point of RondelCmd: the driver runs on the process's command line,
// and its exit code ends the process the one way every run ends.
#include "cmd/RondelCmd.h"
#include "cmd/myutility.h"
#include "os/CommandLine.h"
#include "os/Console.h"

int main(int argc, char** argv) {
    InitCommandLine(argc, argv);
    CloseAndExit(RunRondelCmd(TCommandLine::OfProcess()));
}
