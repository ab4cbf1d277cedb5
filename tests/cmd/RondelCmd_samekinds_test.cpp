// The MP3 bytes of every kind of input the program reads itself, and of the
// kinds libsndfile reads, are the same on every platform: each input is made
// here (or by a Linux tool from a WAV made here), converted with three sets
// of options, and the output's checksum compared with the Linux build's.
// The input's own checksum is in the table too, so a failure tells a
// different input from a different decode or encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "audio/wave/G711.h"
#include "helpers/AudioCompare.h"
#include "helpers/Checksum.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"

namespace {

// Makes each input in memory, runs the program on it and compares checksums. Helpers turn a
// generated song, or for ADPCM a generated code stream, into the sample bytes of one format, and a
// WAV or AIFF builder wraps them. Each KindCase holds a function that calls these helpers, and the
// one parameterised test writes its bytes, passes them through a tool where the case names one,
// checks the input and then converts it once per option set. The helpers shown draw on nothing but
// their arguments and a fixed seed, so a change to one of them, or to this length, makes recorded
// checksums stale.
constexpr std::uint32_t kSeconds = 3;

Samples16 Song(std::uint16_t channels, std::uint32_t sampleRate) {
    return MusicLikeSamples16(channels, sampleRate, sampleRate * kSeconds);
}

// Also wraps float and G.711 payloads: the format's tag says what the bytes are, and they must
// already match its sample width and channel order.
Bytes PcmWav(const WavFormat& format, const Bytes& samples) {
    return WavBuilder().Format(format).Data(samples).Build();
}

// The table passes tag 3 for float, 6 for A-law and 7 for mu-law; the default is integer PCM.
WavFormat Pcm(std::uint16_t channels, std::uint32_t sampleRate, std::uint16_t bits,
              std::uint16_t tag = 1) {
    WavFormat format;
    format.formatTag = tag;
    format.channels = channels;
    format.sampleRate = sampleRate;
    format.bitsPerSample = bits;
    return format;
}

// A small fraction below the 16-bit step that differs from sample to
// sample, so that the wider kinds carry more than 16 bits of signal.
int Dither(std::size_t index, int range) {
    // The result runs from 0 to range - 1, so range must be positive. For index 1 and range 256
    // the product 2654435761 shifted right by 7 is 20737779, which leaves 243.
    return static_cast<int>((index * 2654435761u >> 7) % static_cast<std::uint32_t>(range));
}

Bytes Unsigned8(const Samples16& song) {
    Bytes out;
    // The shift rounds towards minus infinity and 128 moves the result to the unsigned scale:
    // -32768 gives 0, -1 gives 127, 0 gives 128 and 32767 gives 255.
    for (const std::int16_t s : song) out.push_back(static_cast<std::uint8_t>((s >> 8) + 128));
    return out;
}

Bytes Signed24(const Samples16& song) {
    Bytes out;
    for (std::size_t i = 0; i < song.size(); ++i) {
        // The dither fills exactly the byte that the factor 256 frees, so the extremes are
        // -8388608 and 32767 * 256 + 255 = 8388607 and nothing needs clamping. The unsigned cast
        // keeps the two's complement bits: -1 with dither 0 is -256, written as 00 FF FF.
        const std::uint32_t value = static_cast<std::uint32_t>(song[i] * 256 + Dither(i, 256));
        for (int shift = 0; shift < 24; shift += 8)
            out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return out;
}

Bytes Signed32(const Samples16& song) {
    Bytes out;
    // The sum just fits an int: 32767 * 65536 + 65535 is 2147483647, and -32768 * 65536 is the
    // lowest value. A larger factor or dither range would overflow.
    for (std::size_t i = 0; i < song.size(); ++i)
        AppendLE32(out, static_cast<std::uint32_t>(song[i] * 65536 + Dither(i, 65536)));
    return out;
}

// Float samples between the 16-bit steps, some of them beyond full scale.
double FloatValue(const Samples16& song, std::size_t i) {
    // The gain of 1.25 takes samples above about 26214 in size past 1.0; a sample of 32767 ends
    // near 1.25. The dither adds between -0.500 and +0.499 of a 16-bit step.
    return (song[i] * 1.25 + (Dither(i, 1000) - 500) / 1000.0) / 32768.0;
}

Bytes Float32(const Samples16& song) {
    Bytes out;
    for (std::size_t i = 0; i < song.size(); ++i) {
        const float value = static_cast<float>(FloatValue(song, i));
        std::uint32_t bits = 0;
        static_assert(sizeof bits == sizeof value);
        // Copying the bits into an integer lets AppendLE32 set the byte order, where writing the
        // float's own memory would follow the host's.
        std::memcpy(&bits, &value, sizeof bits);
        AppendLE32(out, bits);
    }
    return out;
}

Bytes Float64(const Samples16& song) {
    Bytes out;
    for (std::size_t i = 0; i < song.size(); ++i) {
        // This is the same value that Float32 rounds to single precision. The two cases have
        // different input checksums but share all three output checksums.
        const double value = FloatValue(song, i);
        std::uint64_t bits = 0;
        static_assert(sizeof bits == sizeof value);
        std::memcpy(&bits, &value, sizeof bits);
        AppendLE64(out, bits);
    }
    return out;
}

// The G.711 code nearest to each sample, found in the decoding table.
Bytes G711Codes(const std::array<std::int16_t, 256>& table, const Samples16& song) {
    std::vector<std::pair<std::int16_t, std::uint8_t>> sorted;
    for (int code = 0; code < 256; ++code)
        sorted.emplace_back(table[static_cast<std::size_t>(code)], static_cast<std::uint8_t>(code));
    // Pairs sort by decoded value and then by code, so codes that decode to the same value stand
    // side by side, the lower code first.
    std::sort(sorted.begin(), sorted.end());
    Bytes out;
    for (const std::int16_t s : song) {
        // Code 0 is the lowest second member, so the search finds the first entry whose value is
        // at least s, even when several codes share that value.
        auto above =
            std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(s, std::uint8_t{0}));
        // Past the end, s is louder than the whole table and the last entry is taken; at the
        // beginning there is no lower neighbour and the first entry stays. Testing for the end
        // first also keeps that position from being read. Otherwise the nearer neighbour wins and
        // a tie goes up: between 8 and 24, a sample of 15 takes 8 and 16 takes 24.
        if (above == sorted.end() ||
            (above != sorted.begin() && s - std::prev(above)->first < above->first - s))
            above = std::prev(above);
        out.push_back(above->second);
    }
    return out;
}

// ADPCM blocks of a pseudo-random code stream with valid headers: the
// decoders' arithmetic, clamping included, on every code.
Bytes AdpcmData(bool ms, std::uint16_t channels, std::uint16_t blockAlign, std::uint32_t blocks) {
    // An xorshift generator stays at zero once it is zero, so the seed must not be. It is set
    // outside the block loop so that the stream runs on from block to block instead of repeating.
    std::uint32_t state = 2463534242u;
    Bytes data;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        Bytes block(blockAlign);
        // The whole block is filled first and the header fields are overwritten afterwards; the
        // starting samples in each header keep their pseudo-random bytes.
        for (auto& byte : block) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            byte = static_cast<std::uint8_t>(state);
        }
        for (std::uint16_t c = 0; c < channels; ++c) {
            if (ms) {
                // The remainder keeps to 0 to 6, the seven standard coefficient pairs of MS ADPCM,
                // and changes with block and channel.
                block[c] = static_cast<std::uint8_t>((b + c) % 7);  // predictor
                // The low byte of a 16-bit little-endian delta that follows the predictor bytes.
                // It runs from 16 to 211 in steps of 5, and the zero high byte keeps it small and
                // positive; block 41 gets 16 + 205 % 200 = 21.
                block[channels + 2 * c] = static_cast<std::uint8_t>(16 + (b * 5) % 200);  // delta
                block[channels + 2 * c + 1] = 0;
            } else {
                // The IMA step table has 89 entries, so the index must stay within 0 to 88; block
                // 7 of channel 0 gets 91 % 89 = 2. The first two bytes of each four-byte header,
                // the starting sample, stay as generated.
                block[4 * c + 2] = static_cast<std::uint8_t>((b * 13 + c) % 89);  // step index
                block[4 * c + 3] = 0;
            }
        }
        data.insert(data.end(), block.begin(), block.end());
    }
    return data;
}

