#include "audio/wave/AdpcmDecoders.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

std::int16_t ReadInt16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::int16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Stores one little-endian sample; callers keep 2 * sampleIndex + 1 inside out.
void WriteInt16(std::span<std::uint8_t> out, std::size_t sampleIndex, std::int32_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out.subspan(2 * sampleIndex, 2).data(), &bits, 2);
    } else {
        out[2 * sampleIndex] = static_cast<std::uint8_t>(bits);
        out[2 * sampleIndex + 1] = static_cast<std::uint8_t>(bits >> 8);
    }
}

// A step index from a hostile header could point past the step table; the
// standard's range ends at 88, so anything above is taken as 88.
std::uint8_t ClampedStepIndex(std::uint8_t index) {
    return static_cast<std::uint8_t>(std::min<int>(index, kImaMaxStepIndex));
}

// The pair a block's predictor index selects. An index the format chunk does
// not define would read beyond the pairs it gave, so such a block uses the first.
const TMsCoefPair& SelectPair(const TMsCoefs& coefs, std::uint32_t coefCount,
                              std::uint8_t predictorIndex) {
    const std::uint32_t defined = std::min<std::uint32_t>(coefCount, kMsMaxCoefPairs);
    return predictorIndex < defined ? coefs[predictorIndex] : coefs[0];
}

// One channel's Microsoft ADPCM state while a block is decoded, held in
// 32-bit values so that the loop keeps it in registers.
class MsPredictor {
  public:
    MsPredictor(const TMsChannelState& channel, const TMsCoefPair& pair)
        : sample1_(channel.Sample1),
          sample2_(channel.Sample2),
          delta_(channel.Delta),
          coef1_(pair.Coef1),
          coef2_(pair.Coef2) {}

    std::int32_t Step(unsigned code) {
        // 64-bit products: two of -32768 x -32768 would overflow 32 bits.
        const std::int64_t sum = sample1_ * coef1_ + sample2_ * coef2_;
        const auto prediction = static_cast<std::int32_t>(sum / 256);  // truncates toward zero
        const std::int32_t signedCode = static_cast<std::int32_t>(code ^ 8) - 8;  // 8..15: -8..-1
        const std::int32_t sample = std::clamp(prediction + delta_ * signedCode, -32768, 32767);
        // The delta is kept wider than the 16 bits of the block header: encoders
        // let it grow past 32767 in loud passages, and cutting it to 16 bits
        // would throw the rest of the block off. The cap only keeps the
        // products within 32 bits; no real stream comes near it. (A negative
        // delta, possible only from a header, ends below 16 whichever way the
        // shift rounds.)
        const std::int32_t delta =
            std::min((delta_ * kMsAdaptationTable[code & 15]) >> 8, kMsMaxDelta);
        delta_ = delta < 16 ? 16 : delta;
        sample2_ = sample1_;
        sample1_ = sample;
        return sample;
    }

    void StoreInto(TMsChannelState& channel) const {
        channel.Sample1 = static_cast<std::int16_t>(sample1_);
        channel.Sample2 = static_cast<std::int16_t>(sample2_);
        channel.Delta = delta_;
    }

  private:
    std::int64_t sample1_, sample2_;
    std::int32_t delta_;
    std::int64_t coef1_, coef2_;
};

}  // namespace

std::int16_t ImaStep(std::uint8_t code, std::int32_t& predictor, std::int32_t& stepIndex) {
    const std::int32_t step = kImaStepTable[static_cast<std::size_t>(stepIndex)];
    std::int32_t difference = step >> 3;
    if (code & 4)
        difference += step;
    if (code & 2)
        difference += step >> 1;
    if (code & 1)
        difference += step >> 2;
    predictor += (code & 8) ? -difference : difference;
    // The lower bound is -32767, keeping the range symmetric.
    predictor = std::clamp(predictor, -32767, 32767);
    stepIndex = std::clamp(stepIndex + kImaIndexTable[code & 15], 0, kImaMaxStepIndex);
    return static_cast<std::int16_t>(predictor);
}

std::int16_t MsStep(std::uint8_t code, TMsChannelState& channel, const TMsCoefPair& pair) {
    MsPredictor predictor(channel, pair);
    const std::int32_t sample = predictor.Step(code);
    predictor.StoreInto(channel);
    return static_cast<std::int16_t>(sample);
}

bool TakeImaBlockHeader(std::span<const std::uint8_t> block, std::uint32_t channels,
                        TImaState& state) {
    const std::size_t used = channels == 1 ? 1 : 2;
    if (block.size() < used * kImaHeaderBytesPerChannel)
        return false;
    for (std::size_t c = 0; c < used; ++c) {
        const std::size_t offset = c * kImaHeaderBytesPerChannel;
        state[c].Predictor = ReadInt16(block, offset);
        state[c].StepIndex = ClampedStepIndex(block[offset + 2]);
    }
    return true;
}

bool TakeMsBlockHeader(std::span<const std::uint8_t> block, std::uint32_t channels,
                       TMsState& state) {
    if (channels == 1) {
        if (block.size() < kMsMonoHeaderBytes)
            return false;
        state[0].PredictorIndex = block[0];
        state[0].Delta = ReadInt16(block, 1);
        state[0].Sample1 = ReadInt16(block, 3);
        state[0].Sample2 = ReadInt16(block, 5);
        return true;
    }
    if (block.size() < kMsStereoHeaderBytes)
        return false;
    for (std::size_t c = 0; c < 2; ++c) {
        state[c].PredictorIndex = block[c];
        state[c].Delta = ReadInt16(block, 2 + 2 * c);
        state[c].Sample1 = ReadInt16(block, 6 + 2 * c);
        state[c].Sample2 = ReadInt16(block, 10 + 2 * c);
    }
    return true;
}

