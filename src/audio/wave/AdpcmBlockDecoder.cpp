/*
 * Checks the block geometry, works out the size of the decoded output, then reads the data one
 * block at a time for the derived decoders. Settle must succeed before ReadBlock, because it sizes
 * the buffer that ReadBlock fills.
 */
#include "audio/wave/AdpcmBlockDecoder.h"

#include <algorithm>

#include "audio/wave/WaveHeader.h"

std::string TAdpcmBlockDecoder::Settle(TStream&, bool seekable, const TWaveHeader& header,
                                       TWaveDelivery& delivery) {
    // Stored before GeometryFits runs, which takes no arguments and can see the count only through
    // Channels().
    channels_ = delivery.Channels;
    seekable_ = seekable;
    if (!GeometryFits()) {
        delivery.Valid = false;
        return std::string("Unsupported WAV format (") + name_ + ", " + std::to_string(channels_) +
               " channels, block align " + std::to_string(blockAlign_) + ")";
    }
    TakeBits(delivery);
    delivery.BitsPerSample = 16;
    // 64-bit arithmetic: a long file's byte count does not fit 32 bits.
    delivery.Size = static_cast<std::int64_t>(
                        std::min<std::uint64_t>(header.FactFrames, kWaveLargestDataSize)) *
                    2 * channels_;
    block_.assign(blockAlign_, 0);
    return {};
}

std::optional<std::int64_t> TAdpcmBlockDecoder::SeekOffset(std::int64_t frame) const {
    // With 505 samples per block, frame 1200 gives block 2, which starts at frame 1010.
    return OffsetOfUnits(frame / samplesPerBlock_, blockAlign_);
}

bool TAdpcmBlockDecoder::ReadBlock(TStream& stream) {
    // A stream without a position (a pipe) ends where a read finds nothing.
    if (seekable_ && stream.Position() >= stream.Size())
        return false;
    // Otherwise a short last block would keep the previous block's tail.
    std::fill(block_.begin(), block_.end(), std::uint8_t{0});
    return ReadUpTo(stream, block_.data(), static_cast<std::uint32_t>(block_.size())) > 0;
}
