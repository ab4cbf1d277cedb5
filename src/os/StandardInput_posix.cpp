/*
 * Reads standard input through its descriptor and matches names to it by file identity.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "os/StandardInput.h"

std::unique_ptr<THandleStream> StandardInputStream() {
    return std::make_unique<THandleStream>(STDIN_FILENO);
}

bool SameFileAsStandardInput(const std::string& name) {
    struct stat input {};
    struct stat named {};
    // stat follows links, so a link to the input file matches too.
    return !name.empty() && ::fstat(STDIN_FILENO, &input) == 0 &&
           ::stat(name.c_str(), &named) == 0 && input.st_dev == named.st_dev &&
           input.st_ino == named.st_ino;
}
