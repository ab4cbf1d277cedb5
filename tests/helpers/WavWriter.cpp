/*
 * Builds audio files in memory for the tests, reads chunks back out of them, and makes test
 * signals and compressed streams. A WavBuilder gathers parts in the order of the calls, and that
 * is their order in the file; the build methods then lay the same parts out as RIFF, RF64 or
 * Wave64 without changing them. Format helpers fill a WavFormat whose Body becomes the bytes of
 * the format chunk. The encoders and the decoder pass data through files in a temporary folder to
 * an external tool and throw when it fails.
 */
#include "helpers/WavWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>

// Shifting the value writes the low byte first whatever the byte order of the machine.
void AppendLE16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void AppendLE32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A zero in blockAlign or avgBytesPerSec means "derive it": two channels of 16 bits at 44100 Hz
// give an alignment of 4 and 176400 bytes per second. Formats with less than a byte per sample
// must set the alignment themselves, as 1 * 4 / 8 would give 0.
Bytes WavFormat::Body() const {
    const std::uint16_t align =
        blockAlign ? blockAlign : static_cast<std::uint16_t>(channels * bitsPerSample / 8);
    const std::uint32_t average = avgBytesPerSec ? avgBytesPerSec : sampleRate * align;
    Bytes body;
    AppendLE16(body, formatTag);
    AppendLE16(body, channels);
    AppendLE32(body, sampleRate);
    AppendLE32(body, average);
    AppendLE16(body, align);
    AppendLE16(body, bitsPerSample);
    // The extra bytes go in as they are, so a format with an extension has to put the length field
    // at their start. Without them the body is 16 bytes long.
    body.insert(body.end(), extra.begin(), extra.end());
    return body;
}

void AppendLE64(Bytes& out, std::uint64_t value) {
    AppendLE32(out, static_cast<std::uint32_t>(value));
    AppendLE32(out, static_cast<std::uint32_t>(value >> 32));
}

WavBuilder& WavBuilder::Chunk(const std::string& id, const Bytes& body) {
    // The id is copied into the file unchecked later, and any other length would shift all that
    // follows it.
    if (id.size() != 4)
        throw std::invalid_argument("chunk id must have four characters");
    parts_.push_back(Part{id, body, false});
    return *this;
}

WavBuilder& WavBuilder::Fact(std::uint32_t sampleFrames) {
    Bytes body;
    AppendLE32(body, sampleFrames);
    return Chunk("fact", body);
}

// Raw bytes get no id, size or padding in any of the layouts, so a test can place arbitrary
// content between or behind the chunks.
WavBuilder& WavBuilder::Raw(const Bytes& bytes) {
    parts_.push_back(Part{"", bytes, true});
    return *this;
}

// dataSize replaces only the number written in the header of a data chunk; the body keeps its real
// length. A test can thus declare a size that does not match the content.
Bytes WavBuilder::Chunks(std::optional<std::uint32_t> dataSize) const {
    Bytes chunks;
    for (const Part& part : parts_) {
        if (!part.raw) {
            chunks.insert(chunks.end(), part.id.begin(), part.id.end());
            const auto size = static_cast<std::uint32_t>(part.body.size());
            AppendLE32(chunks, part.id == "data" && dataSize ? *dataSize : size);
        }
        chunks.insert(chunks.end(), part.body.begin(), part.body.end());
        // Chunks are padded to an even length, and the size field does not count the pad byte: a
        // body of 5 bytes has size 5 and takes up 6.
        if (!part.raw && part.body.size() % 2 != 0)
            chunks.push_back(0);
    }
    return chunks;
}

Bytes WavBuilder::Build(std::optional<std::uint32_t> dataSize) const {
    const Bytes chunks = Chunks(dataSize);
    Bytes file{'R', 'I', 'F', 'F'};
    // The RIFF size leaves out the first 8 bytes of the file, so it is the 4 bytes of "WAVE" plus
    // the chunks. It follows the real content even when dataSize declares something else.
    AppendLE32(file, static_cast<std::uint32_t>(4 + chunks.size()));
    file.insert(file.end(), {'W', 'A', 'V', 'E'});
    file.insert(file.end(), chunks.begin(), chunks.end());
    return file;
}

// Gives the real length of the first data chunk, or 0 when there is none.
std::uint64_t WavBuilder::DataSize() const {
    for (const Part& part : parts_) {
        if (!part.raw && part.id == "data")
            return part.body.size();
    }
    return 0;
}

