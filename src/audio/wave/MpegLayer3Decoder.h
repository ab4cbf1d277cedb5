// MPEG Layer III inside a WAV container (format tag 0x55): the compression
// manager suggests the PCM format and decodes the data piece by piece as it
// is read (TWaveDecodingStream), from the stream where the header walk left
// it, so a long file needs no more memory than a short one.
#pragma once

#include <memory>

#include "audio/wave/WaveBodyCursor.h"
#include "audio/wave/WaveConverter.h"
#include "audio/wave/WaveDecoder.h"
#include "audio/wave/WaveHeader.h"

class TMpegLayer3Decoder : public TWaveDecoder {
  public:
    explicit TMpegLayer3Decoder(const TMpegLayer3Format& format) : format_(format) {}

    // From a stream that can be positioned the data is decoded once here, so
    // that the size is exact and a file that does not convert is refused
    // before anything is delivered; a pipe is decoded once, as it is read,
    // and announces no size. Raises std::bad_alloc when the decoder's
    // buffers cannot be had.
    std::string Settle(TStream& stream, bool seekable, const TWaveHeader& header,
                       TWaveDelivery& delivery) override;
    std::optional<std::uint32_t> Refill(TStream& stream, std::span<std::uint8_t> block) override;
    std::optional<std::int64_t> SeekOffset(std::int64_t frame) const override;

  private:
    TMpegLayer3Format format_;
    std::unique_ptr<TWaveDecodingStream> pcm_;
};

// The kind's own field of the format chunk: the whole chunk, as the
// compression manager's descriptor.
void TakeMpegLayer3Format(const TBodyCursor& format, std::size_t extension, TWaveHeader& header);
std::unique_ptr<TWaveDecoder> CreateMpegLayer3Decoder(const TWaveHeader& header);
