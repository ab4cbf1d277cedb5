// The encoder library interface: the MP3 encoder (libmp3lame) is loaded at run
// time and driven through five stream operations that take one packed
// configuration record. TMP3Out and its parallel encoder are the users.
//
// Configuration record, packed, little-endian, 331 bytes:
//
//   offset size  field            meaning
//        0    4  Config           configuration kind: 256 = this layout
//        4    4  StructVersion    1
//        8    4  StructSize       331
//       12    4  SampleRate       input sample rate, Hz
//       16    4  ReSampleRate     output sample rate, Hz; 0 = the encoder chooses
//       20    4  Mode             0 stereo, 1 joint stereo, 2 dual channel, 3 mono
//       24    4  Bitrate          kbps: the CBR rate, the lowest rate of VBR and ABR
//       28    4  MaxBitrate       kbps: the highest rate of VBR and ABR; 0 = no limit
//       32   20  (unused)         left zero
//       52    4  CRC              flag
//       56    4  Copyright        flag
//       60    4  Original         flag
//       64    4  WriteVBRHeader   flag: beWriteVBRHeader fills the first frame
//       68    4  EnableVBR        flag
//       72    4  VBRQuality       0 (best) to 9
//       76    4  VbrAbrKbps       average bit rate of ABR, kbps
//       80    4  VbrMethod        2 = variable bit rate, 4 = average bit rate
//       84    4  NoRes            flag: no bit reservoir
//       88    4  StrictIso        flag
//       92    2  Quality          unused, left zero: the encoder's own default
//       94  237  (reserved)       left zero
//
// Flags are 32-bit; 0 is false, anything else true (the writer uses -1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#pragma pack(push, 1)
struct TBEConfig {
    std::uint32_t Config;
    std::uint32_t StructVersion;
    std::uint32_t StructSize;
    std::uint32_t SampleRate;
    std::uint32_t ReSampleRate;
    std::int32_t Mode;
    std::uint32_t Bitrate;
    std::uint32_t MaxBitrate;
    std::uint8_t Unused[20];
    std::int32_t CRC;
    std::int32_t Copyright;
    std::int32_t Original;
    std::int32_t WriteVBRHeader;
    std::int32_t EnableVBR;
    std::int32_t VBRQuality;
    std::uint32_t VbrAbrKbps;
    std::int32_t VbrMethod;
    std::int32_t NoRes;
    std::int32_t StrictIso;
    std::uint16_t Quality;
    std::uint8_t Reserved[237];
};
#pragma pack(pop)

static_assert(sizeof(TBEConfig) == 331);
static_assert(offsetof(TBEConfig, Config) == 0);
static_assert(offsetof(TBEConfig, StructVersion) == 4);
static_assert(offsetof(TBEConfig, StructSize) == 8);
static_assert(offsetof(TBEConfig, SampleRate) == 12);
static_assert(offsetof(TBEConfig, ReSampleRate) == 16);
static_assert(offsetof(TBEConfig, Mode) == 20);
static_assert(offsetof(TBEConfig, Bitrate) == 24);
static_assert(offsetof(TBEConfig, MaxBitrate) == 28);
static_assert(offsetof(TBEConfig, CRC) == 52);
static_assert(offsetof(TBEConfig, Copyright) == 56);
static_assert(offsetof(TBEConfig, Original) == 60);
static_assert(offsetof(TBEConfig, WriteVBRHeader) == 64);
static_assert(offsetof(TBEConfig, EnableVBR) == 68);
static_assert(offsetof(TBEConfig, VBRQuality) == 72);
static_assert(offsetof(TBEConfig, VbrAbrKbps) == 76);
static_assert(offsetof(TBEConfig, VbrMethod) == 80);
static_assert(offsetof(TBEConfig, NoRes) == 84);
static_assert(offsetof(TBEConfig, StrictIso) == 88);
static_assert(offsetof(TBEConfig, Quality) == 92);

inline constexpr std::uint32_t BE_CONFIG_LAME = 256;
inline constexpr std::uint32_t BE_STRUCT_VERSION = 1;
inline constexpr std::uint32_t BE_STRUCT_SIZE = sizeof(TBEConfig);
inline constexpr std::int32_t BE_MODE_MONO = 3;
inline constexpr std::int32_t BE_VBR_METHOD_DEFAULT = 2;
inline constexpr std::int32_t BE_VBR_METHOD_ABR = 4;

// A stream handle; 0 is never a valid stream.
using THBEStream = std::uint32_t;

