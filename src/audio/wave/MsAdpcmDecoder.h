// Microsoft ADPCM (format tag 2, and its extensible sub-format, which ffmpeg
// writes above 48 kHz): one block at a time, decoded into 16-bit samples by
// AdpcmDecoders.h, where the block layouts are drawn.
#pragma once

#include <memory>
#include <vector>

#include "audio/wave/AdpcmDecoders.h"
#include "audio/wave/WaveBodyCursor.h"
#include "audio/wave/WaveDecoder.h"
#include "audio/wave/WaveHeader.h"

class TMsAdpcmDecoder : public TWaveDecoder {
  public:
    explicit TMsAdpcmDecoder(const TMsAdpcmFormat& format) : format_(format) {}

    std::string Settle(TStream& stream, bool seekable, const TWaveHeader& header,
                       TWaveDelivery& delivery) override;
    std::optional<std::uint32_t> Refill(TStream& stream, std::span<std::uint8_t> block) override;
    std::optional<std::int64_t> SeekOffset(std::int64_t frame) const override;

  private:
    bool GeometryFits() const;
    // Reads one block into block_ and takes its header into state_; false
    // when no block is left. A short last block is completed with zero bytes.
    bool ReadBlock(TStream& stream, std::span<const std::uint8_t>& data);

    TMsAdpcmFormat format_;
    std::uint32_t channels_ = 0;
    bool seekable_ = false;
    std::vector<std::uint8_t> block_;  // one block as read from the file, header included
    TMsState state_{};
};

// The kind's own fields of the format chunk: the samples per block and the
// predictor coefficients.
void TakeMsAdpcmFormat(const TBodyCursor& format, std::size_t extension, TWaveHeader& header);
std::unique_ptr<TWaveDecoder> CreateMsAdpcmDecoder(const TWaveHeader& header);
