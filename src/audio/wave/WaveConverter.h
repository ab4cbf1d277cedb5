// The conversion stream of compressed WAV data: it takes the MPEG Layer III
// data of a WAV file, has the compression manager turn it into PCM in one
// call, and writes a canonical PCM WAV image of the result, which the WAV
// input then reads like any PCM file.
//
// As a memory stream its content is first the compressed data of the file,
// after ConvertData the PCM.
//
// TWaveDecodingStream reads as the PCM of the compressed data without holding
// it: it decodes the data piece by piece as the PCM is read, which is how the
// WAV input delivers MPEG Layer III data.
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

#include <array>
#include <cstdint>
#include <vector>

#include "os/Acm.h"
#include "runtime/Streams.h"

class TRiffChunkReader;
struct TChunkHeader;

class TWaveConverter : public TMemoryStream {
  public:
    // Result of SaveWave when writing the image raised an exception.
    static constexpr std::int32_t kSaveFailed = 286;
    static constexpr std::int64_t kImageHeaderSize = 44;

    // Asks the compression manager for the largest format size; both format
    // buffers start zeroed.
    TWaveConverter();

    // Reads the format and the sample data of a WAV stream (one that can be
    // positioned) standing at its start into SourceFormat and the content,
    // through the chunk reader. The identifiers are compared exactly
    // (upper-case "RIFF", "WAVE", "fmt ", "data"); a stream that does not
    // begin with RIFF/WAVE loads nothing. A later format or data chunk
    // replaces an earlier one. A data chunk that declares more bytes than the
    // stream holds loads what the stream holds. A format chunk larger than
    // SourceFormat is not taken: it leaves SourceFormat zeroed, which no
    // codec converts.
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
    void LoadFormat(TRiffChunkReader& reader, const TChunkHeader& chunk);
    void LoadData(TRiffChunkReader& reader, const TChunkHeader& chunk);
};

// The 44-byte header of the PCM image above for a content of contentSize
// bytes in the given format (its first 16 bytes).
std::array<std::uint8_t, TWaveConverter::kImageHeaderSize> PcmImageHeader(
    const TAcmFormatBuffer& format, std::uint32_t contentSize);

// The PCM of compressed data that stays in its stream: the data is converted
// in pieces of kSourcePiece bytes as the PCM is read, so the memory is the
// same whatever the length.
//
// From a stream that can be positioned the size is known before the first
// read, since Open converts the data once, counting the PCM and checking that
// all of it converts, and then starts again for the reading; reading
// backwards starts the conversion again from the beginning. The source must
// stay in place, unchanged, while this stream reads it.
//
// A stream that cannot be positioned (a pipe) is converted once, as it is
// read: PcmBytes is then -1 (not known) and the PCM ends where the data does.
class TWaveDecodingStream : public TStream {
  public:
    static constexpr std::uint32_t kSourcePiece = 16384;

    // The data is the dataBytes bytes at dataStart of the source (for a pipe
    // the next dataBytes bytes; INT64_MAX: up to its end).
    TWaveDecodingStream(TStream& source, bool seekable, std::int64_t dataStart,
                        std::int64_t dataBytes, const TAcmFormatBuffer& sourceFormat,
                        const TAcmFormatBuffer& targetFormat);
    ~TWaveDecodingStream() override;

    // 0, or the result of the manager call that failed (as ConvertData).
    std::uint32_t Open();
    std::int64_t PcmBytes() const { return pcmBytes_; }

    std::int32_t Read(void* buffer, std::int32_t count) override;
    // The PCM is read only.
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  private:
    // Opens the manager's stream and rewinds to the start of the data.
    std::uint32_t Restart();
    void CloseConversion();
    std::int32_t ReadSource(std::int32_t want);
    // Converts the next piece into the PCM buffer, which then holds the PCM
    // from pcmStart_ on; false at the end of the PCM or on a failure (result_).
    bool ConvertNext();

    TStream& source_;
    const bool seekable_;
    const std::int64_t dataStart_;
    const std::int64_t dataBytes_;
    TAcmFormatBuffer sourceFormat_;
    TAcmFormatBuffer targetFormat_;

    TAcmStreamHandle conversion_ = nullptr;
    TAcmStreamHeader header_{};
    bool prepared_ = false;
    std::vector<std::uint8_t> piece_;  // source bytes not yet taken by the manager
    std::uint32_t pieceFill_ = 0;
    std::vector<std::uint8_t> pcm_;
    std::uint32_t pcmFill_ = 0;
    std::int64_t pcmStart_ = 0;    // PCM offset of pcm_[0]
    std::int64_t sourceRead_ = 0;  // data bytes read from the source so far
    bool started_ = false;         // the run's first call was made
    bool ended_ = false;           // no PCM comes any more
    std::uint32_t result_ = 0;     // the failure that ended the conversion

    std::int64_t pcmBytes_ = -1;  // the PCM of the whole data, after Open; -1: not known
    std::int64_t position_ = 0;   // in the PCM
};
