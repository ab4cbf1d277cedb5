// Comparing decoded audio with the PCM it came from: reading 16-bit WAV files
// written by third-party decoders, finding the decoder's delay by
// cross-correlation and measuring the signal-to-noise ratio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "helpers/TestSupport.h"

struct Pcm16 {
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::vector<std::int16_t> samples;  // interleaved

    std::size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

// The samples of a 16-bit PCM WAV file (plain or extensible format). A data
// chunk whose size runs past the end of the file is taken up to the end.
// Throws std::runtime_error for anything else.
Pcm16 ReadWav16(const std::string& path);

// The delay in frames (0 to maxDelay) at which decoded lines up best with
// reference, found by cross-correlating the channel sums over a window.
std::size_t FindDelay(const Pcm16& reference, const Pcm16& decoded, std::size_t maxDelay);

// 10 log10(signal energy / error energy) over the frames both cover once
// decoded is shifted back by delay frames; both must have the same channels.
double SnrDb(const Pcm16& reference, const Pcm16& decoded, std::size_t delay);

// Decodes an MP3 file with mpg123 and returns the SNR against reference,
// with the delay found by FindDelay.
double Mp3SnrDb(const std::string& mp3Path, const Pcm16& reference, const std::string& workDir);
