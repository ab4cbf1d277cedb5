/*
 * Makes repeatable test signals, decodes MP3 files with the mpg123 program and measures how close
 * the result comes to the source PCM. Decoded audio can start later than its source, so the
 * comparison first looks for the delay with the least error and then takes the signal-to-noise
 * ratio at that delay. Samples are interleaved and positions are counted in frames, so a sample
 * sits at frame * channels + channel. The comparisons divide by the channel count, which must not
 * be 0.
 */
#include "helpers/AudioCompare.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <stdexcept>

#include "helpers/WavWriter.h"

namespace {

// A small fixed generator, so that the noise is the same on every platform.
class NoiseSource {
  public:
    explicit NoiseSource(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
    double Next() {
        // Relies on unsigned arithmetic wrapping at 32 bits, which is the same everywhere.
        state_ = state_ * 1664525u + 1013904223u;
        // The upper 24 bits are scaled to the range from -1 up to, but not including, 1: a state
        // of 0 gives -1 and 0x80000000 gives 0.
        return static_cast<double>(state_ >> 8) / static_cast<double>(1u << 23) - 1.0;
    }

  private:
    std::uint32_t state_;
};

constexpr std::array<double, 8> kNoteHz = {110.0, 146.83, 164.81, 196.0,
                                           220.0, 261.63, 329.63, 392.0};

// The harmonics are weighted by 1, 1/4, 1/9 and so on, so the sum stays below 1.5 in size but can
// pass 1; the caller scales it down.
double NoteSample(double hz, double t) {
    double value = 0;
    for (int harmonic = 1; harmonic <= 6; ++harmonic)
        value += std::sin(2 * std::numbers::pi * hz * harmonic * t) / (harmonic * harmonic);
    return value;
}

std::int16_t ToSample(double value) {
    // Clamping first keeps the value within 16 bits; the results run from -32767 to 32767.
    return static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0));
}

constexpr std::size_t kDelaySearchFrames = 8192;

// Reads little-endian fields of a byte span and never moves past its end.
class Cursor {
  public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t Remaining() const { return bytes_.size() - at_; }
    // Takes at most 4 bytes, the width of the result: 44 AC 00 00 gives 0xAC44 = 44100. A short
    // read throws before the position moves.
    std::uint32_t Le(unsigned count) {
        if (Remaining() < count)
            throw std::runtime_error("WAV file cut short");
        std::uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i) value |= std::uint32_t{bytes_[at_ + i]} << (8 * i);
        at_ += count;
        return value;
    }
    std::string Id() {
        if (Remaining() < 4)
            throw std::runtime_error("WAV file cut short");
        std::string id(reinterpret_cast<const char*>(bytes_.data() + at_), 4);
        at_ += 4;
        return id;
    }
    // Unlike Le and Id, this shortens a request that passes the end, so a chunk with too large a
    // size yields the bytes that exist.
    std::span<const std::uint8_t> Take(std::size_t count) {
        count = std::min(count, Remaining());
        const auto part = bytes_.subspan(at_, count);
        at_ += count;
        return part;
    }
    void Skip(std::size_t count) { at_ += std::min(count, Remaining()); }

  private:
    // Not owned: the bytes must outlive the cursor and any span that Take returned.
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

}  // namespace