void DecodeImaMono(const TImaState& state, std::span<const std::uint8_t> data,
                   std::span<std::uint8_t> out, std::uint32_t& n) {
    const std::size_t outSamples = out.size() / 2;
    if (outSamples == 0) {
        n = 0;
        return;
    }
    const std::size_t bytes = std::min({std::size_t{n}, data.size(), (outSamples - 1) / 2});
    std::int32_t predictor = state[0].Predictor;
    std::int32_t stepIndex = ClampedStepIndex(state[0].StepIndex);
    WriteInt16(out, 0, predictor);
    for (std::size_t j = 0; j < bytes; ++j) {
        const std::uint8_t byte = data[j];
        WriteInt16(out, 1 + 2 * j, ImaStep(byte & 15, predictor, stepIndex));
        WriteInt16(out, 2 + 2 * j, ImaStep(byte >> 4, predictor, stepIndex));
    }
    n = static_cast<std::uint32_t>(2 * bytes + 1);
}

void DecodeImaStereo(const TImaState& state, std::span<const std::uint8_t> data,
                     std::span<std::uint8_t> out, std::uint32_t& n) {
    constexpr std::size_t kGroupBytes = 8;  // 4 left bytes, then 4 right bytes
    const std::size_t outFrames = out.size() / 4;
    if (outFrames == 0) {
        n = 0;
        return;
    }
    const std::size_t groups = std::min({std::size_t{n}, data.size(), outFrames - 1}) / kGroupBytes;
    std::int32_t leftPredictor = state[0].Predictor;
    std::int32_t rightPredictor = state[1].Predictor;
    std::int32_t leftIndex = ClampedStepIndex(state[0].StepIndex);
    std::int32_t rightIndex = ClampedStepIndex(state[1].StepIndex);
    WriteInt16(out, 0, leftPredictor);
    WriteInt16(out, 1, rightPredictor);
    // The two channels are decoded side by side, so that their independent
    // step chains overlap in the processor.
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t firstFrame = 1 + g * kGroupBytes;
        for (std::size_t b = 0; b < 4; ++b) {
            const std::uint8_t left = data[g * kGroupBytes + b];
            const std::uint8_t right = data[g * kGroupBytes + 4 + b];
            const std::size_t frame = firstFrame + 2 * b;
            WriteInt16(out, 2 * frame, ImaStep(left & 15, leftPredictor, leftIndex));
            WriteInt16(out, 2 * frame + 1, ImaStep(right & 15, rightPredictor, rightIndex));
            WriteInt16(out, 2 * frame + 2, ImaStep(left >> 4, leftPredictor, leftIndex));
            WriteInt16(out, 2 * frame + 3, ImaStep(right >> 4, rightPredictor, rightIndex));
        }
    }
    n = static_cast<std::uint32_t>(groups * kGroupBytes + 1);
}

void DecodeMsMono(TMsState& state, const TMsCoefs& coefs, std::uint32_t coefCount,
                  std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                  std::uint32_t& n) {
    const std::size_t outSamples = out.size() / 2;
    if (outSamples < 2) {
        n = 0;
        return;
    }
    const std::size_t bytes = std::min({std::size_t{n} / 2, data.size(), (outSamples - 2) / 2});
    TMsChannelState& channel = state[0];
    MsPredictor predictor(channel, SelectPair(coefs, coefCount, channel.PredictorIndex));
    WriteInt16(out, 0, channel.Sample2);
    WriteInt16(out, 1, channel.Sample1);
    for (std::size_t j = 0; j < bytes; ++j) {
        const std::uint8_t byte = data[j];
        WriteInt16(out, 2 + 2 * j, predictor.Step(byte >> 4));
        WriteInt16(out, 3 + 2 * j, predictor.Step(byte & 15));
    }
    predictor.StoreInto(channel);
    n = static_cast<std::uint32_t>(2 * (2 + 2 * bytes));
}

void DecodeMsStereo(TMsState& state, const TMsCoefs& coefs, std::uint32_t coefCount,
                    std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                    std::uint32_t& n) {
    const std::size_t outFrames = out.size() / 4;
    if (outFrames < 2) {
        n = 0;
        return;
    }
    const std::size_t bytes = std::min({std::size_t{n}, data.size(), outFrames - 2});
    TMsChannelState& left = state[0];
    TMsChannelState& right = state[1];
    MsPredictor leftPredictor(left, SelectPair(coefs, coefCount, left.PredictorIndex));
    MsPredictor rightPredictor(right, SelectPair(coefs, coefCount, right.PredictorIndex));
    WriteInt16(out, 0, left.Sample2);
    WriteInt16(out, 1, right.Sample2);
    WriteInt16(out, 2, left.Sample1);
    WriteInt16(out, 3, right.Sample1);
    for (std::size_t j = 0; j < bytes; ++j) {
        const std::uint8_t byte = data[j];
        WriteInt16(out, 4 + 2 * j, leftPredictor.Step(byte >> 4));
        WriteInt16(out, 5 + 2 * j, rightPredictor.Step(byte & 15));
    }
    leftPredictor.StoreInto(left);
    rightPredictor.StoreInto(right);
    n = static_cast<std::uint32_t>(4 * (bytes + 2));
}