// Three 64-bit values and the 32-bit table length make 28 bytes, whatever the values are.
Bytes Ds64Body(std::uint64_t riffSize, std::uint64_t dataSize, std::uint64_t frames) {
    Bytes body;
    AppendLE64(body, riffSize);
    AppendLE64(body, dataSize);
    AppendLE64(body, frames);
    AppendLE32(body, 0);  // no table
    return body;
}

Bytes WavBuilder::BuildRf64(std::uint64_t frames, const char* signature) const {
    // In RF64 this value in a 32-bit size field sends the reader to the ds64 chunk for the real
    // size.
    const Bytes chunks = Chunks(0xFFFFFFFFu);
    // This first body serves only for its length, because the RIFF size to be stored in the chunk
    // counts the chunk itself. With 100 bytes of chunks it is 4 + 8 + 28 + 100 = 140, and the file
    // has 148 bytes.
    const Bytes ds64 = Ds64Body(0, DataSize(), frames);
    const std::uint64_t riffSize = 4 + 8 + ds64.size() + chunks.size();
    // Exactly four characters are read, so signature must have at least that many.
    Bytes file(signature, signature + 4);
    AppendLE32(file, 0xFFFFFFFFu);
    file.insert(file.end(), {'W', 'A', 'V', 'E', 'd', 's', '6', '4'});
    AppendLE32(file, static_cast<std::uint32_t>(ds64.size()));
    const Bytes filled = Ds64Body(riffSize, DataSize(), frames);
    file.insert(file.end(), filled.begin(), filled.end());
    file.insert(file.end(), chunks.begin(), chunks.end());
    return file;
}

namespace {

// These bytes follow the four letters of a chunk name to make up its 16-byte id.
constexpr std::array<std::uint8_t, 12> kWave64Suffix{0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                                     0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

void AppendWave64Id(Bytes& out, const std::string& letters) {
    out.insert(out.end(), letters.begin(), letters.end());
    out.insert(out.end(), kWave64Suffix.begin(), kWave64Suffix.end());
}

}  // namespace

Bytes WavBuilder::BuildWave64() const {
    Bytes chunks;
    for (const Part& part : parts_) {
        if (part.raw) {
            chunks.insert(chunks.end(), part.body.begin(), part.body.end());
            continue;
        }
        AppendWave64Id(chunks, part.id);
        // Unlike in RIFF, the size counts the chunk's own header of 16 + 8 bytes. A body of 10
        // bytes gets size 34 and is then padded to 40, again without counting the padding.
        AppendLE64(chunks, 24 + part.body.size());
        chunks.insert(chunks.end(), part.body.begin(), part.body.end());
        while (chunks.size() % 8 != 0) chunks.push_back(0);
    }
    Bytes file{'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
               0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    // The size is that of the whole file, including the id and this field. The header comes to 40
    // bytes, a multiple of 8, so padding measured within chunks is also right within the file.
    AppendLE64(file, 16 + 8 + 16 + chunks.size());
    AppendWave64Id(file, "wave");
    file.insert(file.end(), chunks.begin(), chunks.end());
    return file;
}

// Each channel has its own pitch (440, 660, 880 Hz and so on), so swapped or mixed channels can be
// told apart. The amplitude should stay within 1, which peaks at 32767; larger values do not fit
// 16 bits.
Bytes SineSamples16(std::uint16_t channels, std::uint32_t sampleRate, std::uint32_t frames,
                    double amplitude) {
    Bytes samples;
    // The cast comes first so that the product is not computed in 32 bits.
    samples.reserve(static_cast<size_t>(frames) * channels * 2);
    for (std::uint32_t n = 0; n < frames; ++n) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            const double frequency = 440.0 * (1.0 + 0.5 * c);
            const double value = amplitude * std::sin(2 * M_PI * frequency * n / sampleRate);
            AppendLE16(samples, static_cast<std::uint16_t>(
                                    static_cast<std::int16_t>(std::lround(value * 32767))));
        }
    }
    return samples;
}

