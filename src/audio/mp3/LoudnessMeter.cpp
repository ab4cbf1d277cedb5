#include "audio/mp3/LoudnessMeter.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

constexpr double kMostGainDb = 99.99;
// Sample peaks of 16-bit samples stay at or below 1; the text is held to
// two whole digits all the same.
constexpr double kMostPeak = 99.0;

}  // namespace

std::optional<TReplayGain> ReplayGainOf(const TLoudnessMeter& meter) {
    const std::optional<double> loudness = meter.IntegratedLoudness();
    if (!loudness)
        return std::nullopt;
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
