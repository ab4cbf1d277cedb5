#include <unistd.h>

#include "os/StandardInput.h"

std::unique_ptr<THandleStream> StandardInputStream() {
    return std::make_unique<THandleStream>(STDIN_FILENO, kStandardInputSource);
}
