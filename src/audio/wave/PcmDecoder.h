// Integer PCM (format tag 1, and the extensible sub-format of tag 1): the
// file's bytes are the delivered bytes, whole frames at a time.
#pragma once

#include <memory>

#include "audio/wave/WaveDecoder.h"

class TPcmDecoder : public TWaveDecoder {
  public:
    // extensible: the extensible sub-format, which reports that it cannot seek.
    explicit TPcmDecoder(bool extensible) : extensible_(extensible) {}

    std::string Settle(TStream& stream, bool seekable, const TWaveHeader& header,
                       TWaveDelivery& delivery) override;
    std::optional<std::uint32_t> Refill(TStream& stream, std::span<std::uint8_t> block) override;
    std::optional<std::int64_t> SeekOffset(std::int64_t frame) const override;

  private:
    bool extensible_;
    std::uint32_t frameBytes_ = 0;
    std::int64_t seekFrameBytes_ = 0;
};

std::unique_ptr<TWaveDecoder> CreatePcmDecoder(const TWaveHeader& header);
std::unique_ptr<TWaveDecoder> CreateExtensiblePcmDecoder(const TWaveHeader& header);
