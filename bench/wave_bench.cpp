// Delivery throughput of the WAV input from a memory stream: what an output
// gathering 16 KB chunks receives per second, by kind of sample data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/wave/AuWave.h"
#include "runtime/Streams.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the low 16 bits, low byte first, as RIFF fields are stored; higher bits are dropped, which
// Put32 relies on masking or shifting for its two halves.
void Put16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void Put32(Bytes& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}
void PutId(Bytes& out, const char* id) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id[i]));
}

// samplesPerBlock goes into the file only for the two ADPCM tags, so the other kinds pass 0.
struct Layout {
    std::uint16_t tag, channels, bits, blockAlign, samplesPerBlock;
};

// A file of random data: the PCM and float kinds take it as samples, the
// ADPCM kinds as coded bytes behind block headers with sound indexes.
Bytes MakeFile(const Layout& layout, std::uint32_t dataBytes, std::uint32_t frames) {
    const bool adpcm = layout.tag == 0x11 || layout.tag == 2;
    Bytes format;
    Put16(format, layout.tag);
    Put16(format, layout.channels);
    Put32(format, 44100);
    Put32(format, 44100u * layout.blockAlign);
    Put16(format, layout.blockAlign);
    Put16(format, layout.bits);
    if (adpcm) {
        // Size of the extension that follows: 2 bytes for samples per block, and for tag 2 also 2
        // for the pair count and 7 * 4 for the pairs, 32 in all.
        Put16(format, layout.tag == 2 ? 32 : 2);
        Put16(format, layout.samplesPerBlock);
        if (layout.tag == 2) {
            const int pairs[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                     {240, 0}, {460, -208}, {392, -232}};
            Put16(format, 7);
            for (const auto& pair : pairs) {
                // Negative coefficients go out as two's complement, so -256 becomes 0xFF00.
                Put16(format, static_cast<std::uint16_t>(pair[0]));
                Put16(format, static_cast<std::uint16_t>(pair[1]));
            }
        }
    }
    Bytes data(dataBytes);
    // The fixed seed gives the same bytes in every run, so timings of different runs compare like
    // with like.
    std::mt19937 random(42);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    if (layout.tag == 3) {
        // Floats of modest size rather than random bit patterns (NaNs and huge values).
        for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
            // A 32-bit integer reaches at most 2147483648 in magnitude, so the values stay within
            // about 0.86 of zero.
            const float value = static_cast<float>(static_cast<std::int32_t>(random())) / 2.5e9f;
            std::memcpy(&data[i], &value, 4);
        }
    }
    if (adpcm) {
        for (std::size_t block = 0; block + layout.blockAlign <= data.size();
             block += layout.blockAlign) {
            for (std::size_t c = 0; c < layout.channels; ++c) {
                if (layout.tag == 0x11) {
                    // Each channel has a 4-byte header with the step index in its third byte; the
                    // remainder keeps it in 0 to 88, the range of the IMA step table.
                    data[block + 4 * c + 2] = static_cast<std::uint8_t>(random() % 89);
                } else {
                    // One predictor byte per channel comes first, 0 to 6 to pick one of the seven
                    // pairs above; the 16-bit deltas follow, at offsets 2 and 4 for stereo.
                    data[block + c] = static_cast<std::uint8_t>(random() % 7);
                    data[block + layout.channels + 2 * c] = 0x40;  // a delta of 64
                    data[block + layout.channels + 2 * c + 1] = 0;
                }
            }
        }
    }
    Bytes file;
    PutId(file, "RIFF");
    // Everything after this field: "WAVE", the fmt chunk, the 12-byte fact chunk, the data header
    // and the data. With a 16-byte format that is 48 plus the data.
    Put32(file, static_cast<std::uint32_t>(4 + 8 + format.size() + 12 + 8 + data.size()));
    PutId(file, "WAVE");
    PutId(file, "fmt ");
    Put32(file, static_cast<std::uint32_t>(format.size()));
    file.insert(file.end(), format.begin(), format.end());
    PutId(file, "fact");
    Put32(file, 4);
    Put32(file, frames);
    PutId(file, "data");
    Put32(file, dataBytes);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// The same file as RF64: the signature, a ds64 chunk with the 64-bit sizes,
