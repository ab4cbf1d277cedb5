#include "audio/mp3/ParallelMp3Encoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "audio/AuClasses.h"
#include "audio/mp3/Mp3Frames.h"
#include "helpers/AudioCompare.h"
#include "helpers/TestSupport.h"
#include "runtime/Exception.h"

namespace {

// ---------------------------------------------------------------------------
// A fake encoder whose frames depend only on the PCM of their own frame, one
// frame late (like a real encoder's delay). Joined stretches must then give
// exactly the single stream's bytes, which pins down the cutting arithmetic.

constexpr std::uint32_t kFakeFrameSamples = 1152;
constexpr std::array<std::uint8_t, 4> kFakeHeader = {0xFF, 0xFB, 0x90, 0x00};  // 417 bytes
constexpr std::size_t kFakeFrameLength = 417;
constexpr std::int16_t kFailMarker = 0x7EAD;

std::atomic<int> openFakeStreams{0};

class FakeStream : public TMp3StretchStream {
  public:
    explicit FakeStream(std::uint32_t channels)
        : frameValues_(std::size_t{kFakeFrameSamples} * channels),
          channels_(channels),
          buffer_(frameValues_, 0) {
        ++openFakeStreams;
    }
    ~FakeStream() override { --openFakeStreams; }

    std::uint32_t ChunkSamples() const override { return kFakeFrameSamples * channels_; }

    void Encode(std::span<const std::int16_t> samples, std::vector<std::uint8_t>& out) override {
        if (samples.size() > ChunkSamples())
            throw std::logic_error("chunk too long");
        for (const std::int16_t sample : samples) {
            if (sample == kFailMarker)
                throw std::runtime_error("encoder refused");
        }
        // Like the real encoder, a part of a sample frame is not encoded.
        const std::size_t whole = samples.size() - samples.size() % channels_;
        buffer_.insert(buffer_.end(), samples.begin(),
                       samples.begin() + static_cast<std::ptrdiff_t>(whole));
        // One frame of look-ahead before a frame is written.
        while (buffer_.size() >= 2 * frameValues_) EmitFrame(out);
    }

    void Flush(std::vector<std::uint8_t>& out) override {
        buffer_.resize((buffer_.size() + frameValues_ - 1) / frameValues_ * frameValues_ +
                       frameValues_);
        while (!buffer_.empty()) EmitFrame(out);
    }

  private:
    void EmitFrame(std::vector<std::uint8_t>& out) {
        std::uint64_t hash = 1469598103934665603ull;
        for (std::size_t i = 0; i < frameValues_; ++i)
            hash = (hash ^ static_cast<std::uint16_t>(buffer_[i])) * 1099511628211ull;
        out.insert(out.end(), kFakeHeader.begin(), kFakeHeader.end());
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(hash >> (8 * i)));
        out.resize(out.size() + kFakeFrameLength - kFakeHeader.size() - 8, 0);
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(frameValues_));
    }

    const std::size_t frameValues_;
    const std::uint32_t channels_;
    std::vector<std::int16_t> buffer_;
};

TMp3StreamFactory FakeFactory(std::uint32_t channels) {
    return [channels] { return std::make_unique<FakeStream>(channels); };
}

// The encoder library with a constant bit rate and no bit reservoir.

TBEConfig CbrConfig(std::uint32_t rate, std::uint32_t channels, std::uint32_t kbps) {
    TBEConfig config{};
    config.Config = BE_CONFIG_LAME;
    config.StructVersion = BE_STRUCT_VERSION;
    config.StructSize = BE_STRUCT_SIZE;
    config.SampleRate = rate;
    config.Mode = channels == 1 ? BE_MODE_MONO : 0;
    config.Bitrate = kbps;
    config.Original = -1;
    config.VbrMethod = BE_VBR_METHOD_DEFAULT;
    config.NoRes = -1;
    return config;
}

TMp3StreamFactory LameFactory(std::uint32_t rate, std::uint32_t channels, std::uint32_t kbps) {
    LoadLameLibrary();
    return LameStretchStreams(CbrConfig(rate, channels, kbps));
}

// ---------------------------------------------------------------------------

// Short stretches, so that a few seconds of audio cross many joins.
TMp3StretchLayout TestLayout(std::uint32_t frameSamples, std::uint32_t channels) {
    TMp3StretchLayout layout;
    layout.FrameSamples = frameSamples;
    layout.Channels = channels;
    layout.StretchFrames = 16;
    layout.PreRollFrames = 4;
    layout.PostRollFrames = 2;
    return layout;
}