Bytes AdpcmWav(bool ms, std::uint16_t channels, std::uint32_t sampleRate) {
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(1024 * channels);
    // Header samples plus two per code byte.
    const std::uint16_t perBlock =
        static_cast<std::uint16_t>(ms ? (blockAlign - 7 * channels) * 2 / channels + 2
                                      : (blockAlign - 4 * channels) * 2 / channels + 1);
    // Only whole blocks are made, so the audio is a little under kSeconds long. IMA stereo at
    // 44100 Hz has (2048 - 8) * 2 / 2 + 1 = 2041 frames a block, and 132300 / 2041 gives 64
    // blocks. The fact chunk then announces 130624 - 100 = 130524 frames, which ends inside the
    // last block. At least one block is needed, or that subtraction would wrap.
    const std::uint32_t blocks = sampleRate * kSeconds / perBlock;
    return WavBuilder()
        .Format(AdpcmFormat(ms ? 2 : 0x11, channels, sampleRate, blockAlign, perBlock))
        .Fact(blocks * perBlock - 100)
        .Data(AdpcmData(ms, channels, blockAlign, blocks))
        .Build();
}

// 80-bit extended precision of a whole number of samples per second.
Bytes Extended80(std::uint32_t value) {
    // Searches down for the highest set bit, so value must not be zero. For 44100 it stops at 15.
    int exponent = 31;
    while (!(value >> exponent)) --exponent;
    // This format stores its leading 1 explicitly, so the highest set bit moves to bit 63. 44100
    // becomes the bytes 40 0E AC 44 and six zeros, 40 0E being 16383 + 15.
    const std::uint64_t mantissa = std::uint64_t{value} << (63 - exponent);
    Bytes out{static_cast<std::uint8_t>((16383 + exponent) >> 8),
              static_cast<std::uint8_t>(16383 + exponent)};
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(mantissa >> shift));
    return out;
}

