// IMA (DVI) ADPCM (format tag 0x11, and its extensible sub-format, which
// ffmpeg writes above 48 kHz), decoded block by block by AdpcmDecoders.h,
// where the block layouts are drawn.
#pragma once

#include <memory>

#include "audio/wave/AdpcmBlockDecoder.h"
#include "audio/wave/AdpcmDecoders.h"
#include "audio/wave/WaveBodyCursor.h"
#include "audio/wave/WaveHeader.h"

class TImaAdpcmDecoder : public TAdpcmBlockDecoder {
  public:
    explicit TImaAdpcmDecoder(const TImaAdpcmFormat& format)
        : TAdpcmBlockDecoder("IMA ADPCM", format.BlockAlign, format.SamplesPerBlock) {}

    std::optional<std::uint32_t> Refill(TStream& stream, std::span<std::uint8_t> block) override;

  private:
    bool GeometryFits() const override;
    void TakeBits(TWaveDelivery& delivery) const override;

    TImaState state_{};
};

// The kind's own field of the format chunk: the samples per block.
void TakeImaAdpcmFormat(const TBodyCursor& format, std::size_t extension, TWaveHeader& header);
std::unique_ptr<TWaveDecoder> CreateImaAdpcmDecoder(const TWaveHeader& header);