// What one encoder stream writes for the whole input, chunk after chunk.
Bytes EncodeSingleStream(const TMp3StreamFactory& factory, const Samples16& pcm) {
    const auto stream = factory();
    const std::size_t chunk = stream->ChunkSamples();
    Bytes mp3;
    for (std::size_t offset = 0; offset < pcm.size(); offset += chunk)
        stream->Encode(std::span(pcm).subspan(offset, std::min(chunk, pcm.size() - offset)), mp3);
    stream->Flush(mp3);
    return mp3;
}

Bytes EncodeParallel(const TMp3StretchLayout& layout, std::uint32_t workers,
                     const TMp3StreamFactory& factory, const Samples16& pcm,
                     std::size_t writeSize = 2304) {
    Bytes mp3;
    TParallelMp3Encoder encoder(layout, workers, factory, [&mp3](auto bytes) {
        mp3.insert(mp3.end(), bytes.begin(), bytes.end());
    });
    for (std::size_t offset = 0; offset < pcm.size(); offset += writeSize)
        encoder.Write(std::span(pcm).subspan(offset, std::min(writeSize, pcm.size() - offset)));
    encoder.Finish();
    return mp3;
}

std::vector<TMp3FrameSpan> FramesOf(const Bytes& mp3) {
    const auto frames = SplitMp3Frames(mp3);
    EXPECT_TRUE(frames) << "not a plain run of frames";
    return frames.value_or(std::vector<TMp3FrameSpan>{});
}

// ---------------------------------------------------------------------------

TEST(ParallelMp3EncoderCuts, FakeEncoderJoinsExactly) {
    const std::size_t stereoFrame = std::size_t{kFakeFrameSamples} * 2;
    // Lengths around every boundary: empty, parts of a frame, a stretch with
    // and without its post-roll, and many stretches.
    const std::vector<std::size_t> lengths{0,
                                           1,
                                           2,
                                           stereoFrame - 2,
                                           stereoFrame,
                                           16 * stereoFrame,
                                           18 * stereoFrame - 2,
                                           18 * stereoFrame,
                                           18 * stereoFrame + 2,
                                           34 * stereoFrame + 3,
                                           101 * stereoFrame + 617};
    for (const std::uint32_t channels : {1u, 2u}) {
        const auto layout = TestLayout(kFakeFrameSamples, channels);
        for (const std::size_t length : lengths) {
            const Samples16 pcm =
                MusicLikeSamples16(2, 44100, static_cast<std::uint32_t>(length / 2 + 1));
            const Samples16 input(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(length));
            const Bytes single = EncodeSingleStream(FakeFactory(channels), input);
            for (const std::uint32_t workers : {1u, 2u, 3u, 8u}) {
                EXPECT_EQ(EncodeParallel(layout, workers, FakeFactory(channels), input), single)
                    << "channels " << channels << ", length " << length << ", workers " << workers;
            }
        }
    }
    EXPECT_EQ(openFakeStreams, 0);
}

TEST(ParallelMp3EncoderCuts, WriteSizesDoNotMatter) {
    const auto layout = TestLayout(kFakeFrameSamples, 2);
    const Samples16 pcm = MusicLikeSamples16(2, 44100, 40 * kFakeFrameSamples + 17);
    const Bytes whole = EncodeParallel(layout, 3, FakeFactory(2), pcm, pcm.size());
    for (const std::size_t writeSize : {1u, 7u, 2048u, 100000u})
        EXPECT_EQ(EncodeParallel(layout, 3, FakeFactory(2), pcm, writeSize), whole) << writeSize;
}

// The stretches of an input of known length: one of at most the longest
// length stays one stretch (the single stream's bytes, as before lengths were
// told); a longer one is covered exactly by stretches that get no longer
// towards the end and stay within the shortest and longest lengths (the last
// one takes a rest shorter than the shortest length).
TEST(ParallelMp3EncoderCuts, StretchesOfAKnownLengthCoverItAndShrink) {
    TMp3StretchLayout layout;
    EXPECT_EQ(layout.StretchFramesAt(0, 1000), layout.StretchFrames);  // length not told
    for (const std::uint64_t total : {1ull, 63ull, 383ull}) {
        layout.TotalFrames = total;
        EXPECT_EQ(layout.StretchFramesAt(0, total), layout.StretchFrames) << total;
    }
    for (const std::uint64_t total : {384ull, 400ull, 2297ull, 7656ull, 22968ull, 137812ull}) {
        layout.TotalFrames = total;
        std::uint64_t left = total;
        std::vector<std::uint32_t> sizes;
        while (left > 0) {
            const std::uint32_t frames = layout.StretchFramesAt(sizes.size(), left);
            ASSERT_GE(frames, 1u);
            sizes.push_back(frames);
            left -= std::min<std::uint64_t>(left, frames);
        }
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            sum += sizes[i];
            EXPECT_LE(sizes[i], layout.StretchFrames + layout.ShortestStretchFrames) << total;
            if (i + 1 < sizes.size()) {
                EXPECT_GE(sizes[i], layout.ShortestStretchFrames) << total;
                EXPECT_LE(sizes[i], layout.StretchFrames) << total;
            }
            if (i + 2 < sizes.size()) {
                EXPECT_GE(sizes[i], sizes[i + 1]) << total;
            }
        }
        EXPECT_EQ(sum, total);
        EXPECT_GE(sizes.size(), 12u) << total;
        EXPECT_LT(sizes.front(), layout.StretchFrames + 1) << total;
        // Past the told length, the longest stretches.
        EXPECT_EQ(layout.StretchFramesAt(sizes.size(), 0), layout.StretchFrames);
    }
    // Never shorter than the pre-roll, where the next stretch's pre-roll begins.
    layout.StretchFrames = 16;
    layout.ShortestStretchFrames = 1;
    layout.TotalFrames = 100;
    EXPECT_EQ(layout.StretchFramesAt(5, 2), layout.PreRollFrames);
}