Samples16 MusicLikeSamples16(std::uint16_t channels, std::uint32_t sampleRate, std::uint32_t frames,
                             const std::vector<std::uint32_t>& clickFrames) {
    // Widened before the product, which could overflow 32 bits for a long signal.
    Samples16 samples(std::size_t{frames} * channels);
    const double noteSeconds = 0.37;
    const double beatSeconds = 0.5;
    for (std::uint16_t channel = 0; channel < channels; ++channel) {
        // A seed for each channel makes the noise differ between channels yet repeat from run to
        // run.
        NoiseSource noise(channel + 1);
        for (std::uint32_t n = 0; n < frames; ++n) {
            const double t = static_cast<double>(n) / sampleRate;
            // At t = 1.0 this is note 2, begun 0.26 seconds earlier.
            const auto note = static_cast<std::size_t>(t / noteSeconds);
            const double sinceNote = t - static_cast<double>(note) * noteSeconds;
            const double sinceBeat = std::fmod(t, beatSeconds);
            double value = 0;
            for (std::size_t voice = 0; voice < 3; ++voice) {
                // The step between voices depends on the channel, so the chords differ: note 2
                // takes entries 6, 0 and 2 in channel 0, but 6, 1 and 4 in channel 1.
                const double hz = kNoteHz[(note * 3 + voice * (channel + 2)) % kNoteHz.size()];
                value += 0.18 * std::exp(-3.0 * sinceNote) * NoteSample(hz * (1 + voice), t);
            }
            // The burst dies away quickly: 0.1 seconds after the beat it is down to e^-4, about 2
            // percent. Each frame draws twice from the noise, here and for the steady floor below,
            // so adding or moving a draw changes all later samples.
            value += 0.25 * std::exp(-40.0 * sinceBeat) * noise.Next();
            value += 0.01 * noise.Next();
            samples[std::size_t{n} * channels + channel] = ToSample(value);
        }
        // Clicks replace the music instead of adding to it; where two overlap, the later one in
        // the list wins.
        for (const std::uint32_t click : clickFrames) {
            NoiseSource burst(click + channel);
            // A click lasts a fiftieth of a second, 882 frames at 44100 Hz, or less if the signal
            // ends first.
            for (std::uint32_t k = 0; k < sampleRate / 50 && click + k < frames; ++k) {
                const double value = (k < 8 ? 0.95 : 0.6 * burst.Next()) * std::exp(-k / 200.0);
                samples[std::size_t{click + k} * channels + channel] = ToSample(value);
            }
        }
    }
    return samples;
}

Bytes SampleBytes(const Samples16& samples) {
    Bytes bytes;
    bytes.reserve(samples.size() * 2);
    for (const std::int16_t sample : samples) AppendLE16(bytes, static_cast<std::uint16_t>(sample));
    return bytes;
}

DecodedMp3 DecodeWithMpg123(const std::string& mp3Path) {
    // env finds mpg123 on the PATH; -y turns resync off and -s sends the raw samples to standard
    // output, leaving the messages on standard error.
    const ProcessResult run = RunProcess({"/usr/bin/env", "mpg123", "-y", "-s", mp3Path});
    DecodedMp3 decoded;
    decoded.exitCode = run.exitCode;
    decoded.diagnostics = run.err;
    // The lines that name the file's folder and the file are no complaint,
    // whatever the names hold ("error" in a folder's name).
    std::string complaints;
    for (std::size_t start = 0; start < run.err.size();) {
        // Without a final newline, find returns npos; the minimum then makes the rest of the text
        // the last line.
        const std::size_t end = std::min(run.err.find('\n', start), run.err.size());
        const std::string line = run.err.substr(start, end - start);
        if (line.rfind("Directory: ", 0) != 0 && line.rfind("Playing MPEG stream", 0) != 0)
            complaints += line + "\n";
        start = end + 1;
    }
    // The first letter is left out so that both "Error" and "error" match.
    const bool complained = complaints.find("rror") != std::string::npos ||
                            complaints.find("Note:") != std::string::npos ||
                            complaints.find("arning") != std::string::npos;
    decoded.clean = run.exitCode == 0 && !complained;
    decoded.samples.resize(run.out.size() / 2);
    for (std::size_t i = 0; i < decoded.samples.size(); ++i) {
        // Converted to unsigned first: a low byte of 0x80 held in a signed char would otherwise
        // set all the upper bits as well.
        const auto low = static_cast<std::uint8_t>(run.out[2 * i]);
        const auto high = static_cast<std::uint8_t>(run.out[2 * i + 1]);
        decoded.samples[i] = static_cast<std::int16_t>(low | (high << 8));
    }
    return decoded;
}

DecodedMp3 DecodeWithMpg123(const TempDir& folder, const Bytes& mp3) {
    // The name is fixed, so calls that share a folder must not run at the same time.
    const std::string path = folder.File("decode-input.mp3");
    WriteFileBytes(path, mp3);
    return DecodeWithMpg123(path);
}

