// The Windows build has no loudness library: the meter refuses to start.
#include "audio/mp3/LoudnessMeter.h"
#include "runtime/Exception.h"

struct TLoudnessMeter::TState {};

bool LoudnessMeterAvailable() {
    return false;
}

TLoudnessMeter::TLoudnessMeter(std::uint32_t, std::uint32_t) : channels_(0) {
    throw Exception("This build measures no loudness");
}

TLoudnessMeter::~TLoudnessMeter() = default;

void TLoudnessMeter::Add(std::span<const std::int16_t>) {}

std::optional<double> TLoudnessMeter::IntegratedLoudness() const {
    return std::nullopt;
}

double TLoudnessMeter::SamplePeak() const {
    return 0;
}
