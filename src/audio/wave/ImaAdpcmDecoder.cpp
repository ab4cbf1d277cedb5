#include "audio/wave/ImaAdpcmDecoder.h"

bool TImaAdpcmDecoder::GeometryFits() const {
    if (Channels() != 1 && Channels() != 2)
        return false;
    const std::uint32_t header = kImaHeaderBytesPerChannel * Channels();
    if (SamplesPerBlock() == 0 || BlockAlign() < header)
        return false;
    const std::uint32_t coded = BlockAlign() - header;
    const bool stereo = Channels() == 2;
    // Stereo codes come in groups of 4 left and 4 right bytes.
    if (stereo && coded % 8 != 0)
        return false;
    const std::uint32_t decodedBytes = stereo ? (coded + 1) * 4 : (2 * coded + 1) * 2;
    return decodedBytes <= kWaveBlockBufferSize;
}

// Decoded all the same: the bits field of a writer that got it wrong.
void TImaAdpcmDecoder::TakeBits(TWaveDelivery& delivery) const {
    if (delivery.BitsPerSample != 4)
        delivery.Valid = false;
}

std::optional<std::uint32_t> TImaAdpcmDecoder::Refill(TStream& stream,
                                                      std::span<std::uint8_t> block) {
    if (!ReadBlock(stream) || !TakeImaBlockHeader(Block(), Channels(), state_)) {
        // A stream that cannot tell its end ends the delivery at once.
        if (!Seekable())
            return std::nullopt;
        return 0;
    }
    const auto data = Block().subspan(kImaHeaderBytesPerChannel * Channels());
    auto n = static_cast<std::uint32_t>(data.size());
    if (Channels() == 1) {
        DecodeImaMono(state_, data, block, n);
        return 2 * n;
    }
    DecodeImaStereo(state_, data, block, n);
    return 4 * n;
}

void TakeImaAdpcmFormat(const TBodyCursor& format, std::size_t extension, TWaveHeader& header) {
    header.Ima.BlockAlign = format.U16(12);
    header.Ima.SamplesPerBlock = format.U16(extension);
}

std::unique_ptr<TWaveDecoder> CreateImaAdpcmDecoder(const TWaveHeader& header) {
    return std::make_unique<TImaAdpcmDecoder>(header.Ima);
}
