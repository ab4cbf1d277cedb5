// The WAV file input: reads the RIFF/WAVE header and delivers interleaved
// little-endian PCM whatever the file holds. Integer PCM passes through, IMA
// and Microsoft ADPCM are decoded block by block into 16-bit samples, 32- and
// 64-bit IEEE floats become 32-bit integers, and MPEG Layer III data is
// converted into an in-memory PCM image when the file is opened.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/AuClasses.h"
#include "audio/wave/AdpcmDecoders.h"
#include "audio/wave/WaveHeader.h"
#include "runtime/PublishedProperties.h"
#include "runtime/Streams.h"

inline constexpr std::uint32_t kWaveBlockBufferSize = 16384;

// Published properties: StartSample and EndSample (64-bit integers, read and
// written straight through to the sample range of the streamed input).
class TWaveIn : public TAuFileIn, public TPublished {
  public:
    explicit TWaveIn(TComponent* owner);
    ~TWaveIn() override;

    const TPropertyTable& ClassProperties() const override;

    // What the header walk found; wkUnsupported before the first open.
    TWaveKind WaveKind() const { return FWaveKind; }
    std::uint16_t DataOffset() const { return FDataOffset; }

  protected:
    void GetDataInternal(std::uint8_t*& buffer, std::uint32_t& bytes) override;
    bool SeekInternal(std::int64_t& sampleNum) override;
    void OpenFile() override;
    void CloseFile() override;

    // Walks the header of Stream from where it stands (see WaveHeader.h) and
    // takes what it found into the input's fields.
    void ParseWaveHeader();

    // Read one block from Stream into the scratch block, take its header into
    // the decoder state and give the coded bytes behind it; false when no
    // block is left. A short last block is completed with zero bytes.
    bool ReadImaBlock(std::span<const std::uint8_t>& data);
    bool ReadMsBlock(std::span<const std::uint8_t>& data);

    // The MPEG Layer III path of the open: converts the compressed data of
    // Stream into a PCM image in ConvertedStream, puts the image in Stream's
    // place and walks its header. False when the conversion fails.
    bool OpenMpegData();

  private:
    // Refills BlockBuffer by kind; false when the delivery must end at once.
    bool RefillBlock();
    std::uint32_t RefillPcm();
    std::uint32_t RefillFloat();
    std::uint32_t RefillIma();
    std::uint32_t RefillMs();

    // Bytes per frame of the format the input reports (0 when it has none).
    std::uint32_t ReportedFrameSize() const;
    // Whether the ADPCM block geometry of the format chunk can be decoded
    // into BlockBuffer; a file failing it is treated as unsupported.
    bool AdpcmGeometryFits() const;
    // Cuts Size to whole frames of the reported format.
    void TrimSizeToFrames(std::uint32_t frameBytes);

    std::array<std::uint8_t, kWaveBlockBufferSize> FBlockBuffer{};
    TWaveKind FWaveKind = TWaveKind::wkUnsupported;
    std::uint16_t FImaBlockAlign = 0;
    std::uint16_t FImaSamplesPerBlock = 0;
    std::uint32_t FImaTotalSamples = 0;
    TImaState FImaState{};
    std::uint16_t FMsBlockAlign = 0;
    std::uint16_t FMsSamplesPerBlock = 0;
    std::uint32_t FMsTotalSamples = 0;
    std::uint16_t FMsCoefCount = 0;
    TMsCoefs FMsCoefs{};
    TMsState FMsState{};
    std::uint16_t FDataOffset = 0;
    std::unique_ptr<TMemoryStream> FConvertedStream;
    // The file stream, or the caller's, while ConvertedStream stands in for
    // it. Whether it was the caller's is FStreamAssigned, which cannot change
    // while the input is open.
    TStream* FSavedStream = nullptr;
    bool FIsFloat32 = false;
    // One ADPCM block as read from the file, header included.
    std::vector<std::uint8_t> FAdpcmBlock;
};
