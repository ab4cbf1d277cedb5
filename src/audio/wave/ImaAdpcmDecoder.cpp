#include "audio/wave/ImaAdpcmDecoder.h"

#include <algorithm>

// A hostile format chunk could ask for blocks larger than the input's block,
// for a block smaller than its own header, for a division by zero samples
// per block, or for a channel layout the decoder does not have. Such a file
// is not decoded at all.
bool TImaAdpcmDecoder::GeometryFits() const {
    if (channels_ != 1 && channels_ != 2)
        return false;
    const std::uint32_t header = kImaHeaderBytesPerChannel * channels_;
    if (format_.SamplesPerBlock == 0 || format_.BlockAlign < header)
        return false;
    const std::uint32_t coded = format_.BlockAlign - header;
    const bool stereo = channels_ == 2;
    // Stereo codes come in groups of 4 left and 4 right bytes.
    if (stereo && coded % 8 != 0)
        return false;
    const std::uint32_t decodedBytes = stereo ? (coded + 1) * 4 : (2 * coded + 1) * 2;
    return decodedBytes <= kWaveBlockBufferSize;
}

std::string TImaAdpcmDecoder::Settle(TStream&, bool seekable, const TWaveHeader& header,
                                     TWaveDelivery& delivery) {
    channels_ = delivery.Channels;
    seekable_ = seekable;
    if (!GeometryFits()) {
        delivery.Valid = false;
        return "Unsupported WAV format (IMA ADPCM, " + std::to_string(channels_) +
               " channels, block align " + std::to_string(format_.BlockAlign) + ")";
    }
    // Decoded all the same: the bits field of a writer that got it wrong.
    if (delivery.BitsPerSample != 4)
        delivery.Valid = false;
    delivery.BitsPerSample = 16;
    // 64-bit arithmetic: a long file's byte count does not fit 32 bits.
    delivery.Size = static_cast<std::int64_t>(
                        std::min<std::uint64_t>(header.FactFrames, kWaveLargestDataSize)) *
                    2 * channels_;
    block_.assign(format_.BlockAlign, 0);
    return {};
}

bool TImaAdpcmDecoder::ReadBlock(TStream& stream, std::span<const std::uint8_t>& data) {
    if (seekable_ && stream.Position() >= stream.Size())
        return false;
    std::fill(block_.begin(), block_.end(), std::uint8_t{0});
    if (ReadUpTo(stream, block_.data(), static_cast<std::uint32_t>(block_.size())) == 0)
        return false;
    if (!TakeImaBlockHeader(block_, channels_, state_))
        return false;
    data = std::span<const std::uint8_t>(block_).subspan(kImaHeaderBytesPerChannel * channels_);
    return true;
}

std::optional<std::uint32_t> TImaAdpcmDecoder::Refill(TStream& stream,
                                                      std::span<std::uint8_t> block) {
    std::span<const std::uint8_t> data;
    if (!ReadBlock(stream, data)) {
        // A stream that cannot tell its end ends the delivery at once.
        if (!seekable_)
            return std::nullopt;
        return 0;
    }
    auto n = static_cast<std::uint32_t>(data.size());
    if (channels_ == 1) {
        DecodeImaMono(state_, data, block, n);
        return 2 * n;
    }
    DecodeImaStereo(state_, data, block, n);
    return 4 * n;
}

// Delivery starts again at the first frame of the block that holds frame:
// a block decodes from its own header only.
std::optional<std::int64_t> TImaAdpcmDecoder::SeekOffset(std::int64_t frame) const {
    return OffsetOfUnits(frame / format_.SamplesPerBlock, format_.BlockAlign);
}

void TakeImaAdpcmFormat(const TBodyCursor& format, std::size_t extension, TWaveHeader& header) {
    header.Ima.BlockAlign = format.U16(12);
    header.Ima.SamplesPerBlock = format.U16(extension);
}

std::unique_ptr<TWaveDecoder> CreateImaAdpcmDecoder(const TWaveHeader& header) {
    return std::make_unique<TImaAdpcmDecoder>(header.Ima);
}