// Writes the low bytes of value, most significant first, and drops what lies above them; bytes may
// be 1 to 4.
void AppendBE(Bytes& out, std::uint32_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// An AIFF file of 16-bit big-endian samples.
Bytes Aiff16(std::uint16_t channels, std::uint32_t sampleRate, const Samples16& song) {
    Bytes comm;
    AppendBE(comm, channels, 2);
    // AIFF counts sample frames here, not single samples: three seconds of 44100 Hz stereo are
    // 264600 samples but 132300 frames.
    AppendBE(comm, static_cast<std::uint32_t>(song.size() / channels), 4);
    AppendBE(comm, 16, 2);
    const Bytes rate = Extended80(sampleRate);
    comm.insert(comm.end(), rate.begin(), rate.end());
    // These eight bytes count towards the chunk's size. The parentheses matter, since braces would
    // make a list of two bytes, 8 and 0.
    Bytes ssnd(8, 0);  // offset and block size
    for (const std::int16_t s : song) AppendBE(ssnd, static_cast<std::uint16_t>(s), 2);
    Bytes body{'A', 'I', 'F', 'F'};
    for (const auto& [id, chunk] : {std::pair{"COMM", &comm}, std::pair{"SSND", &ssnd}}) {
        // The pair holds a plain pointer to the literal, so exactly four characters are copied,
        // without the terminating null. Both chunks have an even length, so no pad byte is needed
        // between them.
        body.insert(body.end(), id, id + 4);
        AppendBE(body, static_cast<std::uint32_t>(chunk->size()), 4);
        body.insert(body.end(), chunk->begin(), chunk->end());
    }
    Bytes file{'F', 'O', 'R', 'M'};
    // The size covers the AIFF mark and both chunks but not the eight bytes of FORM and the size
    // itself.
    AppendBE(file, static_cast<std::uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

struct KindCase {
    // Becomes the last part of the test's name, so it must be unique within its instantiation and
    // made of letters, digits or underscores.
    const char* name;
    const char* file;              // the input's name, whose extension some kinds need
    // A function and not the bytes, so that the audio is made when the case runs and not when the
    // table is registered.
    std::function<Bytes()> input;  // the input, or the WAV the tool below reads
    // When not empty: a Linux tool's command that writes the input from that
    // WAV; {in} is the WAV, {out} the input.
    std::vector<std::string> tool;
    // Taken of the file the program reads, so for a tool kind it is the sum of what the tool
    // wrote, not of the WAV.
    const char* inputChecksum;
    std::array<const char*, 3> outputChecksums;  // of kOptionSets, in order
};

// GoogleTest finds this through the argument's namespace, so it must stay beside KindCase; without
// it a failure would print the struct's raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

struct OptionSet {
    const char* name;
    std::vector<std::string> parameters;
};

// The position in this array picks the checksum in each KindCase, so reordering or adding a set
// means changing every case. The names also serve as output file names and must differ.
const std::array<OptionSet, 3> kOptionSets{
    OptionSet{"Cbr128", {"-B128"}}, OptionSet{"Vbr2", {"--vbr=2"}},
    OptionSet{"GaplessJoint", {"-B192", "--gapless", "--joint"}}};

class SameBytesKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(SameBytesKinds, AsTheLinuxBuildWrites) {
    const KindCase& c = GetParam();
    TempDir dir;
    std::filesystem::create_directory(NativePath(dir.File("home")));
    const std::string input = dir.File(c.file);
    if (c.tool.empty()) {
        WriteFileBytes(input, c.input());
    } else {
        // A missing tool skips the case and does not fail it.
        if (!ToolAvailable(c.tool.front()))
            GTEST_SKIP() << c.tool.front() << " is not installed";
        const std::string wav = dir.File("source.wav");
        WriteFileBytes(wav, c.input());
        // env looks the tool up in PATH, so the table can give bare names.
        std::vector<std::string> argv{"/usr/bin/env"};
        // A placeholder is replaced only when it is the whole argument; one inside a longer
        // argument would reach the tool as it stands.
        for (const std::string& arg : c.tool)
            argv.push_back(arg == "{in}" ? wav : arg == "{out}" ? input : arg);
        const ProcessResult made = RunProcess(argv);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    const std::string inputChecksum = Checksum(ReadFileBytes(input));
    // Stops the case here, because outputs made from a different input would tell nothing about
    // the decoder or encoder.
    ASSERT_EQ(inputChecksum, c.inputChecksum) << "the input itself differs";
    for (std::size_t set = 0; set < kOptionSets.size(); ++set) {
        SCOPED_TRACE(kOptionSets[set].name);
        const std::string output = dir.File(std::string(kOptionSets[set].name) + ".mp3");
        std::vector<std::string> parameters{input, "-O" + output};
        parameters.insert(parameters.end(), kOptionSets[set].parameters.begin(),
                          kOptionSets[set].parameters.end());
        const ProcessResult result = RunRondelCmd(parameters, dir.File("home"));
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        // A mismatch does not end the loop, so one run shows which option sets differ; a failed
        // conversion above does end it.
        EXPECT_EQ(Checksum(ReadFileBytes(output)), c.outputChecksums[set]);
    }
}

Bytes StereoSong44100() {
    return PcmWav(Pcm(2, 44100, 16), SampleBytes(Song(2, 44100)));
}

// Pcm24 and Extensible24 carry the same samples under different headers and share their output
// checksums, so a change that moves only one of them points at how the format is read.
INSTANTIATE_TEST_SUITE_P(
    WaveKinds, SameBytesKinds,
    ::testing::Values(
        KindCase{"Pcm8",
                 "in.wav",
                 [] { return PcmWav(Pcm(2, 44100, 8), Unsigned8(Song(2, 44100))); },
                 {},
                 "a0479a68ff49f971",
                 {"a3f4dcaa6ac313fd", "765fb240a33e819c", "9a998cfe94c5c81e"}},
        KindCase{"Pcm24",
                 "in.wav",
                 [] { return PcmWav(Pcm(2, 44100, 24), Signed24(Song(2, 44100))); },
                 {},
                 "dce83f032e2e49ef",
                 {"c232a578e26ab6aa", "2800f5a2cd29cd34", "d0929bda44415ec8"}},
        KindCase{"Pcm32",
                 "in.wav",
                 [] { return PcmWav(Pcm(2, 44100, 32), Signed32(Song(2, 44100))); },
                 {},
                 "31af0cff40dba836",
                 {"0541cdb9196272c9", "be041f3aebf83ef5", "9332ad27ae9ee169"}},
        KindCase{"Float32",
                 "in.wav",
                 [] { return PcmWav(Pcm(2, 44100, 32, 3), Float32(Song(2, 44100))); },
                 {},
                 "64f0ddddacc3ef97",
                 {"234a93983b622a6a", "346f879b98286775", "d3ccdca67deac49c"}},
        KindCase{"Float64",
                 "in.wav",
                 [] { return PcmWav(Pcm(2, 44100, 64, 3), Float64(Song(2, 44100))); },
                 {},
                 "cac8d4da0f091516",
                 {"234a93983b622a6a", "346f879b98286775", "d3ccdca67deac49c"}},
        KindCase{
            "Extensible24",
            "in.wav",
            [] { return PcmWav(ExtensibleFormat(false, 2, 44100, 24), Signed24(Song(2, 44100))); },
            {},
            "37cb7975600aed08",
            {"c232a578e26ab6aa", "2800f5a2cd29cd34", "d0929bda44415ec8"}},
        KindCase{
            "ExtensibleFloat32",
            "in.wav",
            [] { return PcmWav(ExtensibleFormat(true, 2, 48000, 32), Float32(Song(2, 48000))); },
            {},
            "c30aec63dd263dec",
            {"5cfff1038cec4fe7", "8a8db15065ce6437", "fda4014a845cf5db"}},
        KindCase{"ImaAdpcm",
                 "in.wav",
                 [] { return AdpcmWav(false, 2, 44100); },
                 {},
                 "2af8bbb29625f609",
                 {"b566b8d921c45e04", "c6407f908a640934", "5ce21a518f044892"}},
        KindCase{"MsAdpcm",
                 "in.wav",
                 [] { return AdpcmWav(true, 2, 22050); },
                 {},
                 "ed2fceb645d40206",
                 {"f11785cc98383eef", "c90e3dda1ffd92d1", "3b5fd392c20f8c36"}},
        KindCase{
            "ALaw",
            "in.wav",
            [] { return PcmWav(Pcm(2, 22050, 8, 6), G711Codes(kALawToLinear, Song(2, 22050))); },
            {},
            "998f13242a287bb8",
            {"c762d3194eb28610", "7260a2dd7921f667", "edf36e0acab9c465"}},
        KindCase{
            "MuLaw",
            "in.wav",
            [] { return PcmWav(Pcm(1, 8000, 8, 7), G711Codes(kMuLawToLinear, Song(1, 8000))); },
            {},
            "0fbe41debb4554b1",
            {"dd1852ee54635c4f", "26f0f3c5b7b60cac", "78ca35a4563577e6"}},
        KindCase{"Mono44100",
                 "in.wav",
                 [] { return PcmWav(Pcm(1, 44100, 16), SampleBytes(Song(1, 44100))); },
                 {},
                 "4ff4a147bf182135",
                 {"6c201f72c8f2ad94", "5c30efd237532e39", "282c8cedaa4a0a67"}},
        KindCase{"Stereo22050",
                 "in.wav",
                 [] { return PcmWav(Pcm(2, 22050, 16), SampleBytes(Song(2, 22050))); },
                 {},
                 "8527486403c90b8d",
                 {"f1431dc7e878d7ef", "6ac892c1ed58bb40", "9950a95a2b366128"}},
        KindCase{"Stereo48000",
                 "in.wav",
                 [] { return PcmWav(Pcm(2, 48000, 16), SampleBytes(Song(2, 48000))); },
                 {},
                 "71fd62c7c6884525",
                 {"d665e4cb2ce2c07e", "0c12c424635c64d7", "751ede223611ca13"}}),
    [](const auto& info) { return std::string(info.param.name); });

#ifdef RONDEL_HAVE_SNDFILE
// Aiff and Flac hold the same 16-bit song without loss and therefore share their output checksums.
// Vorbis and Opus are lossy, so theirs depend on the decoded signal and stand alone.
INSTANTIATE_TEST_SUITE_P(
    SndFileKinds, SameBytesKinds,
    ::testing::Values(KindCase{"Aiff",
                               "in.aiff",
                               [] { return Aiff16(2, 44100, Song(2, 44100)); },
                               {},
                               "b92f0dd9e579d36c",
                               {"4ffab8f24082fe47", "d475690bd821f2c6", "04ce3c0c1715fa76"}},
                      KindCase{"Flac",
                               "in.flac",
                               StereoSong44100,
                               {"flac", "-s", "-o", "{out}", "{in}"},
                               "6064d964aca0dca1",
                               {"4ffab8f24082fe47", "d475690bd821f2c6", "04ce3c0c1715fa76"}},
                      // Bit-exact: no random stream serial, no version text in the file.
                      KindCase{"Vorbis",
                               "in.ogg",
                               StereoSong44100,
                               {"ffmpeg", "-v", "error", "-i", "{in}", "-fflags", "+bitexact",
                                "-flags:a", "+bitexact", "-c:a", "libvorbis", "-q:a", "5", "{out}"},
                               "673ecad8838f88c3",
                               {"aa998ff73e093a92", "45fa43db3b648904", "8f32efad28633442"}},
                      KindCase{
                          "Opus",
                          "in.opus",
                          StereoSong44100,
                          {"ffmpeg", "-v", "error", "-i", "{in}", "-fflags", "+bitexact",
                           "-flags:a", "+bitexact", "-c:a", "libopus", "-b:a", "160k", "{out}"},
                          "1e84340d06a80035",
                          {"4ed6320d4e10d02f", "14928285243f28f9", "2eb8dea736efd605"}}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
