// The loudness meter (libebur128) and the ReplayGain texts.
#include "audio/mp3/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "runtime/Exception.h"

namespace {

// Interleaved stereo: the same sine of the given peak level in both channels.
std::vector<std::int16_t> StereoSine(double dbfs, double hz, std::uint32_t rate, double seconds) {
    const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20);
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<std::int16_t> samples(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto value = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate)));
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
    }
    return samples;
}

TEST(LoudnessMeter, MeasuresASineAsTheStandardSays) {
    // A 997 Hz sine at -20 dBFS in both channels of a stereo pair is -20 LUFS
    // (each channel alone reads 3 dB less).
    TLoudnessMeter meter(2, 48000);
    const std::vector<std::int16_t> sine = StereoSine(-20, 997, 48000, 5);
    // Pieces of any size, a partial frame at the end of one among them.
    meter.Add(std::span(sine).first(1001));
    meter.Add(std::span(sine).subspan(1001));
    ASSERT_TRUE(meter.IntegratedLoudness().has_value());
    EXPECT_NEAR(*meter.IntegratedLoudness(), -20.0, 0.05);
    EXPECT_NEAR(meter.SamplePeak(), 0.1, 0.001);
    const auto gain = ReplayGainOf(meter);
    ASSERT_TRUE(gain.has_value());
    EXPECT_NEAR(gain->GainDb, 2.0, 0.05);
}

TEST(LoudnessMeter, SilenceHasNoLoudness) {
    TLoudnessMeter meter(1, 44100);
    const std::vector<std::int16_t> silence(44100 * 2, 0);
    meter.Add(silence);
    EXPECT_FALSE(meter.IntegratedLoudness().has_value());
    EXPECT_FALSE(ReplayGainOf(meter).has_value());
    EXPECT_EQ(meter.SamplePeak(), 0.0);
}

TEST(LoudnessMeter, AFormatWithoutChannelsOrRateIsRefused) {
    EXPECT_THROW(TLoudnessMeter(0, 44100), Exception);
    EXPECT_THROW(TLoudnessMeter(2, 0), Exception);
}

TEST(ReplayGainText, SignTwoDecimalsAndTheUnit) {
    const std::pair<double, const char*> gains[] = {
        {-6.524, "-6.52 dB"},   {1.2, "+1.20 dB"},  {0.0, "+0.00 dB"},
        {-12.345, "-12.35 dB"}, {250, "+99.99 dB"}, {-250, "-99.99 dB"},
    };
    for (const auto& [gain, text] : gains) {
        EXPECT_EQ(ReplayGainText(gain), text);
        EXPECT_LE(ReplayGainText(gain).size(), kLongestGainText);
    }
    EXPECT_EQ(ReplayPeakText(0.98852539), "0.988525");
    EXPECT_EQ(ReplayPeakText(1.0), "1.000000");
    EXPECT_EQ(ReplayPeakText(-1.0), "0.000000");
    EXPECT_LE(ReplayPeakText(1e9).size(), kLongestPeakText);
}

}  // namespace
