// What the two ADPCM kinds share: data in blocks of block-align bytes, each
// decoded from its own header alone into 16-bit samples, a frame count from
// the fact chunk, and a block geometry taken from the format chunk that must
// be checked before it is trusted.
#pragma once

#include <vector>

#include "audio/wave/WaveDecoder.h"

class TAdpcmBlockDecoder : public TWaveDecoder {
  public:
    std::string Settle(TStream& stream, bool seekable, const TWaveHeader& header,
                       TWaveDelivery& delivery) final;
    // Delivery starts again at the first frame of the block that holds
    // frame: a block decodes from its own header only.
    std::optional<std::int64_t> SeekOffset(std::int64_t frame) const final;

  protected:
    TAdpcmBlockDecoder(const char* name, std::uint16_t blockAlign, std::uint16_t samplesPerBlock)
        : name_(name), blockAlign_(blockAlign), samplesPerBlock_(samplesPerBlock) {}

    // A hostile format chunk could ask for blocks larger than the input's
    // block, for more coded bytes than a block holds, for a block smaller
    // than its own header, for a division by zero samples per block, or for
    // a channel layout the decoder does not have: such a file is not decoded.
    virtual bool GeometryFits() const = 0;
    // What the kind makes of the bits field (it is 4 in a correct file).
    virtual void TakeBits(TWaveDelivery&) const {}

    // Reads the next block into Block(), a short last block completed with
    // zero bytes; false when no block is left.
    bool ReadBlock(TStream& stream);
    std::span<const std::uint8_t> Block() const { return block_; }

    std::uint32_t Channels() const { return channels_; }
    bool Seekable() const { return seekable_; }
    std::uint16_t BlockAlign() const { return blockAlign_; }
    std::uint16_t SamplesPerBlock() const { return samplesPerBlock_; }

  private:
    const char* name_;
    std::uint16_t blockAlign_;
    std::uint16_t samplesPerBlock_;
    std::uint32_t channels_ = 0;
    bool seekable_ = false;
    std::vector<std::uint8_t> block_;  // one block as read from the file, header included
};
