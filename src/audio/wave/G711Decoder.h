// G.711 A-law and mu-law (format tags 6 and 7, and their extensible
// sub-formats): one code byte per sample, expanded to 16-bit samples by the
// tables of G711.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "audio/wave/WaveDecoder.h"

class TG711Decoder : public TWaveDecoder {
  public:
    TG711Decoder(const std::array<std::int16_t, 256>& table, const char* name)
        : table_(table), name_(name) {}

    std::string Settle(TStream& stream, bool seekable, const TWaveHeader& header,
                       TWaveDelivery& delivery) override;
    std::optional<std::uint32_t> Refill(TStream& stream, std::span<std::uint8_t> block) override;
    std::optional<std::int64_t> SeekOffset(std::int64_t frame) const override;

  private:
    const std::array<std::int16_t, 256>& table_;
    const char* name_;
    std::uint32_t channels_ = 0;
};

std::unique_ptr<TWaveDecoder> CreateALawDecoder(const TWaveHeader& header);
std::unique_ptr<TWaveDecoder> CreateMuLawDecoder(const TWaveHeader& header);
