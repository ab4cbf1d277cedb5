// Samples handed to a thread of their own, which gives them to a consumer in
// the order they came, each piece as it was given. A measurement of the
// whole stream (the loudness) runs there, beside the reading and encoding
// of the run's own thread, and sees exactly the calls it would have seen
// there: its result is the same bit for bit.
//
// The pieces are copied into a few batches of fixed size: when all of them
// wait for the consumer, Add waits too, so the memory stays bounded however
// fast the samples come. An exception of the consumer ends the consumption
// and is raised again in the run's thread, by the next Add or by Finish.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "runtime/Threads.h"

class TSampleConsumerThread final : private TThread {
  public:
    using TConsumer = std::function<void(std::span<const std::int16_t>)>;

    // Starts the thread. The consumer is called on it only, never at once
    // with itself; what it uses must outlive this object or its Finish.
    explicit TSampleConsumerThread(TConsumer consumer);
    // Ends the thread, dropping what was not consumed yet.
    ~TSampleConsumerThread() override;
    TSampleConsumerThread(const TSampleConsumerThread&) = delete;
    TSampleConsumerThread& operator=(const TSampleConsumerThread&) = delete;

    // Copies the piece for the consumer; waits while every batch is full.
    // Raises again what the consumer raised.
    void Add(std::span<const std::int16_t> samples);
    // Waits until the consumer has had everything and ends the thread; from
    // then on what the consumer filled may be read. Raises again what the
    // consumer raised.
    void Finish();

    // Samples a batch gathers before it goes to the consumer, and batches.
    static constexpr std::size_t kBatchSamples = std::size_t{1} << 16;
    static constexpr std::size_t kBatches = 32;

  private:
    // Pieces side by side and where each ends.
    struct TBatch {
        std::vector<std::int16_t> Samples;
        std::vector<std::size_t> PieceEnds;
    };

    void Execute() override;
    void TerminatedSet() override;
    void Consume(const TBatch& batch) const;
    // Hands the batch being filled to the thread and waits for a free one.
    void HandOver();
    void RaiseConsumerError();
    void End();

    const TConsumer consumer_;
    std::array<TBatch, kBatches> batches_;
    // Filled by the run's thread alone while it is not handed over.
    std::size_t filling_ = 0;
    // Read by the thread alone while handed over.
    std::size_t consuming_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_: the batches handed over and not consumed yet (the ones
    // that precede filling_), and what the consumer raised.
    std::size_t handedOver_ = 0;
    std::exception_ptr error_;
};