// Tries every delay and keeps the one with the smallest mean squared difference. The mean is used
// because the number of frames compared varies with the delay. On a tie the smaller delay stays,
// and 0 is returned if nothing overlaps.
std::size_t FindDecoderDelay(const Samples16& source, const Samples16& decoded,
                             std::uint16_t channels, std::size_t maxDelay) {
    std::size_t best = 0;
    double bestError = std::numeric_limits<double>::infinity();
    const std::size_t decodedFrames = decoded.size() / channels;
    const std::size_t sourceFrames = source.size() / channels;
    for (std::size_t delay = 0; delay <= maxDelay; ++delay) {
        double error = 0;
        // A stretch of a few thousand frames past the delay pins it down.
        const std::size_t last =
            std::min({decodedFrames, sourceFrames + delay, delay + kDelaySearchFrames});
        for (std::size_t n = delay; n < last; ++n) {
            for (std::size_t c = 0; c < channels; ++c) {
                const double d = decoded[n * channels + c] - source[(n - delay) * channels + c];
                error += d * d;
            }
        }
        // Beyond the end of the decoded frames there is nothing to compare, and the division would
        // be by 0 or by a wrapped difference.
        if (last > delay && error / static_cast<double>(last - delay) < bestError) {
            bestError = error / static_cast<double>(last - delay);
            best = delay;
        }
    }
    return best;
}

double SnrDb(const Samples16& source, const Samples16& decoded, std::uint16_t channels,
             std::size_t delay, std::size_t first, std::size_t last) {
    double signal = 0, noise = 0;
    const std::size_t sourceFrames = source.size() / channels;
    last = std::min(last, decoded.size() / channels);
    // Starting no earlier than the delay keeps n - delay from wrapping below 0.
    for (std::size_t n = std::max(first, delay); n < last && n - delay < sourceFrames; ++n) {
        for (std::size_t c = 0; c < channels; ++c) {
            const double s = source[(n - delay) * channels + c];
            const double d = decoded[n * channels + c] - s;
            signal += s * s;
            noise += d * d;
        }
    }
    // An empty range also ends here, so infinity does not prove that any frames were compared.
    if (noise == 0)
        return std::numeric_limits<double>::infinity();
    // A signal energy 10000 times the noise energy gives 40 dB.
    return 10 * std::log10(signal / noise);
}

Pcm16 ReadWav16(const std::string& path) {
    const Bytes bytes = ReadFileBytes(path);
    Cursor cursor(bytes);
    if (cursor.Id() != "RIFF")
        throw std::runtime_error(path + ": not RIFF");
    // The RIFF size is passed over; the walk goes by the bytes actually read.
    cursor.Le(4);
    if (cursor.Id() != "WAVE")
        throw std::runtime_error(path + ": not WAVE");
    Pcm16 pcm;
    bool haveFormat = false;
    while (cursor.Remaining() >= 8) {
        const std::string id = cursor.Id();
        const std::uint32_t size = cursor.Le(4);
        if (id == "fmt ") {
            // A separate cursor confines the fields to this chunk: a chunk that is too short
            // throws instead of reading into the next, and extra fields at its end are ignored.
            Cursor format(cursor.Take(size));
            const std::uint32_t tag = format.Le(2);
            pcm.channels = static_cast<std::uint16_t>(format.Le(2));
            pcm.sampleRate = format.Le(4);
            format.Le(4);
            format.Le(2);
            const std::uint32_t bits = format.Le(2);
            if ((tag != 1 && tag != 0xFFFE) || bits != 16 || pcm.channels == 0)
                throw std::runtime_error(path + ": not 16-bit PCM");
            haveFormat = true;
            // Chunks start at even offsets, so an odd size is followed by a pad byte.
            cursor.Skip(size & 1);
        } else if (id == "data") {
            if (!haveFormat)
                throw std::runtime_error(path + ": data before format");
            const auto data = cursor.Take(size);
            // An odd last byte is dropped.
            pcm.samples.resize(data.size() / 2);
            for (std::size_t i = 0; i < pcm.samples.size(); ++i)
                pcm.samples[i] = static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
            return pcm;
        } else {
            cursor.Skip(size + (size & 1));
        }
    }
    throw std::runtime_error(path + ": no data chunk");
}

// The decoded stream must have the channel count and sample rate of the reference, as neither is
// checked. Only the exit code counts as failure here; complaints that mpg123 printed are not
// considered.
double Mp3SnrDb(const std::string& mp3Path, const Pcm16& reference) {
    const DecodedMp3 decoded = DecodeWithMpg123(mp3Path);
    if (decoded.exitCode != 0)
        throw std::runtime_error("mpg123 failed: " + decoded.diagnostics);
    // A longer delay is not found, and the ratio would then be taken at a wrong alignment.
    constexpr std::size_t kMaxDelay = 4096;
    const std::size_t delay =
        FindDecoderDelay(reference.samples, decoded.samples, reference.channels, kMaxDelay);
    return SnrDb(reference.samples, decoded.samples, reference.channels, delay, 0,
                 decoded.samples.size() / reference.channels);
}
