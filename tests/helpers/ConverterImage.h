// The sequence the WAV input runs on the conversion stream: load the file,
// suggest PCM, convert, save the PCM image. Each step's result is kept, and
// the sequence stops at the first that fails.
#pragma once

#include <cstdint>

#include "helpers/WavWriter.h"
#include "os/Acm.h"

struct ConverterImage {
    TAcmResult suggested = kAcmNoError;
    std::uint32_t converted = 0;
    std::int32_t saved = -1;
    Bytes bytes;  // the saved WAV image
};

ConverterImage ConvertToImage(const Bytes& file);