Bytes SweepSamples16(std::uint16_t channels, std::uint32_t sampleRate, std::uint32_t frames) {
    Bytes samples;
    samples.reserve(static_cast<size_t>(frames) * channels * 2);
    const double seconds = static_cast<double>(frames) / sampleRate;
    // The sweep stays below half the sample rate, where it would fold back: at 8000 Hz it ends at
    // 3200, at 44100 Hz at 8000.
    const double low = 100, high = std::min(8000.0, sampleRate * 0.4);
    for (std::uint32_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / sampleRate;
        // Phase of a linear sweep from low to high over the whole signal.
        const double sweep = 2 * M_PI * (low * t + (high - low) * t * t / (2 * seconds));
        // The channels differ in the phase of the sweep and in the steady tone, 330 Hz for the
        // first and 550 Hz for the second. The weights add up to 0.6, so the sum cannot clip.
        for (std::uint16_t c = 0; c < channels; ++c) {
            const double tone = 2 * M_PI * (330.0 + 220.0 * c) * t;
            const double value = 0.35 * std::sin(sweep + c) + 0.25 * std::sin(tone);
            AppendLE16(samples, static_cast<std::uint16_t>(
                                    static_cast<std::int16_t>(std::lround(value * 32767))));
        }
    }
    return samples;
}

// Only channels and rate are set here; the tag and width come from WavFormat's defaults, which
// have to describe 16-bit PCM to fit the samples.
Bytes MakeSweepWav(std::uint16_t channels, std::uint32_t sampleRate, std::uint32_t frames) {
    WavFormat format;
    format.channels = channels;
    format.sampleRate = sampleRate;
    return WavBuilder().Format(format).Data(SweepSamples16(channels, sampleRate, frames)).Build();
}

Bytes MakePcmWav(std::uint16_t channels, std::uint32_t sampleRate, std::uint16_t bits,
                 std::uint32_t frames) {
    // Every width starts from the same 16-bit signal, so the 24 and 32-bit files hold no finer
    // detail than the 16-bit one.
    const Bytes samples16 = SineSamples16(channels, sampleRate, frames);
    Bytes samples;
    for (size_t i = 0; i + 1 < samples16.size(); i += 2) {
        const auto s = static_cast<std::int16_t>(samples16[i] | (samples16[i + 1] << 8));
        switch (bits) {
            case 8:
                // WAV stores 8-bit samples unsigned around 128: -32768 becomes 0, 0 becomes 128
                // and 32767 becomes 255.
                samples.push_back(static_cast<std::uint8_t>((s >> 8) + 128));
                break;
            case 16:
                AppendLE16(samples, static_cast<std::uint16_t>(s));
                break;
            case 24:
                // The low byte comes first, so a zero before the 16 bits multiplies the sample by
                // 256.
                samples.push_back(0);
                AppendLE16(samples, static_cast<std::uint16_t>(s));
                break;
            case 32:
                // The shift is done unsigned and pushes the copies of the sign out at the top: -1
                // becomes 0xFFFF0000.
                AppendLE32(samples, static_cast<std::uint32_t>(s) << 16);
                break;
            default:
                // The width is checked per sample, so a call with no frames does not get here.
                throw std::invalid_argument("unsupported width");
        }
    }
    WavFormat format;
    format.channels = channels;
    format.sampleRate = sampleRate;
    format.bitsPerSample = bits;
    return WavBuilder().Format(format).Data(samples).Build();
}

