// The MP3 bytes of a conversion are the same on every platform: the Windows
// build's encoder library is built to compute exactly what Debian's
// libmp3lame computes. The table holds the checksums of the Linux build's
// output for inputs made here; both builds must give them. The checksum of
// each input is in the table too, so a failure tells a different input
// (the signal generator) from a different encoding.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "helpers/AudioCompare.h"
#include "helpers/Checksum.h"
#include "helpers/TestSupport.h"
#include "helpers/WavWriter.h"

namespace {

// Sets just the channel count and sample rate; the other fields keep WavFormat's defaults, so the
// sample width rests on them. Both generators below pass interleaved 16-bit samples, and those
// defaults have to match that.
Bytes Wav16(std::uint16_t channels, std::uint32_t sampleRate, const Bytes& samples) {
    WavFormat format;
    format.channels = channels;
    format.sampleRate = sampleRate;
    return WavBuilder().Format(format).Data(samples).Build();
}

// White noise from a linear congruential generator: integer arithmetic only.
Bytes NoiseWav(std::uint32_t sampleRate, std::uint32_t frames) {
    Bytes samples;
    // Two channels of two bytes make four bytes a frame: 441000 frames reserve 1764000 bytes.
    // Widening before the multiplication keeps the product out of 32-bit arithmetic.
    samples.reserve(std::size_t{frames} * 4);
    std::uint32_t state = 12345;
    // Counts samples, not frames: each pair of turns appends left, then right, so the channels
    // take alternate values of one sequence and differ from each other.
    for (std::uint32_t i = 0; i < frames * 2; ++i) {
        // Unsigned arithmetic wraps modulo 2^32 by the language's rules, so every compiler yields
        // the same sequence. From 12345 the first state is 87628868, and the shift below turns it
        // into the sample 668. The shift keeps the upper bits because the low bits of such a
        // generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        AppendLE16(samples, static_cast<std::uint16_t>(state >> 17));  // within ±16384
    }
    return Wav16(2, sampleRate, samples);
}

// The length is passed as rate times seconds: 44100 * 10 gives 441000. A change to the shared
// signal generator that alters its samples changes the input checksums of the cases built here.
Bytes SongWav(std::uint32_t sampleRate, std::uint32_t seconds, std::uint16_t channels = 2) {
    return Wav16(channels, sampleRate,
                 SampleBytes(MusicLikeSamples16(channels, sampleRate, sampleRate * seconds)));
}

// One row of the table. The input is held as a function, so a signal is synthesised when its own
// test runs and not while the tests are being registered.
struct SameBytesCase {
    // Also serves as the test's name suffix, so it has to be unique and made of characters
    // GoogleTest accepts there.
    const char* name;
    std::function<Bytes()> input;
    std::vector<std::string> parameters;
    // Rows with the same generator arguments share this value: Song44100, Vbr2, Vbr0WithTags and
    // GaplessJoint all convert the same ten seconds.
    const char* inputChecksum;
    const char* outputChecksum;
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of
// SameBytesCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const SameBytesCase& c, std::ostream* os) {
    *os << c.name;
}

class SameBytes : public ::testing::TestWithParam<SameBytesCase> {};

TEST_P(SameBytes, AsTheLinuxBuildWrites) {
    const SameBytesCase& c = GetParam();
    // Each case has its own directory, so cases never meet each other's in.wav or out.mp3.
    TempDir dir;
    std::filesystem::create_directory(NativePath(dir.File("home")));
    const Bytes input = c.input();
    // Stops the case here, before any encoding, so the output comparison is reached only with the
    // expected input.
    ASSERT_EQ(Checksum(input), c.inputChecksum) << "the input itself differs";
    WriteFileBytes(dir.File("in.wav"), input);
    std::vector<std::string> parameters{dir.File("in.wav"), "-O" + dir.File("out.mp3")};
    parameters.insert(parameters.end(), c.parameters.begin(), c.parameters.end());
    const ProcessResult result = RunRondelCmd(parameters, dir.File("home"));
    // A failed run ends the test with the program's messages, before out.mp3 is read.
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    // The checksum covers the whole file, tags and headers as well as audio, so a change in how a
    // title is written fails the case too.
    EXPECT_EQ(Checksum(ReadFileBytes(dir.File("out.mp3"))), c.outputChecksum);
}

// Vbr0WithTags spells its non-ASCII text as byte escapes, which the compiler's source character
// set cannot alter. A hex escape takes in every hex digit that follows it, so text starting with
// one of a to f would need a separate literal.
INSTANTIATE_TEST_SUITE_P(Conversions, SameBytes,
                         ::testing::Values(SameBytesCase{"Song44100",
                                                         [] { return SongWav(44100, 10); },
                                                         {"-B128", "-TSong"},
                                                         "ce2a51d786490f35",
                                                         "c7db627415f36354"},
                                           SameBytesCase{"Song22050",
                                                         [] { return SongWav(22050, 10); },
                                                         {"-B64"},
                                                         "099d71ca0019eb63",
                                                         "31d98c88bcb6d46c"},
                                           SameBytesCase{"NoiseAt64",
                                                         [] { return NoiseWav(44100, 441000); },
                                                         {"-B64"},
                                                         "d6b804c442d30c1a",
                                                         "4bd1e226145a0090"},
                                           SameBytesCase{"Vbr2",
                                                         [] { return SongWav(44100, 10); },
                                                         {"--vbr=2"},
                                                         "ce2a51d786490f35",
                                                         "ed5870c13713d820"},
                                           SameBytesCase{"Vbr0WithTags",
                                                         [] { return SongWav(44100, 10); },
                                                         {"--vbr=0", "--gapless", "-T\xce\xa9mega",
                                                          "-A\xe4\xb8\xad\xe6\x96\x87"},
                                                         "ce2a51d786490f35",
                                                         "d5898ddd9ea98455"},
                                           // Longer than one stretch: encoded on
                                           // every core and repacked at the joins.
                                           SameBytesCase{"Vbr2OnEveryCore",
                                                         [] { return SongWav(44100, 30); },
                                                         {"--vbr=2"},
                                                         "e2f2f07e80b285b9",
                                                         "95eee2a9afca168b"},
                                           SameBytesCase{
                                               "Vbr4MonoReplayGainOnEveryCore",
                                               [] { return SongWav(22050, 30); },
                                               {"--vbr=4", "--mono", "--replaygain", "--quality=2"},
                                               "7616907663f8f403",
                                               "84a87f3bf01ffaf4"},
                                           SameBytesCase{"Mono16000",
                                                         [] { return SongWav(16000, 10, 1); },
                                                         {"-B48"},
                                                         "61faa75e807a0442",
                                                         "2e5fc0a21665a7df"},
                                           SameBytesCase{"GaplessJoint",
                                                         [] { return SongWav(44100, 10); },
                                                         {"-B192", "--gapless", "--joint"},
                                                         "ce2a51d786490f35",
                                                         "ad2767c14fef7865"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
