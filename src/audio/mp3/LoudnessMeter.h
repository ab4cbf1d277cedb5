// The integrated loudness of a whole stream (EBU R128, ITU-R BS.1770) and its
// sample peak, measured as the samples pass, and the ReplayGain that follows
// from them. The measurement is libebur128's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

class TLoudnessMeter {
  public:
    // Raises Exception when the meter cannot measure the format.
    TLoudnessMeter(std::uint32_t channels, std::uint32_t sampleRate);
    ~TLoudnessMeter();
    TLoudnessMeter(const TLoudnessMeter&) = delete;
    TLoudnessMeter& operator=(const TLoudnessMeter&) = delete;

    // Takes the next interleaved 16-bit samples; a trailing partial frame is ignored.
    void Add(std::span<const std::int16_t> samples);
    // The gated integrated loudness in LUFS of everything added; nothing when
    // no block rose above the gates (silence, or shorter than 0.4 s).
    std::optional<double> IntegratedLoudness() const;
    // The largest sample magnitude of any channel, 1.0 at full scale.
    double SamplePeak() const;

  private:
    struct TState;
    std::unique_ptr<TState> state_;
    std::uint32_t channels_;
};

// A track's ReplayGain: the gain in dB that brings it to the reference
// loudness, and its peak.
struct TReplayGain {
    double GainDb = 0;
    double Peak = 0;
};

// ReplayGain 2.0 measures against -18 LUFS.
inline constexpr double kReplayGainReferenceLufs = -18.0;

// The gain and peak of what the meter measured; nothing when it measured no loudness.
std::optional<TReplayGain> ReplayGainOf(const TLoudnessMeter& meter);

// The texts of REPLAYGAIN_TRACK_GAIN ("-6.52 dB", "+1.20 dB") and
// REPLAYGAIN_TRACK_PEAK ("0.988525"). The gain is held to +-99.99 dB, so
// neither text is longer than kLongestGainText and kLongestPeakText.
std::string ReplayGainText(double gainDb);
std::string ReplayPeakText(double peak);
inline constexpr std::size_t kLongestGainText = 9;
inline constexpr std::size_t kLongestPeakText = 9;