WavFormat AdpcmFormat(std::uint16_t formatTag, std::uint16_t channels, std::uint32_t sampleRate,
                      std::uint16_t blockAlign, std::uint16_t samplesPerBlock) {
    static constexpr std::int16_t kMsCoefficients[7][2] = {
        {256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
    WavFormat format;
    format.formatTag = formatTag;
    format.channels = channels;
    format.sampleRate = sampleRate;
    format.blockAlign = blockAlign;
    format.bitsPerSample = 4;
    // One block holds samplesPerBlock frames: 22050 Hz with blocks of 512 bytes and 1012 samples
    // gives 11155 bytes per second, rounded down. A count of 0 is taken as 1 to avoid dividing by
    // zero.
    format.avgBytesPerSec = sampleRate * blockAlign / (samplesPerBlock ? samplesPerBlock : 1);
    const bool ms = formatTag == 2;
    // The extension length does not count itself. With tag 2 it covers two 16-bit fields and seven
    // pairs of coefficients, 4 + 28 = 32 bytes; otherwise just samplesPerBlock.
    AppendLE16(format.extra, ms ? 32 : 2);
    AppendLE16(format.extra, samplesPerBlock);
    if (ms) {
        AppendLE16(format.extra, 7);
        for (const auto& pair : kMsCoefficients) {
            AppendLE16(format.extra, static_cast<std::uint16_t>(pair[0]));
            AppendLE16(format.extra, static_cast<std::uint16_t>(pair[1]));
        }
    }
    return format;
}

WavFormat ExtensibleFormat(bool isFloat, std::uint16_t channels, std::uint32_t sampleRate,
                           std::uint16_t bitsPerSample) {
    WavFormat format;
    format.formatTag = 0xFFFE;
    format.channels = channels;
    format.sampleRate = sampleRate;
    format.bitsPerSample = bitsPerSample;
    // The 22 bytes are the valid bits (2), the channel mask (4) and the GUID (16).
    AppendLE16(format.extra, 22);
    AppendLE16(format.extra, bitsPerSample);
    AppendLE32(format.extra, channels == 1 ? 4 : 3);  // channel mask: centre, or left and right
    // The tag 0xFFFE only refers to this GUID. Its first byte holds the actual format, 1 for PCM
    // or 3 for float, and the rest is the same for both.
    const std::uint8_t guid[16] = {isFloat ? std::uint8_t{3} : std::uint8_t{1},
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0x10,
                                   0,
                                   0x80,
                                   0,
                                   0,
                                   0xAA,
                                   0,
                                   0x38,
                                   0x9B,
                                   0x71};
    format.extra.insert(format.extra.end(), std::begin(guid), std::end(guid));
    return format;
}

// ---------------------------------------------------------------------------
// MPEG Layer III inside WAV.

namespace {

Bytes PcmWavOf(const Bytes& samples16, std::uint16_t channels, std::uint32_t sampleRate) {
    WavFormat format;
    format.channels = channels;
    format.sampleRate = sampleRate;
    return WavBuilder().Format(format).Data(samples16).Build();
}

// A tool that was not found (127) or was ended by a signal (-1) counts as failed too.
void RequireSuccess(const ProcessResult& result, const std::string& what) {
    if (result.exitCode != 0)
        throw std::runtime_error(what + " failed: " + result.err);
}

std::string KiloHertz(std::uint32_t sampleRate) {
    std::array<char, 32> text{};
    // %g drops trailing zeros: 44100 gives 44.1 and 48000 gives 48.
    std::snprintf(text.data(), text.size(), "%g", sampleRate / 1000.0);
    return text.data();
}

}  // namespace

// RunProcess does not search PATH for the program, so env is started by its full path and finds
// the tool. The caller's options go before the two file names.
Bytes EncodeMp3WithLame(const Bytes& samples16, std::uint16_t channels, std::uint32_t sampleRate,
                        const std::vector<std::string>& options) {
    TempDir dir;
    WriteFileBytes(dir.File("in.wav"), PcmWavOf(samples16, channels, sampleRate));
    // lame picks a lower output rate for low bit rates unless told otherwise.
    std::vector<std::string> argv{"/usr/bin/env", "lame", "--quiet", "--resample",
                                  KiloHertz(sampleRate)};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(dir.File("in.wav"));
    argv.push_back(dir.File("out.mp3"));
    RequireSuccess(RunProcess(argv), "lame");
    return ReadFileBytes(dir.File("out.mp3"));
}

// ffmpeg writes the WAV container here itself, so its header and chunks are the tool's and not
// WavBuilder's.
Bytes EncodeMpegWavWithFfmpeg(const Bytes& samples16, std::uint16_t channels,
                              std::uint32_t sampleRate, std::uint32_t bitRateKbps) {
    TempDir dir;
    WriteFileBytes(dir.File("in.wav"), PcmWavOf(samples16, channels, sampleRate));
    RequireSuccess(
        RunProcess({"/usr/bin/env", "ffmpeg", "-nostdin", "-v", "error", "-i", dir.File("in.wav"),
                    "-c:a", "libmp3lame", "-b:a", std::to_string(bitRateKbps) + "k", "-f", "wav",
                    dir.File("out.wav")}),
        "ffmpeg");
    return ReadFileBytes(dir.File("out.wav"));
}

// The result is a bare MPEG Layer II stream without a WAV container.
Bytes EncodeMp2WithFfmpeg(const Bytes& samples16, std::uint16_t channels, std::uint32_t sampleRate,
                          std::uint32_t bitRateKbps) {
    TempDir dir;
    WriteFileBytes(dir.File("in.wav"), PcmWavOf(samples16, channels, sampleRate));
    RequireSuccess(
        RunProcess({"/usr/bin/env", "ffmpeg", "-nostdin", "-v", "error", "-i", dir.File("in.wav"),
                    "-c:a", "mp2", "-b:a", std::to_string(bitRateKbps) + "k", "-f", "mp2",
                    dir.File("out.mp2")}),
        "ffmpeg");
    return ReadFileBytes(dir.File("out.mp2"));
}

Bytes DecodeMp3WithMpg123(const Bytes& mp3) {
    TempDir dir;
    WriteFileBytes(dir.File("in.mp3"), mp3);
    const ProcessResult result = RunProcess(
        {"/usr/bin/env", "mpg123", "--quiet", "--stdout", "--encoding", "s16", dir.File("in.mp3")});
    RequireSuccess(result, "mpg123");
    // mpg123 writes bare 16-bit samples to standard output, which RunProcess collected in a
    // string; there is no header to skip.
    return Bytes(result.out.begin(), result.out.end());
}

WavFormat MpegLayer3Format(std::uint16_t channels, std::uint32_t sampleRate,
                           std::uint32_t bitRateKbps) {
    // MPEG-1, from 32000 Hz up, has 1152 samples in a Layer III frame; the lower rates have half
    // as many.
    const std::uint32_t samplesPerFrame = sampleRate >= 32000 ? 1152 : 576;
    // Length of a frame without its padding byte, rounded down: 144 * 128 * 1000 / 44100 gives
    // 417.
    const auto frameLength =
        static_cast<std::uint16_t>(samplesPerFrame / 8 * bitRateKbps * 1000 / sampleRate);
    WavFormat format;
    format.formatTag = 0x55;
    format.channels = channels;
    format.sampleRate = sampleRate;
    format.avgBytesPerSec = bitRateKbps * 1000 / 8;
    // Must not be 0, or Body would derive an alignment from the width, which is 0 here.
    format.blockAlign = 1;
    format.bitsPerSample = 0;
    AppendLE16(format.extra, 12);  // extension size
    AppendLE16(format.extra, 1);   // id: MPEG
    AppendLE32(format.extra, 2);   // flags: padding as the encoder chose
    AppendLE16(format.extra, frameLength);
    AppendLE16(format.extra, 1);     // frames per block
    AppendLE16(format.extra, 1105);  // codec delay
    return format;
}

// The stream is stored as it is and not compared with the other arguments, so the caller has to
// pass the values it was encoded with.
Bytes MakeMpegLayer3Wav(const Bytes& mp3, std::uint16_t channels, std::uint32_t sampleRate,
                        std::uint32_t bitRateKbps, std::uint32_t factFrames) {
    return WavBuilder()
        .Format(MpegLayer3Format(channels, sampleRate, bitRateKbps))
        .Fact(factFrames)
        .Data(mp3)
        .Build();
}

// Returns where the chunk's body starts, not its header. With a format chunk of 16 bytes in front,
// the body of the data chunk is at 12 + 8 + 16 + 8 = 44.
std::optional<std::size_t> FindChunkOffset(const Bytes& wav, const std::string& id) {
    size_t at = 12;  // behind "RIFF", size, "WAVE"
    // After an odd last chunk without its pad byte, at lies one past the end. The first test keeps
    // the subtraction from wrapping around then.
    while (wav.size() >= at && wav.size() - at >= 8) {
        const std::string chunkId(wav.begin() + static_cast<std::ptrdiff_t>(at),
                                  wav.begin() + static_cast<std::ptrdiff_t>(at + 4));
        // The top byte is widened to unsigned first, since 0x80 or more shifted by 24 does not fit
        // an int.
        const std::uint32_t size = wav[at + 4] | (wav[at + 5] << 8) | (wav[at + 6] << 16) |
                                   (std::uint32_t{wav[at + 7]} << 24);
        at += 8;
        // A chunk that claims more than the file holds ends the search, even when it is the one
        // looked for. That includes the 0xFFFFFFFF that BuildRf64 writes for data.
        if (wav.size() - at < size)
            return std::nullopt;
        if (chunkId == id)
            return at;
        at += size + (size % 2);
    }
    return std::nullopt;
}

std::optional<Bytes> FindChunk(const Bytes& wav, const std::string& id) {
    const std::optional<std::size_t> at = FindChunkOffset(wav, id);
    if (!at)
        return std::nullopt;
    // The size field is the four bytes right before the body. FindChunkOffset has already made
    // sure that so many bytes follow.
    const std::uint32_t size = wav[*at - 4] | (wav[*at - 3] << 8) | (wav[*at - 2] << 16) |
                               (std::uint32_t{wav[*at - 1]} << 24);
    return Bytes(wav.begin() + static_cast<std::ptrdiff_t>(*at),
                 wav.begin() + static_cast<std::ptrdiff_t>(*at + size));
}
