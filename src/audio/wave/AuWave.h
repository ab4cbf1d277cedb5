// The WAV file input: reads the RIFF/WAVE header and delivers interleaved
// little-endian PCM whatever the file holds. Integer PCM passes through, IMA
// and Microsoft ADPCM are decoded block by block into 16-bit samples, 32- and
// 64-bit IEEE floats become 32-bit integers, and MPEG Layer III data is
// converted into PCM, piece by piece as it is read from a seekable RIFF
// file, else into an in-memory PCM image when the file is opened. A-law and
// mu-law codes are expanded to 16-bit samples. The same kinds are read from
// RIFF, RF64 and Wave64 files, and from streams that cannot seek (a pipe,
// standard input): their header is walked forward only and their data runs
// until the stream ends.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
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
    TWaveContainer Container() const { return FContainer; }

    // After a read cycle over the whole data: a note for the user when the
    // input delivered fewer bytes than its header announced ("the input
    // ended after 66.0 s of the 600.0 s its header announces") or none at
    // all ("the input holds no samples"); empty otherwise.
    std::string DeliveryNote() const override;

  protected:
    // Why the open found nothing to deliver ("Unsupported WAV format (format
    // tag 0x0031)", "The file is not a WAV file", ...); empty when the input
    // can be read. The start of a read cycle raises it.
    std::string UnreadableReason() const override;
    // A data size "to the end" announces no length, even where the file's
    // own size tells it: from a pipe it could not be known.
    bool SizeAnnounced() const override { return !FSizeToEndless && Size() > 0; }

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

    // The MPEG Layer III path of the open: puts a PCM image of the
    // compressed data of Stream in Stream's place (ConvertedStream, which
    // decodes the data as it is read) and walks its header. False when the
    // conversion fails.
    bool OpenMpegData();

    // What OpenFile does once the stream is there; raises std::bad_alloc
    // when memory runs out on the way.
    void OpenStream();
    // Takes the reported format and size from the kind; sets FUnreadable
    // when the kind or its geometry cannot be delivered.
    void SettleKind();

  private:
    // Refills BlockBuffer by kind; false when the delivery must end at once.
    bool RefillBlock();
    std::uint32_t RefillPcm();
    std::uint32_t RefillFloat();
    std::uint32_t RefillIma();
    std::uint32_t RefillMs();
    std::uint32_t RefillG711();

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
    std::uint64_t FImaTotalSamples = 0;
    TImaState FImaState{};
    std::uint16_t FMsBlockAlign = 0;
    std::uint16_t FMsSamplesPerBlock = 0;
    std::uint64_t FMsTotalSamples = 0;
    std::uint16_t FMsCoefCount = 0;
    TMsCoefs FMsCoefs{};
    TMsState FMsState{};
    std::uint16_t FDataOffset = 0;
    std::unique_ptr<TStream> FConvertedStream;
    // The file stream, or the caller's, while ConvertedStream stands in for
    // it. Whether it was the caller's is FStreamAssigned, which cannot change
    // while the input is open.
    TStream* FSavedStream = nullptr;
    bool FIsFloat32 = false;
    // One ADPCM block as read from the file, header included.
    std::vector<std::uint8_t> FAdpcmBlock;
    TWaveContainer FContainer = TWaveContainer::wcNone;
    // The open's verdict when nothing can be delivered (see UnreadableReason).
    std::string FUnreadable;
    // The delivered bytes the header announces (0: not known), and the bytes
    // delivered since the open, for DeliveryNote.
    std::int64_t FAnnouncedSize = 0;
    bool FSizeToEndless = false;  // the header's data size runs to the end
    std::int64_t FDelivered = 0;
    // Everything the header walk read from a stream that cannot seek, so
    // that the MPEG path can read the file from its start after all.
    std::vector<std::uint8_t> FHeaderTape;
};
