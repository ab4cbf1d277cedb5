// IEEE floating point (format tag 3, and the extensible sub-format of tag 3):
// 32-bit samples, or 64-bit ones for every other width, delivered as 32-bit
// integers by the conversions of AuProcs.
#pragma once

#include <memory>

#include "audio/wave/WaveDecoder.h"

class TFloatDecoder : public TWaveDecoder {
  public:
    std::string Settle(TStream& stream, bool seekable, const TWaveHeader& header,
                       TWaveDelivery& delivery) override;
    std::optional<std::uint32_t> Refill(TStream& stream, std::span<std::uint8_t> block) override;
    std::optional<std::int64_t> SeekOffset(std::int64_t frame) const override;

  private:
    bool float32_ = false;
    std::uint32_t channels_ = 0;
};

std::unique_ptr<TWaveDecoder> CreateFloatDecoder(const TWaveHeader& header);
