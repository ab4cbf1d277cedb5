// The conversion stream of compressed WAV data: it takes the MPEG Layer III
// data of a WAV file, has the compression manager turn it into PCM in one
// call, and writes a canonical PCM WAV image of the result, which the WAV
// input then reads like any PCM file.
//
// As a memory stream its content is first the compressed data of the file,
// after ConvertData the PCM.
//
// The image SaveWave writes (little-endian):
//
//   offset  width  content
//        0      4  "RIFF"
//        4      4  image length - 8
//        8      4  "WAVE"
//       12      4  "fmt "
//       16      4  16
//       20     16  the first 16 bytes of SourceFormat: tag, channels, samples
//                  per second, average bytes per second, block align, bits
//       36      4  "data"
//       40      4  content size in bytes
//       44      -  the content (the PCM)
#pragma once

#include <cstdint>

#include "os/Acm.h"
#include "runtime/Streams.h"

class TWaveConverter : public TMemoryStream {
  public:
    // Result of SaveWave when writing the image raised an exception.
    static constexpr std::int32_t kSaveFailed = 286;
    static constexpr std::int64_t kImageHeaderSize = 44;

    // Asks the compression manager for the largest format size; both format
    // buffers start zeroed.
    TWaveConverter();

    // Reads the format and the sample data of a WAV stream standing at its
    // start into SourceFormat and the content. The identifiers are compared
    // exactly (upper-case "RIFF", "WAVE", "fmt ", "fact", "data"); a stream
    // that does not begin with RIFF/WAVE loads nothing. A later format or
    // data chunk replaces an earlier one. A data chunk that declares more
    // bytes than the stream holds loads what the stream holds. A format chunk
    // larger than SourceFormat is not taken: it leaves SourceFormat zeroed,
    // which no codec converts.
    void LoadWave(TStream& stream);

    // Converts the content from SourceFormat to TargetFormat; afterwards the
    // content is exactly the PCM the conversion produced and SourceFormat the
    // PCM format. 0 on success, else the result of the failing manager call
    // (kAcmNoMemory when the destination cannot be allocated). The manager's
    // stream, the prepared header and the destination are released on every
    // way out.
    std::uint32_t ConvertData();

    // Writes the PCM WAV image to dest at its position and leaves the
    // content's position as it was. 0, or kSaveFailed when an exception was
    // raised while writing (dest keeps what was written so far) or the image
    // would be too large for a RIFF size.
    std::int32_t SaveWave(TStream& dest);

    std::uint32_t MaxFormatSize = 0;
    TAcmFormatBuffer SourceFormat{};
    TAcmFormatBuffer TargetFormat{};

  private:
    void LoadFormat(TStream& stream, std::uint32_t bodySize, std::int64_t streamSize,
                    std::int64_t& scanned);
    void LoadData(TStream& stream, std::uint32_t bodySize, std::int64_t streamSize,
                  std::int64_t& scanned);
};
