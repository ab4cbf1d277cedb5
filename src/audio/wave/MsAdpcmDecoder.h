// Microsoft ADPCM (format tag 2, and its extensible sub-format, which ffmpeg
// writes above 48 kHz), decoded block by block by AdpcmDecoders.h, where the
// block layouts are drawn.
#pragma once

#include <memory>

#include "audio/wave/AdpcmBlockDecoder.h"
#include "audio/wave/AdpcmDecoders.h"
#include "audio/wave/WaveBodyCursor.h"
#include "audio/wave/WaveHeader.h"

class TMsAdpcmDecoder : public TAdpcmBlockDecoder {
  public:
    explicit TMsAdpcmDecoder(const TMsAdpcmFormat& format)
        : TAdpcmBlockDecoder("Microsoft ADPCM", format.BlockAlign, format.SamplesPerBlock),
          coefCount_(format.CoefCount),
          coefs_(format.Coefs) {}

    std::optional<std::uint32_t> Refill(TStream& stream, std::span<std::uint8_t> block) override;

  private:
    bool GeometryFits() const override;

    std::uint16_t coefCount_;
    TMsCoefs coefs_;
    TMsState state_{};
};

// The kind's own fields of the format chunk: the samples per block and the
// predictor coefficients.
void TakeMsAdpcmFormat(const TBodyCursor& format, std::size_t extension, TWaveHeader& header);
std::unique_ptr<TWaveDecoder> CreateMsAdpcmDecoder(const TWaveHeader& header);