// Stretches that start short: the first is the ramp's first length, each one
// after it at most 3/10 longer, and once they stop growing they get no
// longer; together they still cover the length exactly.
TEST(ParallelMp3EncoderCuts, StretchesOfAKnownLengthGrowFirst) {
    TMp3StretchLayout layout = DefaultStretchLayout(44100, 1152, 2);
    ASSERT_NE(layout.RampFirstFrames, 0u);
    for (const std::uint64_t total : {384ull, 2297ull, 7656ull, 22968ull, 137812ull}) {
        layout.TotalFrames = total;
        std::vector<std::uint32_t> sizes;
        for (std::uint64_t left = total; left > 0;) {
            sizes.push_back(layout.StretchFramesAt(sizes.size(), left));
            left -= std::min<std::uint64_t>(left, sizes.back());
        }
        EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0}), total);
        EXPECT_EQ(sizes.front(), layout.RampFirstFrames) << total;
        std::size_t peak = 0;
        while (peak + 1 < sizes.size() && sizes[peak + 1] > sizes[peak]) {
            EXPECT_LE(sizes[peak + 1], sizes[peak] + sizes[peak] * 3 / 10) << total;
            ++peak;
        }
        if (total >= 2297) {
            EXPECT_GT(peak, 3u) << total;
        }
        for (std::size_t i = peak; i + 2 < sizes.size(); ++i)
            EXPECT_GE(sizes[i], sizes[i + 1]) << total << " at " << i;
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
            EXPECT_GE(sizes[i], layout.ShortestStretchFrames) << total;
            EXPECT_LE(sizes[i], layout.StretchFrames) << total;
        }
    }
}

// With the length told (right, too short or too long), every cut still
// joins exactly, and stretches shorter than the pre-roll of the next one are
// never made.
TEST(ParallelMp3EncoderCuts, KnownLengthsJoinExactly) {
    const std::size_t stereoFrame = std::size_t{kFakeFrameSamples} * 2;
    const Samples16 pcm = MusicLikeSamples16(2, 44100, 101 * kFakeFrameSamples + 617);
    for (const std::uint32_t shortest : {1u, 4u, 5u}) {
        for (const std::size_t length :
             {std::size_t{0}, 3 * stereoFrame + 2, 21 * stereoFrame, pcm.size()}) {
            const Samples16 input(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(length));
            const Bytes single = EncodeSingleStream(FakeFactory(2), input);
            const std::uint64_t frames = (length + stereoFrame - 1) / stereoFrame;
            for (const std::uint64_t told : {frames, frames / 2 + 1, frames + 40}) {
                auto layout = TestLayout(kFakeFrameSamples, 2);
                layout.ShortestStretchFrames = shortest;
                layout.ShareDivisor = 5;
                layout.TotalFrames = told;
                for (const std::uint32_t workers : {1u, 3u, 8u}) {
                    EXPECT_EQ(EncodeParallel(layout, workers, FakeFactory(2), input), single)
                        << "shortest " << shortest << ", length " << length << ", told " << told
                        << ", workers " << workers;
                }
            }
        }
    }
    EXPECT_EQ(openFakeStreams, 0);
}

// A stream of the fake encoder that, when its input holds the marker, waits
// until the factory has opened `until` streams (or gives up after a long time,
// which fails the test rather than hanging it).
struct StallGate {
    std::mutex lock;
    std::condition_variable opened;
    int opens = 0;
    bool stalled = false;
};

class StallingStream : public FakeStream {
  public:
    StallingStream(std::shared_ptr<StallGate> gate, int until)
        : FakeStream(2), gate_(std::move(gate)), until_(until) {}
    void Encode(std::span<const std::int16_t> samples, std::vector<std::uint8_t>& out) override {
        if (!samples.empty() && samples.front() == kStallMarker) {
            std::unique_lock lock(gate_->lock);
            if (!gate_->stalled) {
                gate_->stalled = true;
                if (!gate_->opened.wait_for(lock, std::chrono::seconds(60),
                                            [this] { return gate_->opens >= until_; }))
                    throw std::runtime_error("the last stretches were never handed out");
            }
        }
        FakeStream::Encode(samples, out);
    }
    static constexpr std::int16_t kStallMarker = 0x5A5A;