// Result codes of the stream operations.
using TBEErr = std::uint32_t;
inline constexpr TBEErr BE_ERR_SUCCESSFUL = 0;
inline constexpr TBEErr BE_ERR_INVALID_FORMAT = 1;             // unknown configuration kind
inline constexpr TBEErr BE_ERR_INVALID_FORMAT_PARAMETERS = 2;  // the encoder refused the settings
inline constexpr TBEErr BE_ERR_NO_MORE_HANDLES = 3;            // the encoder could not be created
inline constexpr TBEErr BE_ERR_INVALID_HANDLE = 4;             // no such stream, or no VBR header
inline constexpr TBEErr BE_ERR_BUFFER_TOO_SMALL = 5;           // output span or chunk too big
inline constexpr TBEErr BE_ERR_ENCODER = 6;                    // the encoder failed on the data

// The library name tried by LoadLameLibrary: the environment variable
// RONDEL_LAME_LIBRARY when it is set, else the platform's libmp3lame.
std::string LameLibraryName();

// For a person who meets the load error: where the library was looked for,
// when the error's own text does not say it; empty otherwise.
std::string LameLibrarySearchNote();

// Loads the library once and looks up every entry point this unit uses; a
// library lacking one counts as not loaded. A failed load changes nothing, so
// a later call tries again. A loaded library is never unloaded.
void LoadLameLibrary();
bool LameLoaded();

// A copy of the encoder library with process-wide tables of its own, loaded
// beside the library that LoadLameLibrary loaded; 0 stands for that library
// itself. The tables are rewritten whenever a stream of the same copy is
// opened, and read by every stream of that copy as it encodes; streams of
// different copies never touch each other's tables.
using TBELibraryCopy = std::uint32_t;

// The most copies that are loaded beside the library, whatever asks for more.
inline constexpr TBELibraryCopy BE_MOST_LIBRARY_COPIES = 64;

// Takes a copy that nobody else holds, loading one more when every loaded
// copy is held. Gives 0 (the library itself, shared) when no copy can be
// had: the library is not loaded, the platform loads no copies (Windows), a
// load failed, or the most copies are held. Copies stay loaded for the life
// of the process and are handed out again once released.
TBELibraryCopy beAcquireLibraryCopy();
// Gives a copy back; its streams must be closed. Releasing 0 does nothing.
void beReleaseLibraryCopy(TBELibraryCopy copy);

// Opening a stream rewrites process-wide tables of its library copy that
// every encoding stream of that copy reads, so the stream operations of this
// unit are safe to call from several threads at once: an opening waits
// until no stream of its copy is encoding and holds off new encoder calls
// of that copy until it is done. While a batch lives, the stream openings of
// its thread in its copy go through without letting encoder calls in
// between, so several streams cost one pause.
class TBEOpeningBatch {
  public:
    explicit TBEOpeningBatch(TBELibraryCopy copy = 0);
    ~TBEOpeningBatch();
    TBEOpeningBatch(const TBEOpeningBatch&) = delete;
    TBEOpeningBatch& operator=(const TBEOpeningBatch&) = delete;

  private:
    TBELibraryCopy copy_;
};

// Held by each implementation around every library call on an open stream
// (encode, flush, close) of the copy, so that openings in that copy wait for it.
class TBEStreamCall {
  public:
    explicit TBEStreamCall(TBELibraryCopy copy = 0);
    ~TBEStreamCall();
    TBEStreamCall(const TBEStreamCall&) = delete;
    TBEStreamCall& operator=(const TBEStreamCall&) = delete;

  private:
    TBELibraryCopy copy_;
};

// Creates an encoder stream from the configuration. samples: 16-bit samples
// (all channels together) of one chunk; maxBytes: the most MP3 bytes one
// encode or flush yields, the size the output spans must have.
TBEErr beInitStream(const TBEConfig& config, std::uint32_t& samples, std::uint32_t& maxBytes,
                    THBEStream& stream);
// The same in a copy of the library that the caller holds (beAcquireLibraryCopy).
TBEErr beInitStreamIn(TBELibraryCopy copy, const TBEConfig& config, std::uint32_t& samples,
                      std::uint32_t& maxBytes, THBEStream& stream);

// Encodes interleaved 16-bit samples (at most one chunk; a trailing sample
// that does not make a whole frame is dropped) into output.
TBEErr beEncodeChunk(THBEStream stream, std::span<std::int16_t> samples,
                     std::span<std::uint8_t> output, std::uint32_t& written);

// Flushes the last frames into output.
TBEErr beDeinitStream(THBEStream stream, std::span<std::uint8_t> output, std::uint32_t& written);

// Releases the stream. For a stream that writes a VBR header the header frame
// is kept for the following beWriteVBRHeader.
TBEErr beCloseStream(THBEStream stream);

// Writes the VBR header frame of the stream closed last into the first frame
// of the named file, which must already be closed. BE_ERR_INVALID_HANDLE
// when there is no header, or no file of the stream's length to put it in;
// BE_ERR_ENCODER when the file fails its open, a read or a write (on Linux).
TBEErr beWriteVBRHeader(const std::string& fileName);
