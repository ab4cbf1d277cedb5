/*
 * Mixes interleaved 16-bit frames of three to eight channels down to stereo or mono through a
 * table of weights per input channel. The table is scaled once, on first use, and its row is
 * picked by channel count. Each frame is then summed in floating point, rounded to 16 bits per
 * side and, for mono, averaged.
 */
#include "audio/mp3/ChannelDownmix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

constexpr double kMinus3dB = 0.70710678118654752;  // sqrt(1/2)
constexpr double kMinus6dB = 0.5;

constexpr TStereoShare kLeft{1, 0};
constexpr TStereoShare kRight{0, 1};
constexpr TStereoShare kCentre{kMinus3dB, kMinus3dB};
constexpr TStereoShare kLowFrequency{0, 0};
constexpr TStereoShare kBackCentre{kMinus6dB, kMinus6dB};
constexpr TStereoShare kLeftSurround{kMinus3dB, 0};
constexpr TStereoShare kRightSurround{0, kMinus3dB};

// Before the scaling: one row per layout, kMostDownmixChannels entries each.
constexpr std::array<std::array<TStereoShare, kMostDownmixChannels>,
                     kMostDownmixChannels - kFewestDownmixChannels + 1>
    kLayouts = {{
        {kLeft, kRight, kLowFrequency},
        {kLeft, kRight, kCentre, kBackCentre},
        {kLeft, kRight, kCentre, kLeftSurround, kRightSurround},
        {kLeft, kRight, kCentre, kLowFrequency, kLeftSurround, kRightSurround},
        {kLeft, kRight, kCentre, kLowFrequency, kBackCentre, kLeftSurround, kRightSurround},
        {kLeft, kRight, kCentre, kLowFrequency, kLeftSurround, kRightSurround, kLeftSurround,
         kRightSurround},
    }};

// Each layout scaled so that the larger sum of one side's coefficients is 1.
struct TScaledLayouts {
    std::array<std::array<TStereoShare, kMostDownmixChannels>, kLayouts.size()> Rows{};
    TScaledLayouts() {
        for (std::size_t layout = 0; layout < kLayouts.size(); ++layout) {
            // Row 0 belongs to three channels, so row 2 has five entries in use; those past the
            // count stay zero.
            const std::size_t channels = layout + kFewestDownmixChannels;
            double left = 0;
            double right = 0;
            for (std::size_t c = 0; c < channels; ++c) {
                left += kLayouts[layout][c].Left;
                right += kLayouts[layout][c].Right;
            }
            // For five channels each side sums to 1 + 0.7071 + 0.7071 = 2.4142, so the scale is
            // about 0.4142. One scale for both sides keeps their balance.
            const double scale = 1 / std::max(left, right);
            for (std::size_t c = 0; c < channels; ++c)
                Rows[layout][c] = {kLayouts[layout][c].Left * scale,
                                   kLayouts[layout][c].Right * scale};
        }
    }
};

std::int16_t Round16(double value) {
    // Clamping comes before the narrowing cast, which would otherwise wrap: 32767.6 rounds to
    // 32768 and is held at 32767.
    return static_cast<std::int16_t>(std::clamp<double>(std::lround(value),
                                                        std::numeric_limits<std::int16_t>::min(),
                                                        std::numeric_limits<std::int16_t>::max()));
}

}  // namespace

std::span<const TStereoShare> DownmixShares(unsigned channels) {
    static const TScaledLayouts scaled;
    if (channels < kFewestDownmixChannels || channels > kMostDownmixChannels)
        return {};
    // The span points into the static table, so it stays valid after the return.
    return std::span(scaled.Rows[channels - kFewestDownmixChannels]).first(channels);
}

std::size_t DownmixSamples(std::span<const std::int16_t> input, unsigned channels, bool toMono,
                           std::span<std::int16_t> output) {
    const std::span<const TStereoShare> shares = DownmixShares(channels);
    // This also keeps a channel count of 0 from reaching the division below.
    if (shares.empty())
        return 0;
    const std::size_t frames = input.size() / channels;
    const std::size_t count = toMono ? frames : 2 * frames;
    // Checked before the loop, so an output that is too small is left untouched.
    if (count > output.size())
        return 0;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const auto samples = input.subspan(frame * channels, channels);
        double left = 0;
        double right = 0;
        for (std::size_t c = 0; c < channels; ++c) {
            left += shares[c].Left * samples[c];
            right += shares[c].Right * samples[c];
        }
        const std::int32_t mixedLeft = Round16(left);
        const std::int32_t mixedRight = Round16(right);
        if (toMono) {
            // Adding 1 before the shift rounds halves upwards: 3 and 4 give 4, -3 and -4 give -3.
            output[frame] = static_cast<std::int16_t>((mixedLeft + mixedRight + 1) >> 1);
        } else {
            output[2 * frame] = static_cast<std::int16_t>(mixedLeft);
            output[2 * frame + 1] = static_cast<std::int16_t>(mixedRight);
        }
    }
    return count;
}