// and 0xFFFFFFFF in the data chunk's 32-bit size.
Bytes AsRf64(const Bytes& riff, std::uint32_t frames) {
    Bytes file;
    PutId(file, "RF64");
    Put32(file, 0xFFFFFFFFu);
    PutId(file, "WAVE");
    PutId(file, "ds64");
    Put32(file, 28);
    // The ds64 chunk adds 36 bytes, 8 of header and 28 of content. The middle entry is a
    // placeholder: the loop below puts in the data size once the data chunk is found.
    const std::uint64_t sizes[3] = {riff.size() - 8 + 36, 0, frames};
    // Walks the chunks from just after "WAVE". With a 16-byte format it goes from 12 to 36 to 48,
    // where "data" stands. The walk needs a data chunk to be present.
    std::size_t data = 12;
    while (data + 8 <= riff.size() && std::memcmp(&riff[data], "data", 4) != 0)
        data += 8 + (riff[data + 4] | riff[data + 5] << 8 | riff[data + 6] << 16);
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t value = i == 1 ? riff.size() - data - 8 : sizes[i];
        Put32(file, static_cast<std::uint32_t>(value));
        Put32(file, static_cast<std::uint32_t>(value >> 32));
    }
    // An empty table of further chunk sizes, which completes the 28 bytes: three 64-bit values and
    // this count.
    Put32(file, 0);
    file.insert(file.end(), riff.begin() + 12, riff.end());
    // The data chunk has moved back by the 36 bytes of ds64, and its size follows the 4-byte id:
    // 48 becomes 88.
    const std::size_t sizeField = data + 36 + 4;
    for (int i = 0; i < 4; ++i) file[sizeField + i] = 0xFF;
    return file;
}

// Times whole read cycles: Init and Flush lie inside the measured loop, while filling the stream
// does not.
void Deliver(benchmark::State& state, const Bytes& file) {
    TMemoryStream stream;
    stream.Write(file.data(), static_cast<std::int32_t>(file.size()));
    // Writing left the position at the end; the input has to read from the start.
    stream.SetPosition(0);
    TWaveIn input(nullptr);
    input.SetStream(&stream);
    std::vector<std::uint8_t> chunk(16384);
    std::int64_t delivered = 0;
    std::int64_t frames = 0;
    const std::uint32_t channels = input.GetChannels();
    for (auto _ : state) {
        input.Init();
        // Size of a frame as delivered, not as stored: 16-bit stereo gives 4 bytes, so a full
        // chunk holds 4096 frames.
        const std::uint32_t frameBytes = input.GetChannels() * input.GetBitsPerSample() / 8;
        bool end = false;
        while (!end) {
            // The chunk comes back short only when the input ends. If the data ends exactly on a
            // chunk boundary, one more call returns 0 bytes and sets end.
            const std::uint32_t got =
                input.GatherData(chunk.data(), static_cast<std::uint32_t>(chunk.size()), end);
            delivered += got;
            frames += got / frameBytes;
            benchmark::DoNotOptimize(chunk.data());
        }
        input.Flush();
    }
    input.SetStream(nullptr);
    // Counts delivered bytes, so for coded kinds the rate is that of the output, not of the file.
    state.SetBytesProcessed(delivered);
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(frames) * channels, benchmark::Counter::kIsRate);
}

constexpr std::uint32_t kSeconds = 30;
constexpr std::uint32_t kFrames = 44100 * kSeconds;

// The file is static because the library may call this function several times while settling the
// iteration count; it is built once, outside the timed loop.
void BM_WaveIn_Pcm16Stereo(benchmark::State& state) {
    static const Bytes file = MakeFile({1, 2, 16, 4, 0}, kFrames * 4, kFrames);
    Deliver(state, file);
}

// Only whole blocks are made: 1323000 / 2041 gives 648 blocks, so 1327104 data bytes and 1322568
// frames.
void BM_WaveIn_ImaAdpcmStereo(benchmark::State& state) {
    // Block align 2048: 2041 frames per block.
    static const Bytes file =
        MakeFile({0x11, 2, 4, 2048, 2041}, kFrames / 2041 * 2048, kFrames / 2041 * 2041);
    Deliver(state, file);
}

// Here 1323000 / 2036 gives 649 blocks, so 1329152 data bytes and 1321364 frames.
void BM_WaveIn_MsAdpcmStereo(benchmark::State& state) {
    // Block align 2048: 2036 frames per block.
    static const Bytes file =
        MakeFile({2, 2, 4, 2048, 2036}, kFrames / 2036 * 2048, kFrames / 2036 * 2036);
    Deliver(state, file);
}

void BM_WaveIn_Float32Stereo(benchmark::State& state) {
    static const Bytes file = MakeFile({3, 2, 32, 8, 0}, kFrames * 8, kFrames);
    Deliver(state, file);
}

// Same samples as the plain PCM case, so a difference between the two comes from the container.
void BM_WaveIn_Rf64Pcm16Stereo(benchmark::State& state) {
    static const Bytes file = AsRf64(MakeFile({1, 2, 16, 4, 0}, kFrames * 4, kFrames), kFrames);
    Deliver(state, file);
}

void BM_WaveIn_ALawStereo(benchmark::State& state) {
    static const Bytes file = MakeFile({6, 2, 8, 2, 0}, kFrames * 2, kFrames);
    Deliver(state, file);
}

BENCHMARK(BM_WaveIn_Pcm16Stereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveIn_Rf64Pcm16Stereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveIn_ALawStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveIn_ImaAdpcmStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveIn_MsAdpcmStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveIn_Float32Stereo)->Unit(benchmark::kMillisecond);

}  // namespace