  private:
    std::shared_ptr<StallGate> gate_;
    int until_;
};

// The stretches in flight are bounded by their samples, not by their number:
// while the first (long) stretch is still encoding, every one of many short
// stretches after it is handed out, so the workers never wait for the first
// one to be written before they get the last ones.
TEST(ParallelMp3EncoderCuts, ShortStretchesDoNotWaitForTheFirstToBeWritten) {
    auto layout = TestLayout(kFakeFrameSamples, 2);
    layout.ShortestStretchFrames = 4;
    layout.ShareDivisor = 12;
    layout.TotalFrames = 40;  // ten stretches of four frames
    Samples16 pcm = MusicLikeSamples16(2, 44100, 40 * kFakeFrameSamples);
    pcm.front() = StallingStream::kStallMarker;
    const Bytes single = EncodeSingleStream(FakeFactory(2), pcm);
    auto gate = std::make_shared<StallGate>();
    const TMp3StreamFactory stalling = [gate] {
        auto stream = std::make_unique<StallingStream>(gate, 10);
        {
            std::lock_guard lock(gate->lock);
            ++gate->opens;
        }
        gate->opened.notify_all();
        return stream;
    };
    EXPECT_EQ(EncodeParallel(layout, 3, stalling, pcm), single);
    EXPECT_TRUE(gate->stalled);
    EXPECT_EQ(gate->opens, 10);
}

// A stretch goes to its worker as soon as it begins: the worker encodes
// its first samples while the rest of it is still to be written.
TEST(ParallelMp3EncoderCuts, StretchesAreEncodedWhileTheirInputArrives) {
    const auto layout = TestLayout(kFakeFrameSamples, 2);
    const Samples16 pcm = MusicLikeSamples16(2, 44100, 40 * kFakeFrameSamples);
    const Bytes single = EncodeSingleStream(FakeFactory(2), pcm);
    struct Encoded {
        std::mutex lock;
        std::condition_variable changed;
        int chunks = 0;
    };
    auto encoded = std::make_shared<Encoded>();
    class CountingStream : public FakeStream {
      public:
        explicit CountingStream(std::shared_ptr<Encoded> encoded)
            : FakeStream(2), encoded_(std::move(encoded)) {}
        void Encode(std::span<const std::int16_t> samples,
                    std::vector<std::uint8_t>& out) override {
            FakeStream::Encode(samples, out);
            {
                std::lock_guard lock(encoded_->lock);
                ++encoded_->chunks;
            }
            encoded_->changed.notify_all();
        }

      private:
        std::shared_ptr<Encoded> encoded_;
    };
    Bytes mp3;
    TParallelMp3Encoder encoder(
        layout, 3, [encoded] { return std::make_unique<CountingStream>(encoded); },
        [&mp3](auto bytes) { mp3.insert(mp3.end(), bytes.begin(), bytes.end()); });
    // Half of the first stretch.
    const std::size_t half = std::size_t{8} * kFakeFrameSamples * 2;
    encoder.Write(std::span(pcm).first(half));
    {
        std::unique_lock lock(encoded->lock);
        EXPECT_TRUE(encoded->changed.wait_for(lock, std::chrono::seconds(60),
                                              [&] { return encoded->chunks > 0; }));
    }
    encoder.Write(std::span(pcm).subspan(half));
    encoder.Finish();
    EXPECT_EQ(mp3, single);
}

// The caller encodes stretches nobody has taken while it waits for the
// next one to be done: with the one thread held up by the first stretch,
// the caller opens the streams of the others itself (or the other way round).
TEST(ParallelMp3EncoderCuts, TheCallerEncodesWhileItWaits) {
    auto layout = TestLayout(kFakeFrameSamples, 2);
    layout.ShortestStretchFrames = 4;
    layout.TotalFrames = 28;  // seven stretches of four frames
    Samples16 pcm = MusicLikeSamples16(2, 44100, 28 * kFakeFrameSamples);
    pcm.front() = StallingStream::kStallMarker;
    const Bytes single = EncodeSingleStream(FakeFactory(2), pcm);
    auto gate = std::make_shared<StallGate>();
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> callerOpens{0};
    const TMp3StreamFactory stalling = [gate, caller, &callerOpens] {
        auto stream = std::make_unique<StallingStream>(gate, 7);
        if (std::this_thread::get_id() == caller)
            ++callerOpens;
        {
            std::lock_guard lock(gate->lock);
            ++gate->opens;
        }
        gate->opened.notify_all();
        return stream;
    };
    // Two workers: one thread beside the caller. Whichever of them takes the
    // first stretch is held up until the other has opened all the rest.
    EXPECT_EQ(EncodeParallel(layout, 2, stalling, pcm), single);
    EXPECT_TRUE(gate->stalled);
    EXPECT_EQ(gate->opens, 7);
    EXPECT_TRUE(callerOpens == 1 || callerOpens == 6) << callerOpens;
}

