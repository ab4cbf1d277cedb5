// The process's standard input as a stream: a WAV file given as "-" arrives
// there from a pipe (`sox ... -t wav - | RondelCmd - ...`) or a redirection.
#pragma once

#include <memory>
#include <string>

#include "runtime/Streams.h"

// A stream over standard input, which it never closes. On Windows the input
// is switched to binary mode first: the bytes must arrive as they were sent,
// without line-end translation.
std::unique_ptr<THandleStream> StandardInputStream();

// True when the name leads to the file that standard input reads (a file
// redirected with "<", or the same file by another name). False when the
// name does not exist or standard input is no file that has a name.
bool SameFileAsStandardInput(const std::string& name);
