// IMA (DVI) ADPCM (format tag 0x11, and its extensible sub-format, which
// ffmpeg writes above 48 kHz): one block at a time, decoded into 16-bit
// samples by AdpcmDecoders.h, where the block layouts are drawn.
#pragma once

#include <memory>
#include <vector>

#include "audio/wave/AdpcmDecoders.h"
#include "audio/wave/WaveBodyCursor.h"
#include "audio/wave/WaveDecoder.h"
#include "audio/wave/WaveHeader.h"

class TImaAdpcmDecoder : public TWaveDecoder {
  public:
    explicit TImaAdpcmDecoder(const TImaAdpcmFormat& format) : format_(format) {}

    std::string Settle(TStream& stream, bool seekable, const TWaveHeader& header,
                       TWaveDelivery& delivery) override;
    std::optional<std::uint32_t> Refill(TStream& stream, std::span<std::uint8_t> block) override;
    std::optional<std::int64_t> SeekOffset(std::int64_t frame) const override;

  private:
    bool GeometryFits() const;
    // Reads one block into block_ and takes its header into state_; false
    // when no block is left. A short last block is completed with zero bytes.
    bool ReadBlock(TStream& stream, std::span<const std::uint8_t>& data);

    TImaAdpcmFormat format_;
    std::uint32_t channels_ = 0;
    bool seekable_ = false;
    std::vector<std::uint8_t> block_;  // one block as read from the file, header included
    TImaState state_{};
};

// The kind's own field of the format chunk: the samples per block.
void TakeImaAdpcmFormat(const TBodyCursor& format, std::size_t extension, TWaveHeader& header);
std::unique_ptr<TWaveDecoder> CreateImaAdpcmDecoder(const TWaveHeader& header);