TEST(ParallelMp3EncoderCuts, RejectsLayoutsWithoutRoomForTheStretch) {
    auto layout = TestLayout(kFakeFrameSamples, 2);
    layout.StretchFrames = 6;
    EXPECT_THROW(TParallelMp3Encoder(layout, 2, FakeFactory(2), [](auto) {}), Exception);
    layout = TestLayout(kFakeFrameSamples, 3);
    EXPECT_THROW(TParallelMp3Encoder(layout, 2, FakeFactory(3), [](auto) {}), Exception);
}

// ---------------------------------------------------------------------------
// Failures.

// PCM of 10 stretches with the marker that makes the fake encoder fail in the
// middle of stretch 5 (away from the pre- and post-roll of its neighbours).
Samples16 PcmFailingInStretch5() {
    Samples16 samples = MusicLikeSamples16(2, 44100, 160 * kFakeFrameSamples);
    for (std::int16_t& sample : samples) {
        if (sample == kFailMarker)
            sample = kFailMarker - 1;
    }
    samples[(5 * 16 + 8) * kFakeFrameSamples * 2] = kFailMarker;
    return samples;
}

TEST(ParallelMp3EncoderFailures, RaisedAfterTheCompleteStretchesWereWritten) {
    const auto layout = TestLayout(kFakeFrameSamples, 2);
    const Samples16 pcm = PcmFailingInStretch5();
    Samples16 good = pcm;
    good[(5 * 16 + 8) * kFakeFrameSamples * 2] = 0;
    const Bytes single = EncodeSingleStream(FakeFactory(2), good);
    for (const std::uint32_t workers : {1u, 2u, 8u}) {
        Bytes mp3;
        std::string message;
        {
            TParallelMp3Encoder encoder(layout, workers, FakeFactory(2), [&mp3](auto bytes) {
                mp3.insert(mp3.end(), bytes.begin(), bytes.end());
            });
            try {
                for (std::size_t offset = 0; offset < pcm.size(); offset += 2304)
                    encoder.Write(std::span(pcm).subspan(
                        offset, std::min<std::size_t>(2304, pcm.size() - offset)));
                encoder.Finish();
            } catch (const std::runtime_error& error) {
                message = error.what();
            }
            // Every worker has stopped and every stream is closed before the error arrives.
            EXPECT_EQ(openFakeStreams, 0);
        }
        EXPECT_EQ(message, "encoder refused") << workers;
        // Exactly stretches 0 to 4 were written, and they are right.
        EXPECT_EQ(mp3, Bytes(single.begin(), single.begin() + 5 * 16 * kFakeFrameLength))
            << workers;
    }
}

TEST(ParallelMp3EncoderFailures, FailedStreamOpensAndAllocationsPassThrough) {
    const auto layout = TestLayout(kFakeFrameSamples, 2);
    const Samples16 pcm = MusicLikeSamples16(2, 44100, 100 * kFakeFrameSamples);
    std::atomic<int> opens{0};
    const TMp3StreamFactory refusesThird = [&opens]() -> std::unique_ptr<TMp3StretchStream> {
        if (++opens == 3)
            throw Exception("LAME Error: 3");
        return std::make_unique<FakeStream>(2);
    };
    EXPECT_THROW(EncodeParallel(layout, 4, refusesThird, pcm), Exception);
    const TMp3StreamFactory outOfMemory = []() -> std::unique_ptr<TMp3StretchStream> {
        throw std::bad_alloc();
    };
    EXPECT_THROW(EncodeParallel(layout, 4, outOfMemory, pcm), std::bad_alloc);
    EXPECT_EQ(openFakeStreams, 0);
}

// A stream that writes bytes that are not frames cannot be joined.
class GarbageStream : public FakeStream {
  public:
    GarbageStream() : FakeStream(2) {}
    void Flush(std::vector<std::uint8_t>& out) override {
        FakeStream::Flush(out);
        out.push_back(0);
    }
};

TEST(ParallelMp3EncoderFailures, OutputThatIsNotFramesIsAnError) {
    const auto layout = TestLayout(kFakeFrameSamples, 2);
    const Samples16 pcm = MusicLikeSamples16(2, 44100, 50 * kFakeFrameSamples);
    const TMp3StreamFactory garbage = [] { return std::make_unique<GarbageStream>(); };
    EXPECT_THROW(EncodeParallel(layout, 2, garbage, pcm), Exception);
}

