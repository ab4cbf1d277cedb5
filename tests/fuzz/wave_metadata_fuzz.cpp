// Feeds arbitrary bytes to the metadata pass over WAV files (INFO, bext and
// id3 chunks); it must read only what is there and never fail.
#include <cstdint>
#include <span>

#include "audio/wave/WaveMetadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const TWaveMetadata metadata = ParseWaveMetadata(std::span(data, size));
    (void)metadata;
    return 0;
}
