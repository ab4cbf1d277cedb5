// The WAV file input: reads the RIFF/WAVE header and delivers interleaved
// little-endian PCM whatever the file holds, through the decoder of its kind
// (WaveKinds.h, WaveDecoder.h). Integer PCM passes through, IMA
// and Microsoft ADPCM are decoded block by block into 16-bit samples, 32- and
// 64-bit IEEE floats become 32-bit integers, and MPEG Layer III data is
// decoded into PCM piece by piece as it is read. A-law and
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
#include "audio/wave/WaveDecoder.h"
#include "audio/wave/WaveHeader.h"
#include "runtime/PublishedProperties.h"
#include "runtime/Streams.h"

// Published properties: StartSample and EndSample (64-bit integers, read and
// written straight through to the sample range of the streamed input).
class TWaveIn : public TAuFileIn, public TPublished {
  public:
    explicit TWaveIn(TComponent* owner);
    ~TWaveIn() override;

    const TPropertyTable& ClassProperties() const override;

    // What the header walk found; wkUnsupported before the first open.
    TWaveKind WaveKind() const { return FWaveKind; }
    std::int64_t DataOffset() const { return FDataOffset; }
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
    void ParseWaveHeader(TWaveHeader& header);

    // What OpenFile does once the stream is there; raises std::bad_alloc
    // when memory runs out on the way.
    void OpenStream();

  private:
    // Bytes per frame of the format the input reports (0 when it has none).
    std::uint32_t ReportedFrameSize() const;

    std::array<std::uint8_t, kWaveBlockBufferSize> FBlockBuffer{};
    TWaveKind FWaveKind = TWaveKind::wkUnsupported;
    std::int64_t FDataOffset = 0;
    // The decoder of the kind, from the kind table (WaveKinds.h); none when
    // the input holds nothing that can be delivered.
    std::unique_ptr<TWaveDecoder> FDecoder;
    TWaveContainer FContainer = TWaveContainer::wcNone;
    // The open's verdict when nothing can be delivered (see UnreadableReason).
    std::string FUnreadable;
    // The delivered bytes the header announces (0: not known), and the bytes
    // delivered since the open, for DeliveryNote.
    std::int64_t FAnnouncedSize = 0;
    bool FSizeToEndless = false;  // the header's data size runs to the end
    std::int64_t FDelivered = 0;
};
