// Test signals for the MP3 encoder and measurements of its output through an
// independent decoder (the mpg123 program).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "helpers/TestSupport.h"

using Samples16 = std::vector<std::int16_t>;

// Interleaved 16-bit samples that behave like music for a psychoacoustic
// model: chords of harmonic notes with decaying envelopes that change every
// few hundred milliseconds, a noise burst on every beat, channels that differ.
// A click (a full-scale step followed by a decaying burst) starts at each of
// clickFrames. The same arguments always give the same samples.
Samples16 MusicLikeSamples16(std::uint16_t channels, std::uint32_t sampleRate, std::uint32_t frames,
                             const std::vector<std::uint32_t>& clickFrames = {});

// Little-endian bytes of the samples.
Bytes SampleBytes(const Samples16& samples);

struct DecodedMp3 {
    bool clean = false;       // mpg123 ended normally and reported no error or resync
    std::string diagnostics;  // what it wrote to standard error
    Samples16 samples;        // interleaved, in the stream's channel count
};

// Decodes the MP3 bytes with mpg123 (resync disabled, so a broken frame is an
// error rather than skipped), through a file in folder.
DecodedMp3 DecodeWithMpg123(const TempDir& folder, const Bytes& mp3);

// The delay in sample frames (0 to maxDelay) at which decoded matches source best.
std::size_t FindDecoderDelay(const Samples16& source, const Samples16& decoded,
                             std::uint16_t channels, std::size_t maxDelay);

// Signal-to-noise ratio in dB of decoded against source delayed by delay
// sample frames, over the decoded sample frames [first, last). Infinite when
// they are equal.
double SnrDb(const Samples16& source, const Samples16& decoded, std::uint16_t channels,
             std::size_t delay, std::size_t first, std::size_t last);
