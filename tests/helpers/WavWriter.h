// Builds WAV files in memory for the tests: any format tag, any chunk layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helpers/TestSupport.h"

void AppendLE16(Bytes& out, std::uint16_t value);
void AppendLE32(Bytes& out, std::uint32_t value);
void AppendLE64(Bytes& out, std::uint64_t value);

// The body of an RF64 file's ds64 chunk: RIFF size, data size, frame count
// and an empty table.
Bytes Ds64Body(std::uint64_t riffSize, std::uint64_t dataSize, std::uint64_t frames);

// The body of a format chunk. extra is appended after the 16 basic bytes as
// it stands (the caller includes the cbSize field when it wants one).
struct WavFormat {
    std::uint16_t formatTag = 1;
    std::uint16_t channels = 2;
    std::uint32_t sampleRate = 44100;
    std::uint32_t avgBytesPerSec = 0;  // 0: computed from the PCM fields
    std::uint16_t blockAlign = 0;      // 0: computed from the PCM fields
    std::uint16_t bitsPerSample = 16;
    Bytes extra;

    Bytes Body() const;
};

// Chunks are written in the order they are added, each padded to an even size.
class WavBuilder {
  public:
    WavBuilder& Chunk(const std::string& id, const Bytes& body);
    WavBuilder& Format(const WavFormat& format) { return Chunk("fmt ", format.Body()); }
    WavBuilder& Fact(std::uint32_t sampleFrames);
    WavBuilder& Data(const Bytes& samples) { return Chunk("data", samples); }
    // Raw bytes placed as they are (junk, a chunk header with a lying size).
    WavBuilder& Raw(const Bytes& bytes);

    // The whole file: "RIFF", size, "WAVE", then the chunks. dataSize, when
    // given, is written in place of the data chunk's real size.
    Bytes Build(std::optional<std::uint32_t> dataSize = std::nullopt) const;
    // The same chunks as an RF64 (or BW64) file: the signature, 0xFFFFFFFF,
    // "WAVE", a ds64 chunk with the RIFF size, the data size and frames, then
    // the chunks with 0xFFFFFFFF as the data chunk's size.
    Bytes BuildRf64(std::uint64_t frames, const char* signature = "RF64") const;
    // The same chunks as a Wave64 file: GUID identifiers, 64-bit sizes that
    // count the 24-byte chunk header, chunks aligned to 8 bytes.
    Bytes BuildWave64() const;

  private:
    struct Part {
        std::string id;
        Bytes body;
        bool raw;  // placed as it is, without a chunk header
    };
    Bytes Chunks(std::optional<std::uint32_t> dataSize) const;
    std::uint64_t DataSize() const;
    std::vector<Part> parts_;
};

// Interleaved 16-bit samples of a sum of sines, one frequency per channel.
Bytes SineSamples16(std::uint16_t channels, std::uint32_t sampleRate, std::uint32_t frames,
                    double amplitude = 0.5);

// Interleaved 16-bit samples of a rising sweep (100 Hz to 8 kHz) plus a tone
// that differs per channel. Unlike a steady sine it does not repeat, so the
// delay of a decoder can be found by cross-correlation.
Bytes SweepSamples16(std::uint16_t channels, std::uint32_t sampleRate, std::uint32_t frames);

// A 16-bit PCM file with SweepSamples16.
Bytes MakeSweepWav(std::uint16_t channels, std::uint32_t sampleRate, std::uint32_t frames);

// A plain PCM file of the given width (8, 16, 24 or 32 bits) with a sine signal.
Bytes MakePcmWav(std::uint16_t channels, std::uint32_t sampleRate, std::uint16_t bits,
                 std::uint32_t frames);

// The format chunk of an IMA (tag 0x11) or Microsoft (tag 2) ADPCM file with
// the given block geometry; Microsoft ADPCM carries the format's seven
// published coefficient pairs.
WavFormat AdpcmFormat(std::uint16_t formatTag, std::uint16_t channels, std::uint32_t sampleRate,
                      std::uint16_t blockAlign, std::uint16_t samplesPerBlock);

// The format chunk of an extensible file whose sub-format is integer PCM or
// IEEE float.
WavFormat ExtensibleFormat(bool isFloat, std::uint16_t channels, std::uint32_t sampleRate,
                           std::uint16_t bitsPerSample);

// ---------------------------------------------------------------------------
// MPEG Layer III inside WAV, made by real encoders at test time.

// Encodes interleaved 16-bit samples with the lame program at the same rate;
// options are lame's (for example {"-b", "128"}). The result starts with
// lame's info frame, so mpg123 decodes it gapless.
Bytes EncodeMp3WithLame(const Bytes& samples16, std::uint16_t channels, std::uint32_t sampleRate,
                        const std::vector<std::string>& options);

// Lets ffmpeg write a whole WAV file with libmp3lame data (-c:a libmp3lame -f wav).
Bytes EncodeMpegWavWithFfmpeg(const Bytes& samples16, std::uint16_t channels,
                              std::uint32_t sampleRate, std::uint32_t bitRateKbps);

// Lets ffmpeg encode the samples as a bare MPEG Layer II stream.
Bytes EncodeMp2WithFfmpeg(const Bytes& samples16, std::uint16_t channels, std::uint32_t sampleRate,
                          std::uint32_t bitRateKbps);

// mpg123's own decode of MP3 data: the mpg123 program with its default
// decoding (gapless, resync) and signed 16-bit output at the stream's rate.
Bytes DecodeMp3WithMpg123(const Bytes& mp3);

// The 30-byte format body of MPEG Layer III: the 18 bytes of the wave format
// (block align 1, bits per sample 0, extension size 12), then id 1, flags 2,
// block size (the length of one frame), one frame per block, codec delay 1105.
WavFormat MpegLayer3Format(std::uint16_t channels, std::uint32_t sampleRate,
                           std::uint32_t bitRateKbps);

// A WAV file of MP3 data: format chunk (tag 0x55, 30 bytes), fact chunk, data chunk.
Bytes MakeMpegLayer3Wav(const Bytes& mp3, std::uint16_t channels, std::uint32_t sampleRate,
                        std::uint32_t bitRateKbps, std::uint32_t factFrames);

// The body of the first chunk with this identifier behind the RIFF header, or
// nothing when there is none or the file is cut inside it.
std::optional<Bytes> FindChunk(const Bytes& wav, const std::string& id);
// Where the body of that chunk begins in the file.
std::optional<std::size_t> FindChunkOffset(const Bytes& wav, const std::string& id);
