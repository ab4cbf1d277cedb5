#include "audio/wave/MsAdpcmDecoder.h"

#include <algorithm>

// A hostile format chunk could ask for blocks larger than the input's block,
// for more coded bytes than a block holds, for a block smaller than its own
// header, for more coefficient pairs than are kept, or for a channel layout
// the decoder does not have. Such a file is not decoded at all.
bool TMsAdpcmDecoder::GeometryFits() const {
    if (channels_ != 1 && channels_ != 2)
        return false;
    const bool stereo = channels_ == 2;
    const std::uint32_t header = stereo ? kMsStereoHeaderBytes : kMsMonoHeaderBytes;
    if (format_.CoefCount > kMsMaxCoefPairs)
        return false;
    if (format_.SamplesPerBlock < 2 || format_.BlockAlign < header)
        return false;
    const std::uint32_t coded = format_.BlockAlign - header;
    const std::uint32_t samples = format_.SamplesPerBlock;
    const std::uint32_t codedNeeded = stereo ? samples - 2u : (samples - 2u) / 2;
    const std::uint32_t decodedBytes = stereo ? 4u * samples : 2u * (2 + 2 * ((samples - 2u) / 2));
    return codedNeeded <= coded && decodedBytes <= kWaveBlockBufferSize;
}

std::string TMsAdpcmDecoder::Settle(TStream&, bool seekable, const TWaveHeader& header,
                                    TWaveDelivery& delivery) {
    channels_ = delivery.Channels;
    seekable_ = seekable;
    if (!GeometryFits()) {
        delivery.Valid = false;
        return "Unsupported WAV format (Microsoft ADPCM, " + std::to_string(channels_) +
               " channels, block align " + std::to_string(format_.BlockAlign) + ")";
    }
    // The bits of the format chunk are not looked at: they say nothing the
    // block geometry does not.
    delivery.BitsPerSample = 16;
    delivery.Size = static_cast<std::int64_t>(
                        std::min<std::uint64_t>(header.FactFrames, kWaveLargestDataSize)) *
                    2 * channels_;
    block_.assign(format_.BlockAlign, 0);
    return {};
}

bool TMsAdpcmDecoder::ReadBlock(TStream& stream, std::span<const std::uint8_t>& data) {
    // A stream without a position (a pipe) ends where a read finds nothing.
    if (seekable_ && stream.Position() >= stream.Size())
        return false;
    std::fill(block_.begin(), block_.end(), std::uint8_t{0});
    const std::uint32_t got =
        ReadUpTo(stream, block_.data(), static_cast<std::uint32_t>(block_.size()));
    if (got == 0 && !seekable_)
        return false;
    if (!TakeMsBlockHeader(block_, channels_, state_))
        return false;
    const std::size_t header = channels_ == 1 ? kMsMonoHeaderBytes : kMsStereoHeaderBytes;
    data = std::span<const std::uint8_t>(block_).subspan(header);
    return true;
}

std::optional<std::uint32_t> TMsAdpcmDecoder::Refill(TStream& stream,
                                                     std::span<std::uint8_t> block) {
    std::span<const std::uint8_t> data;
    if (!ReadBlock(stream, data))
        return 0;
    std::uint32_t n = format_.SamplesPerBlock - 2u;
    if (channels_ == 1) {
        DecodeMsMono(state_, format_.Coefs, format_.CoefCount, data, block, n);
    } else {
        DecodeMsStereo(state_, format_.Coefs, format_.CoefCount, data, block, n);
    }
    return n;
}

// Delivery starts again at the first frame of the block that holds frame:
// a block decodes from its own header only.
std::optional<std::int64_t> TMsAdpcmDecoder::SeekOffset(std::int64_t frame) const {
    return OffsetOfUnits(frame / format_.SamplesPerBlock, format_.BlockAlign);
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