TEST(ParallelMp3EncoderFailures, DestroyedMidRunStopsEveryWorker) {
    const auto layout = TestLayout(kFakeFrameSamples, 2);
    const Samples16 pcm = MusicLikeSamples16(2, 44100, 200 * kFakeFrameSamples);
    {
        TParallelMp3Encoder encoder(layout, 8, FakeFactory(2), [](auto) {});
        encoder.Write(std::span(pcm).subspan(0, pcm.size() / 2));
    }
    EXPECT_EQ(openFakeStreams, 0);
}

// ---------------------------------------------------------------------------
// The real encoder: quality and exactness against the single stream.

struct SignalCase {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint32_t kbps;
    bool clicksAtJoins;
};

class ParallelMp3EncoderLame : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ParallelMp3EncoderLame, MatchesTheSingleStream) {
    const SignalCase& c = GetParam();
    const auto factory = LameFactory(c.rate, c.channels, c.kbps);
    const std::uint32_t frameSamples = factory()->ChunkSamples() / c.channels;
    const auto layout = TestLayout(frameSamples, c.channels);
    const std::uint32_t stretchSamples = layout.StretchFrames * frameSamples;
    const std::uint32_t length = 12 * stretchSamples + 777;
    std::vector<std::uint32_t> clicks;
    if (c.clicksAtJoins) {
        for (std::uint32_t join = stretchSamples; join < length; join += stretchSamples)
            clicks.push_back(join);
    }
    const Samples16 source = MusicLikeSamples16(c.channels, c.rate, length, clicks);

    const Bytes single = EncodeSingleStream(factory, source);
    const Bytes parallel = EncodeParallel(layout, 4, factory, source);
    const auto singleFrames = FramesOf(single);
    const auto parallelFrames = FramesOf(parallel);
    ASSERT_EQ(parallelFrames.size(), singleFrames.size());
    ASSERT_GT(singleFrames.size(), layout.StretchFrames);
    // The first stretch is the single stream's, byte for byte.
    const std::size_t firstStretchEnd = singleFrames[layout.StretchFrames].Offset;
    ASSERT_GE(parallel.size(), firstStretchEnd);
    EXPECT_TRUE(std::equal(single.begin(),
                           single.begin() + static_cast<std::ptrdiff_t>(firstStretchEnd),
                           parallel.begin()));
    for (const auto& frame : parallelFrames) EXPECT_EQ(frame.Header.SampleRate, c.rate);

    TempDir folder;
    const DecodedMp3 singleDecoded = DecodeWithMpg123(folder, single);
    const DecodedMp3 parallelDecoded = DecodeWithMpg123(folder, parallel);
    ASSERT_TRUE(singleDecoded.clean) << singleDecoded.diagnostics.substr(0, 2000);
    ASSERT_TRUE(parallelDecoded.clean) << parallelDecoded.diagnostics;
    ASSERT_EQ(parallelDecoded.samples.size(), singleDecoded.samples.size());
    ASSERT_EQ(singleDecoded.samples.size(), singleFrames.size() * frameSamples * c.channels);

