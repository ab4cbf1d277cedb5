// What every kind of sample data in a WAV file does for the WAV input, one
// class per kind (integer PCM, IEEE float, G.711, IMA ADPCM, Microsoft ADPCM,
// MPEG Layer III), chosen by the kind table of WaveKinds.h:
//   - Settle: from what the header walk found, the format the input reports
//     and the number of bytes it will deliver, or why nothing can be;
//   - Refill: the next PCM into the input's block, read from the stream that
//     stands where the last refill left it;
//   - SeekOffset: where in the data delivery can start again at a frame, or
//     nothing for a kind that cannot seek (each says why).
// The input keeps the bookkeeping (the block's cursor, the size cut, the
// delivered count); a decoder only turns file bytes into PCM.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "runtime/Streams.h"

struct TWaveHeader;

// The WAV input's block: every refill fills at most this much.
inline constexpr std::uint32_t kWaveBlockBufferSize = 16384;

// Bytes per frame of a delivered format; 0 when it has none, or when a frame
// would not fit one block (such a format delivers nothing).
std::uint32_t DeliveredFrameBytes(std::uint32_t bitsPerSample, std::uint32_t channels);

// The format the input reports and what it delivers. On entry to Settle the
// walk's values: the format chunk's fields and the data chunk's size.
struct TWaveDelivery {
    std::uint32_t BitsPerSample = 0;
    std::uint32_t Channels = 0;
    std::uint32_t SampleRate = 0;
    std::int64_t Size = 0;
    bool Valid = true;
    // The data runs to the end of the stream: no size is announced.
    bool SizeToEnd = false;
    // A failed Settle that keeps nothing: the open is not counted, the input's
    // own file is released, and the next use opens again.
    bool OpenAgain = false;
};

class TWaveDecoder {
  public:
    TWaveDecoder() = default;
    TWaveDecoder(const TWaveDecoder&) = delete;
    TWaveDecoder& operator=(const TWaveDecoder&) = delete;
    virtual ~TWaveDecoder() = default;

    // The stream stands on the first data byte. Empty when the data can be
    // delivered, else the reason in words for the user (delivery is then
    // left as it was where the reason was found).
    virtual std::string Settle(TStream& stream, bool seekable, const TWaveHeader& header,
                               TWaveDelivery& delivery) = 0;

    // Fills block with the next PCM and returns its byte count, 0 at the end
    // of the data; nothing when the delivery must end at once.
    virtual std::optional<std::uint32_t> Refill(TStream& stream, std::span<std::uint8_t> block) = 0;

    // The byte offset from the first data byte at which delivery starts again
    // at frame (or at the start of the block that holds it); nothing when the
    // kind cannot seek or the offset would overflow.
    virtual std::optional<std::int64_t> SeekOffset(std::int64_t frame) const = 0;
};

// Reads up to count bytes; a failed read counts as nothing read.
std::uint32_t ReadUpTo(TStream& stream, std::uint8_t* target, std::uint32_t count);

// units x unitBytes, or nothing when that lies beyond any WAV data.
std::optional<std::int64_t> OffsetOfUnits(std::int64_t units, std::int64_t unitBytes);
