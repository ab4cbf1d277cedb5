#include "audio/wave/MsAdpcmDecoder.h"

#include <algorithm>

// Beyond the shared rules: no more coefficient pairs than are kept, and no
// more coded bytes needed than a block holds. The bits field is not looked
// at: it says nothing the block geometry does not.
bool TMsAdpcmDecoder::GeometryFits() const {
    if (Channels() != 1 && Channels() != 2)
        return false;
    const bool stereo = Channels() == 2;
    const std::uint32_t header = stereo ? kMsStereoHeaderBytes : kMsMonoHeaderBytes;
    if (coefCount_ > kMsMaxCoefPairs)
        return false;
    if (SamplesPerBlock() < 2 || BlockAlign() < header)
        return false;
    const std::uint32_t coded = BlockAlign() - header;
    const std::uint32_t samples = SamplesPerBlock();
    const std::uint32_t codedNeeded = stereo ? samples - 2u : (samples - 2u) / 2;
    const std::uint32_t decodedBytes = stereo ? 4u * samples : 2u * (2 + 2 * ((samples - 2u) / 2));
    return codedNeeded <= coded && decodedBytes <= kWaveBlockBufferSize;
}

std::optional<std::uint32_t> TMsAdpcmDecoder::Refill(TStream& stream,
                                                     std::span<std::uint8_t> block) {
    if (!ReadBlock(stream) || !TakeMsBlockHeader(Block(), Channels(), state_))
        return 0;
    const auto data = Block().subspan(Channels() == 1 ? kMsMonoHeaderBytes : kMsStereoHeaderBytes);
    std::uint32_t n = SamplesPerBlock() - 2u;
    if (Channels() == 1) {
        DecodeMsMono(state_, coefs_, coefCount_, data, block, n);
    } else {
        DecodeMsStereo(state_, coefs_, coefCount_, data, block, n);
    }
    return n;
}

void TakeMsAdpcmFormat(const TBodyCursor& format, std::size_t extension, TWaveHeader& header) {
    header.Ms.BlockAlign = format.U16(12);
    header.Ms.SamplesPerBlock = format.U16(extension);
    header.Ms.CoefCount = format.U16(extension + 2);
    // A count above the 32 pairs kept is refused when the file is opened;
    // here no more than 32 are copied.
    const std::size_t pairs = std::min<std::size_t>(header.Ms.CoefCount, kMsMaxCoefPairs);
    const std::size_t first = extension + 4;
    for (std::size_t i = 0; i < pairs; ++i) {
        header.Ms.Coefs[i].Coef1 = static_cast<std::int16_t>(format.U16(first + 4 * i));
        header.Ms.Coefs[i].Coef2 = static_cast<std::int16_t>(format.U16(first + 2 + 4 * i));
    }
}

std::unique_ptr<TWaveDecoder> CreateMsAdpcmDecoder(const TWaveHeader& header) {
    return std::make_unique<TMsAdpcmDecoder>(header.Ms);
}