    const std::size_t delay =
        FindDecoderDelay(source, singleDecoded.samples, c.channels, 2 * frameSamples);
    const std::size_t decodedFrames = singleDecoded.samples.size() / c.channels;
    const double singleSnr =
        SnrDb(source, singleDecoded.samples, c.channels, delay, 0, decodedFrames);
    const double parallelSnr =
        SnrDb(source, parallelDecoded.samples, c.channels, delay, 0, decodedFrames);
    EXPECT_GT(singleSnr, 3.0);
    EXPECT_NEAR(parallelSnr, singleSnr, 0.1);
    // Frame by frame, over the frames that carry source audio.
    double worstDelta = 0;
    for (std::size_t frame = 0; (frame + 1) * frameSamples <= delay + length; ++frame) {
        const std::size_t first = frame * frameSamples, last = first + frameSamples;
        if (last <= delay)
            continue;
        const double s = SnrDb(source, singleDecoded.samples, c.channels, delay, first, last);
        const double p = SnrDb(source, parallelDecoded.samples, c.channels, delay, first, last);
        EXPECT_GE(p, s - 3.0) << "frame " << frame;
        worstDelta = std::min(worstDelta, p - s);
    }
    std::printf("%s: SNR single %.3f dB, parallel %.3f dB, worst frame %.2f dB, %zu frames\n",
                c.name, singleSnr, parallelSnr, worstDelta, singleFrames.size());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ParallelMp3EncoderLame,
    ::testing::Values(
        SignalCase{.name = "Stereo44100",
                   .rate = 44100,
                   .channels = 2,
                   .kbps = 128,
                   .clicksAtJoins = false},
        SignalCase{
            .name = "Mono44100", .rate = 44100, .channels = 1, .kbps = 128, .clicksAtJoins = false},
        SignalCase{.name = "Mono44100At64",
                   .rate = 44100,
                   .channels = 1,
                   .kbps = 64,
                   .clicksAtJoins = false},
        SignalCase{.name = "Stereo48000",
                   .rate = 48000,
                   .channels = 2,
                   .kbps = 128,
                   .clicksAtJoins = false},
        SignalCase{.name = "Stereo22050",
                   .rate = 22050,
                   .channels = 2,
                   .kbps = 128,
                   .clicksAtJoins = false},
        SignalCase{
            .name = "Mono22050", .rate = 22050, .channels = 1, .kbps = 128, .clicksAtJoins = false},
        SignalCase{.name = "ClicksAtJoins44100",
                   .rate = 44100,
                   .channels = 2,
                   .kbps = 128,
                   .clicksAtJoins = true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParallelMp3EncoderLameDeterminism, SameBytesForAnyWorkerCount) {
    const auto factory = LameFactory(44100, 2, 128);
    const auto layout = TestLayout(1152, 2);
    const Samples16 pcm = MusicLikeSamples16(2, 44100, 10 * 16 * 1152 + 5000);
    const Bytes reference = EncodeParallel(layout, 2, factory, pcm);
    for (const std::uint32_t workers : {2u, 3u, 8u}) {
        EXPECT_EQ(EncodeParallel(layout, workers, factory, pcm), reference) << workers;
        // Streams opened in batches in the shared library, and streams in
        // library copies of their own, are fresh streams all the same.
        const auto batched = LameStretchStreams(CbrConfig(44100, 2, 128), workers, false);
        EXPECT_EQ(EncodeParallel(layout, workers, batched, pcm), reference) << workers;
        const auto copies = LameStretchStreams(CbrConfig(44100, 2, 128), workers, true);
        EXPECT_EQ(EncodeParallel(layout, workers, copies, pcm), reference) << workers;
    }
}

// Stretches that shrink towards the end of a told length: the same bytes for
// any worker count, the first stretch the single stream's, every frame there.
TEST(ParallelMp3EncoderLameDeterminism, KnownLengthSameBytesForAnyWorkerCount) {
    const auto factory = LameFactory(44100, 2, 128);
    auto layout = TestLayout(1152, 2);
    layout.ShortestStretchFrames = 5;
    layout.ShareDivisor = 12;
    const Samples16 pcm = MusicLikeSamples16(2, 44100, 120 * 1152 + 5000);
    layout.TotalFrames = (pcm.size() / 2 + 1151) / 1152;
    const std::uint32_t firstStretch = layout.StretchFramesAt(0, layout.TotalFrames);
    ASSERT_LT(firstStretch, layout.StretchFrames);
    const Bytes reference = EncodeParallel(layout, 2, factory, pcm);
    for (const std::uint32_t workers : {3u, 8u})
        EXPECT_EQ(EncodeParallel(layout, workers, factory, pcm), reference) << workers;
    const Bytes single = EncodeSingleStream(factory, pcm);
    const auto singleFrames = FramesOf(single);
    ASSERT_EQ(FramesOf(reference).size(), singleFrames.size());
    const std::size_t firstEnd = singleFrames[firstStretch].Offset;
    EXPECT_TRUE(std::equal(single.begin(), single.begin() + static_cast<std::ptrdiff_t>(firstEnd),
                           reference.begin()));
    EXPECT_FALSE(std::equal(single.begin(), single.end(), reference.begin()));
}

// Library copies: held ones are distinct, released ones come back, their
// streams write the library's own bytes, and an opening in a copy does not
// wait for the encoder calls of the shared library.
TEST(ParallelMp3EncoderLibraryCopies, HeldCopiesAreDistinctAndComeBack) {
    LoadLameLibrary();
    const TBELibraryCopy first = beAcquireLibraryCopy();
    if (first == 0)
        GTEST_SKIP() << "this platform loads no library copies";
    const TBELibraryCopy second = beAcquireLibraryCopy();
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    beReleaseLibraryCopy(first);
    const TBELibraryCopy again = beAcquireLibraryCopy();
    EXPECT_EQ(again, first);
    beReleaseLibraryCopy(again);
    beReleaseLibraryCopy(second);
    beReleaseLibraryCopy(0);  // nothing
}

TEST(ParallelMp3EncoderLibraryCopies, StreamsOfACopyWriteTheLibrarysBytes) {
    LoadLameLibrary();
    const Samples16 pcm = MusicLikeSamples16(2, 44100, 30 * 1152 + 99);
    const Bytes shared =
        EncodeSingleStream(LameStretchStreams(CbrConfig(44100, 2, 128), 1, false), pcm);
    const Bytes copied =
        EncodeSingleStream(LameStretchStreams(CbrConfig(44100, 2, 128), 1, true), pcm);
    EXPECT_EQ(copied, shared);
}

TEST(ParallelMp3EncoderLibraryCopies, OpeningInACopyDoesNotWaitForTheLibrary) {
    LoadLameLibrary();
    const TBELibraryCopy copy = beAcquireLibraryCopy();
    if (copy == 0)
        GTEST_SKIP() << "this platform loads no library copies";
    const TBEConfig config = CbrConfig(44100, 2, 128);
    std::future<TBEErr> opened;
    bool openedWhileEncoding = false;
    {
        const TBEStreamCall encoding(0);  // a stream of the shared library is encoding
        opened = std::async(std::launch::async, [&config, copy] {
            std::uint32_t samples = 0, maxBytes = 0;
            THBEStream stream = 0;
            const TBEErr code = beInitStreamIn(copy, config, samples, maxBytes, stream);
            if (code == BE_ERR_SUCCESSFUL)
                beCloseStream(stream);
            return code;
        });
        openedWhileEncoding =
            opened.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }
    EXPECT_TRUE(openedWhileEncoding);
    EXPECT_EQ(opened.get(), BE_ERR_SUCCESSFUL);
    beReleaseLibraryCopy(copy);
}

TEST(ParallelMp3EncoderLameDeterminism, LinuxOnlyRefusedStreamsRaiseTheEncoderError) {
    LoadLameLibrary();
    TBEConfig refused = CbrConfig(44100, 2, 128);
    refused.Config = 1;  // an unknown kind of configuration
    const Samples16 pcm = MusicLikeSamples16(2, 44100, 40 * 1152);
    for (const std::uint32_t openAtOnce : {1u, 4u}) {
        try {
            EncodeParallel(TestLayout(1152, 2), 4, LameStretchStreams(refused, openAtOnce), pcm);
            ADD_FAILURE() << "no error";
        } catch (const EAuException& error) {
            EXPECT_STREQ(error.what(), "LAME Error: 1");
        }
    }
}

TEST(ParallelMp3EncoderLameDeterminism, ShortInputsGiveTheSingleStreamBytes) {
    const auto factory = LameFactory(44100, 2, 128);
    const auto layout = TestLayout(1152, 2);
    const Samples16 pcm = MusicLikeSamples16(2, 44100, 16 * 1152 + 2 * 1152);
    // Empty, less than a frame, less than a stretch, a stretch with all but
    // the last sample frame of its post-roll.
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{200}, std::size_t{2304 * 5 + 6}, pcm.size() - 2}) {
        const Samples16 input(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(EncodeParallel(layout, 3, factory, input), EncodeSingleStream(factory, input))
            << length;
    }
}

}  // namespace

