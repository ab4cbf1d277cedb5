// The thread that gives samples to a consumer of its own (the loudness meter).
#include "audio/mp3/SampleConsumerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/mp3/LoudnessMeter.h"
#include "runtime/Exception.h"

namespace {

// Music-like stereo samples: two tones whose level moves, so that the
// loudness gates have something to decide.
std::vector<std::int16_t> MovingTones(std::size_t frames) {
    std::vector<std::int16_t> samples(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 44100;
        const double level = 8000 * (1.2 + std::sin(2 * 3.14159265 * 0.3 * t));
        samples[2 * i] = static_cast<std::int16_t>(level * std::sin(2 * 3.14159265 * 440 * t));
        samples[2 * i + 1] = static_cast<std::int16_t>(level * std::sin(2 * 3.14159265 * 587 * t));
    }
    return samples;
}

// Piece sizes of every kind: single samples, an odd frame, the encoder's
// chunk, a piece larger than a batch, an empty one.
constexpr std::size_t kPieceSizes[] = {
    1, 7, 2304, 0, TSampleConsumerThread::kBatchSamples + 3, 4608, 2304, 2304, 1151};

template <typename Visit>
void ForEachPiece(const std::vector<std::int16_t>& samples, Visit visit) {
    std::size_t start = 0;
    for (std::size_t n = 0; start < samples.size(); ++n) {
        const std::size_t size =
            std::min(kPieceSizes[n % std::size(kPieceSizes)], samples.size() - start);
        visit(std::span(samples).subspan(start, size));
        start += size;
    }
}

TEST(SampleConsumerThread, GivesEveryPieceInOrderAsItWasGiven) {
    const std::vector<std::int16_t> samples = MovingTones(44100 * 5);
    std::vector<std::vector<std::int16_t>> given;
    std::vector<std::vector<std::int16_t>> consumed;
    TSampleConsumerThread thread([&consumed](std::span<const std::int16_t> piece) {
        consumed.emplace_back(piece.begin(), piece.end());
    });
    ForEachPiece(samples, [&](std::span<const std::int16_t> piece) {
        given.emplace_back(piece.begin(), piece.end());
        thread.Add(piece);
    });
    thread.Finish();
    EXPECT_EQ(consumed, given);
}

// The meter on the thread sees the calls it would see on the caller's: its
// loudness and peak are the same bit for bit.
TEST(SampleConsumerThread, MeterGivesTheSameValueAsOnTheCallersThread) {
    const std::vector<std::int16_t> samples = MovingTones(44100 * 20);
    TLoudnessMeter here(2, 44100);
    TLoudnessMeter there(2, 44100);
    {
        TSampleConsumerThread thread(
            [&there](std::span<const std::int16_t> piece) { there.Add(piece); });
        ForEachPiece(samples, [&](std::span<const std::int16_t> piece) {
            here.Add(piece);
            thread.Add(piece);
        });
        thread.Finish();
    }
    ASSERT_TRUE(here.IntegratedLoudness().has_value());
    EXPECT_EQ(there.IntegratedLoudness(), here.IntegratedLoudness());
    EXPECT_EQ(there.SamplePeak(), here.SamplePeak());
}

// What the consumer raises reaches the caller, by a later Add or by Finish.
TEST(SampleConsumerThread, ErrorOfTheConsumerIsRaisedInTheCaller) {
    const std::vector<std::int16_t> samples = MovingTones(44100 * 10);
    int pieces = 0;
    TSampleConsumerThread thread([&pieces](std::span<const std::int16_t>) {
        if (++pieces == 3)
            throw Exception("The loudness meter ran out of memory");
    });
    try {
        ForEachPiece(samples, [&](std::span<const std::int16_t> piece) { thread.Add(piece); });
        thread.Finish();
        ADD_FAILURE() << "no error raised";
    } catch (const Exception& error) {
        EXPECT_EQ(std::string(error.what()), "The loudness meter ran out of memory");
    }
    EXPECT_EQ(pieces, 3);
}

// While the consumer is held, the caller waits once every batch is full:
// the memory stays bounded. An object that goes without Finish ends its
// thread and drops the rest.
TEST(SampleConsumerThread, CallerWaitsWhileEveryBatchIsFull) {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<std::size_t> added{0};
    constexpr std::size_t kPiece = 1000;
    const std::vector<std::int16_t> piece(kPiece, 1);
    // The pieces that every batch holds at most, and three times as many to add.
    constexpr std::size_t kBound =
        TSampleConsumerThread::kBatches * (TSampleConsumerThread::kBatchSamples / kPiece + 1);
    constexpr std::size_t kPieces = 3 * kBound;
    {
        TSampleConsumerThread thread([&](std::span<const std::int16_t>) {
            std::unique_lock lock(mutex);
            released.wait(lock, [&open] { return open; });
        });
        std::thread caller([&] {
            for (std::size_t i = 0; i < kPieces; ++i) {
                thread.Add(piece);
                ++added;
            }
        });
        // However long the caller runs, it cannot pass the batches.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_LE(added.load(), kBound);
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
        caller.join();
        EXPECT_EQ(added.load(), kPieces);
    }
}

}  // namespace
