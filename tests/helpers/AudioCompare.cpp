#include "helpers/AudioCompare.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>

namespace {

// Reads little-endian fields of a byte span and never moves past its end.
class Cursor {
  public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t Remaining() const { return bytes_.size() - at_; }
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
    std::span<const std::uint8_t> Take(std::size_t count) {
        count = std::min(count, Remaining());
        const auto part = bytes_.subspan(at_, count);
        at_ += count;
        return part;
    }
    void Skip(std::size_t count) { at_ += std::min(count, Remaining()); }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

double ChannelSum(const Pcm16& pcm, std::size_t frame) {
    double sum = 0;
    for (std::size_t c = 0; c < pcm.channels; ++c) sum += pcm.samples[frame * pcm.channels + c];
    return sum;
}

}  // namespace

Pcm16 ReadWav16(const std::string& path) {
    const Bytes bytes = ReadFileBytes(path);
    Cursor cursor(bytes);
    if (cursor.Id() != "RIFF")
        throw std::runtime_error(path + ": not RIFF");
    cursor.Le(4);
    if (cursor.Id() != "WAVE")
        throw std::runtime_error(path + ": not WAVE");
    Pcm16 pcm;
    bool haveFormat = false;
    while (cursor.Remaining() >= 8) {
        const std::string id = cursor.Id();
        const std::uint32_t size = cursor.Le(4);
        if (id == "fmt ") {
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
            cursor.Skip(size & 1);
        } else if (id == "data") {
            if (!haveFormat)
                throw std::runtime_error(path + ": data before format");
            const auto data = cursor.Take(size);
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

std::size_t FindDelay(const Pcm16& reference, const Pcm16& decoded, std::size_t maxDelay) {
    // A window from the middle of the reference avoids the encoder's start-up.
    const std::size_t frames = reference.Frames();
    const std::size_t window = std::min<std::size_t>(frames / 2, 4096);
    const std::size_t start = frames / 4;
    std::vector<double> wanted(window);
    for (std::size_t i = 0; i < window; ++i) wanted[i] = ChannelSum(reference, start + i);
    std::vector<double> got;
    for (std::size_t i = start; i < std::min(decoded.Frames(), start + window + maxDelay); ++i)
        got.push_back(ChannelSum(decoded, i));
    std::size_t best = 0;
    double bestScore = -std::numeric_limits<double>::infinity();
    for (std::size_t delay = 0; delay <= maxDelay && delay + window <= got.size(); ++delay) {
        double score = 0;
        for (std::size_t i = 0; i < window; ++i) score += wanted[i] * got[i + delay];
        if (score > bestScore)
            bestScore = score, best = delay;
    }
    return best;
}

double SnrDb(const Pcm16& reference, const Pcm16& decoded, std::size_t delay) {
    if (reference.channels != decoded.channels)
        throw std::runtime_error("channel counts differ");
    const std::size_t available = decoded.Frames() > delay ? decoded.Frames() - delay : 0;
    const std::size_t frames = std::min(reference.Frames(), available);
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < frames * reference.channels; ++i) {
        const double wanted = reference.samples[i];
        const double got = decoded.samples[i + delay * decoded.channels];
        signal += wanted * wanted;
        noise += (wanted - got) * (wanted - got);
    }
    if (noise == 0)
        return std::numeric_limits<double>::infinity();
    return 10 * std::log10(signal / noise);
}

double Mp3SnrDb(const std::string& mp3Path, const Pcm16& reference, const std::string& workDir) {
    const std::string decodedPath = workDir + "/decoded-for-snr.wav";
    const auto result = RunProcess({"/usr/bin/env", "mpg123", "-q", "-w", decodedPath, mp3Path});
    if (result.exitCode != 0)
        throw std::runtime_error("mpg123 failed: " + result.err);
    const Pcm16 decoded = ReadWav16(decodedPath);
    constexpr std::size_t kMaxDelay = 4096;
    return SnrDb(reference, decoded, FindDelay(reference, decoded, kMaxDelay));
}
