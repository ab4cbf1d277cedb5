/*
 * Feeds 16-bit samples to a libebur128 state, reads the loudness and peaks back from it, and turns
 * them into a gain and fixed-format text. The state accumulates across calls to Add, so both
 * queries cover everything added so far.
 */
#include "audio/mp3/LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "runtime/Exception.h"

namespace {

// The largest gain that keeps the text at nine characters, as in "-99.99 dB".
constexpr double kMostGainDb = 99.99;
// Sample peaks of 16-bit samples stay at or below 1; the text is held to
// two whole digits all the same.
constexpr double kMostPeak = 99.0;

}  // namespace

struct TLoudnessMeter::TState {
    ebur128_state* meter = nullptr;
    // The constructor can throw after state_ is built but before a meter exists; this destructor
    // still runs then, hence the null check.
    ~TState() {
        if (meter)
            ebur128_destroy(&meter);
    }
};

TLoudnessMeter::TLoudnessMeter(std::uint32_t channels, std::uint32_t sampleRate)
    : state_(std::make_unique<TState>()), channels_(channels) {
    if (channels == 0 || sampleRate == 0)
        throw Exception("The loudness of this format cannot be measured");
    // The histogram keeps the memory fixed whatever the input's length; its
    // steps of 0.01 LU are far below what ReplayGain's two decimals show.
    state_->meter = ebur128_init(
        channels, sampleRate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_HISTOGRAM);
    if (!state_->meter)
        throw Exception("The loudness meter could not be set up");
}

TLoudnessMeter::~TLoudnessMeter() = default;

// Leftover samples are not carried into the next call: five stereo samples count as two frames and
// the fifth is lost, so a caller must split its input on frame boundaries.
void TLoudnessMeter::Add(std::span<const std::int16_t> samples) {
    const std::size_t frames = samples.size() / channels_;
    if (frames != 0 &&
        ebur128_add_frames_short(state_->meter, samples.data(), frames) != EBUR128_SUCCESS)
        throw Exception("The loudness meter ran out of memory");
}

std::optional<double> TLoudnessMeter::IntegratedLoudness() const {
    double loudness = 0;
    // Silence can succeed with minus infinity, which must not reach the gain arithmetic.
    if (ebur128_loudness_global(state_->meter, &loudness) != EBUR128_SUCCESS ||
        !std::isfinite(loudness))
        return std::nullopt;
    return loudness;
}

double TLoudnessMeter::SamplePeak() const {
    double peak = 0;
    for (std::uint32_t channel = 0; channel < channels_; ++channel) {
        double channelPeak = 0;
        if (ebur128_sample_peak(state_->meter, channel, &channelPeak) == EBUR128_SUCCESS)
            peak = std::max(peak, channelPeak);
    }
    return peak;
}

std::optional<TReplayGain> ReplayGainOf(const TLoudnessMeter& meter) {
    const std::optional<double> loudness = meter.IntegratedLoudness();
    if (!loudness)
        return std::nullopt;
    // A track at -11.48 LUFS gets -18 - (-11.48) = -6.52 dB.
    return TReplayGain{kReplayGainReferenceLufs - *loudness, meter.SamplePeak()};
}

std::string ReplayGainText(double gainDb) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%+.2f dB",
                  std::clamp(gainDb, -kMostGainDb, kMostGainDb));
    return text.data();
}

std::string ReplayPeakText(double peak) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.6f", std::clamp(peak, 0.0, kMostPeak));
    return text.data();
}
