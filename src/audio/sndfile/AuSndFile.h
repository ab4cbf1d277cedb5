// The input of every file kind that libsndfile reads and the program's own
// WAV reader does not: FLAC, Ogg Vorbis, Opus, AIFF and AIFF-C, CAF, MP3, Sun
// AU and the rest of libsndfile's kinds. libsndfile reads the component's
// stream through its virtual I/O, so a named file, a stream given by the
// caller and standard input are all read the same way.
//
// What is delivered keeps every bit the library decodes: samples of at most
// 16 bits (8-bit PCM, the ADPCM and G.711 kinds, 16-bit FLAC) as 16-bit
// integers, 17 to 24 bits as 24-bit integers, 32-bit integers as they are,
// and samples the library decodes to floating point (float and double PCM,
// Vorbis, Opus, MPEG) as 32-bit integers converted exactly as the WAV input
// converts its float kinds.
//
// A stream that cannot be positioned (a pipe, standard input) is read whole
// into memory when it is opened: libsndfile positions its source while it
// reads a header (and Ogg to find its length), and the length that a file
// announces must be the same whether it comes by name or through a pipe,
// because the multi-core encoder cuts the input by it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/AuClasses.h"
#include "audio/sndfile/SndFileIo.h"
#include "runtime/PublishedProperties.h"
#include "runtime/Streams.h"

// How the library's samples are read and delivered.
enum class TSndSampleKind : std::uint8_t {
    sk16,      // read as 16-bit integers, delivered as they are
    sk24,      // read as 32-bit integers, delivered as their upper 24 bits
    sk32,      // read and delivered as 32-bit integers
    skFloat,   // read as floats, delivered as 32-bit integers
    skDouble,  // read as doubles, delivered as 32-bit integers
};

// Published properties: StartSample and EndSample, as for the WAV input.
class TSndFileIn : public TAuFileIn, public TPublished {
  public:
    explicit TSndFileIn(TComponent* owner);
    ~TSndFileIn() override;

    const TPropertyTable& ClassProperties() const override;

    // The library's format of the open file (SF_FORMAT_* major and subtype
    // bits), 0 when nothing is open or the library could not read it.
    std::int32_t LibraryFormat() const { return FLibraryFormat; }
    TSndSampleKind SampleKind() const { return FSampleKind; }

    // After a read cycle over the whole data: a note for the user when the
    // input delivered fewer frames than the file announces, or none at all;
    // empty otherwise.
    std::string DeliveryNote() const override;

  protected:
    std::string UnreadableReason() const override;
    // Only a length the file itself states exactly is announced (not the
    // estimate of an MPEG stream without a length header).
    bool SizeAnnounced() const override { return FAnnouncedSize > 0 && Size() > 0; }

    void GetDataInternal(std::uint8_t*& buffer, std::uint32_t& bytes) override;
    bool SeekInternal(std::int64_t& sampleNum) override;
    void OpenFile() override;
    void CloseFile() override;

  private:
    // Opens the library over FStream (or its copy in memory) and takes the
    // format; sets FUnreadable when the library refuses the file.
    void OpenLibrary();
    // Refills FBlock with the next frames; the number of bytes now there.
    std::uint32_t RefillBlock();
    // Reads and drops frames up to the given one from the start: the exact
    // way to a frame of a kind whose library seek is not sample-exact.
    bool DecodeUpTo(std::int64_t frame);
    std::uint32_t DeliveredFrameBytes() const;

    TStream* FSource = nullptr;  // what the library reads: FStream or FSpool
    TSndFileHandle FFile;
    // The whole of a stream that cannot be positioned.
    std::unique_ptr<TMemoryStream> FSpool;
    std::int32_t FLibraryFormat = 0;
    TSndSampleKind FSampleKind = TSndSampleKind::sk16;
    bool FExactSeek = true;
    std::uint32_t FBlockFrames = 0;
    std::vector<std::uint8_t> FBlock;  // delivered bytes
    // What the library writes, in the type the kind reads.
    std::vector<std::int16_t> FShorts;
    std::vector<std::int32_t> FInts;
    std::vector<float> FFloats;
    std::vector<double> FDoubles;
    std::string FUnreadable;
    std::int64_t FAnnouncedSize = 0;  // bytes the file announces; 0: not known
    std::int64_t FDelivered = 0;
};
