// A short checksum of bytes for tables of expected outputs: FNV-1a, 64 bits,
// as sixteen hexadecimal digits. Not for security; the same on every
// platform.
#pragma once

#include <string>

#include "helpers/TestSupport.h"

std::string Checksum(const Bytes& bytes);