namespace {

TEST(ParallelMp3EncoderProbe, LearnsTheFrameLayoutOrRefusesResampling) {
    struct Case {
        std::uint32_t rate, channels, kbps;
        std::optional<std::uint32_t> frameSamples;  // nothing: the stream resamples
    };
    for (const Case c :
         {Case{44100, 2, 128, 1152}, Case{48000, 1, 64, 1152}, Case{22050, 1, 64, 576},
          Case{44100, 2, 32, std::nullopt}, Case{96000, 2, 128, std::nullopt}}) {
        const auto layout =
            ProbeStretchLayout(LameFactory(c.rate, c.channels, c.kbps), c.rate, c.channels);
        ASSERT_EQ(layout.has_value(), c.frameSamples.has_value()) << c.rate << " " << c.kbps;
        if (!layout)
            continue;
        EXPECT_EQ(layout->FrameSamples, *c.frameSamples);
        EXPECT_EQ(layout->Channels, c.channels);
        EXPECT_EQ(layout->StretchFrames, StretchFramesForRate(c.rate, *c.frameSamples));
    }
    EXPECT_EQ(StretchFramesForRate(44100, 1152), 383u);
    EXPECT_EQ(StretchFramesForRate(22050, 576), 383u);
    EXPECT_EQ(StretchFramesForRate(8000, 576), 139u);
}

TEST(ParallelMp3EncoderProbe, RefusesStreamsThatWriteMoreThanFrames) {
    const TMp3StreamFactory garbage = [] { return std::make_unique<GarbageStream>(); };
    EXPECT_FALSE(ProbeStretchLayout(garbage, 44100, 2));
    // The fake writes stereo 44.1 kHz headers: a mono or 48 kHz input does not match.
    EXPECT_TRUE(ProbeStretchLayout(FakeFactory(2), 44100, 2));
    EXPECT_FALSE(ProbeStretchLayout(FakeFactory(1), 44100, 1));
    EXPECT_FALSE(ProbeStretchLayout(FakeFactory(2), 48000, 2));
}

}  // namespace
