// Mixing of more than two channels to stereo, for an encoder that takes one
// or two. The coefficients are the usual ones of the common layouts (those
// ffmpeg's resampler uses, ITU-R BS.775 levels): a centre and surround
// channels at -3 dB into each side they belong to, a back centre at -3 dB
// split over both sides (-6 dB each), the low-frequency channel left out;
// each side is then scaled so that its coefficients sum to 1, so that the
// mix cannot clip.
//
// Layouts by channel count, in the WAV channel order:
//   3  FL FR LFE                   (2.1)
//   4  FL FR FC BC                 (4.0)
//   5  FL FR FC SL SR              (5.0)
//   6  FL FR FC LFE SL SR          (5.1)
//   7  FL FR FC LFE BC SL SR       (6.1)
//   8  FL FR FC LFE BL BR SL SR    (7.1)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Channel counts the mix knows a layout for.
inline constexpr unsigned kFewestDownmixChannels = 3;
inline constexpr unsigned kMostDownmixChannels = 8;

// Share of one input channel in the left and the right output.
struct TStereoShare {
    double Left = 0;
    double Right = 0;
};

// The shares of each input channel of the layout with that many channels;
// empty for a count without one.
std::span<const TStereoShare> DownmixShares(unsigned channels);

// Mixes frames of 16-bit samples of the layout with `channels` channels to
// interleaved stereo, or on to mono (the rounded mean of the two sides, as a
// stereo input is mixed). A trailing partial frame is dropped. Returns the
// samples written; 0 when the count has no layout or output is too small.
std::size_t DownmixSamples(std::span<const std::int16_t> input, unsigned channels, bool toMono,
                           std::span<std::int16_t> output);
