/*
 * Two threads share a ring of batches. The run's thread fills the batch at filling_ without a
 * lock, HandOver counts it in handedOver_, and Execute consumes the one at consuming_ and counts
 * it out again. Each batch thus belongs to one side at a time, and the mutex guards only the count
 * and the error. The waits of both sides use changed_, each with its own test.
 */
#include "audio/mp3/SampleConsumerThread.h"

#include <utility>

TSampleConsumerThread::TSampleConsumerThread(TConsumer consumer) : consumer_(std::move(consumer)) {
    for (TBatch& batch : batches_) batch.Samples.reserve(kBatchSamples);
    Start();
}

TSampleConsumerThread::~TSampleConsumerThread() {
    End();
}

void TSampleConsumerThread::End() {
    if (!Started())
        return;
    Terminate();
    // Waited for without running the calls that other threads queue for the
    // main thread: one of them could destroy what this object belongs to.
    WaitUntilWoken([this] { return Finished(); });
    WaitFor();
}

void TSampleConsumerThread::TerminatedSet() {
    // Under the lock, so that the thread cannot miss the wake between its
    // test and its wait.
    const std::lock_guard lock(mutex_);
    changed_.notify_all();
}

void TSampleConsumerThread::RaiseConsumerError() {
    if (error_)
        std::rethrow_exception(error_);
}

void TSampleConsumerThread::Add(std::span<const std::int16_t> samples) {
    {
        const std::lock_guard lock(mutex_);
        RaiseConsumerError();
    }
    TBatch& batch = batches_[filling_];
    // A piece is kept whole, so a batch may pass kBatchSamples: 65,000 samples and a piece of
    // 2,000 make 67,000, handed over at once.
    batch.Samples.insert(batch.Samples.end(), samples.begin(), samples.end());
    batch.PieceEnds.push_back(batch.Samples.size());
    if (batch.Samples.size() >= kBatchSamples)
        HandOver();
}

void TSampleConsumerThread::HandOver() {
    std::unique_lock lock(mutex_);
    ++handedOver_;
    changed_.notify_all();
    // At 32 batches handed over, the next one in the ring is still the consumer's. The error is
    // tested too, since the thread has then ended and the count would stay up.
    changed_.wait(lock, [this] { return handedOver_ < kBatches || error_; });
    RaiseConsumerError();
    filling_ = (filling_ + 1) % kBatches;
}

void TSampleConsumerThread::Finish() {
    // Tested by pieces, not samples, so that empty pieces reach the consumer too.
    if (!batches_[filling_].PieceEnds.empty())
        HandOver();
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return handedOver_ == 0 || error_; });
        RaiseConsumerError();
    }
    End();
}

void TSampleConsumerThread::Consume(const TBatch& batch) const {
    const std::span<const std::int16_t> samples(batch.Samples);
    std::size_t start = 0;
    for (const std::size_t end : batch.PieceEnds) {
        consumer_(samples.subspan(start, end - start));
        start = end;
    }
}

void TSampleConsumerThread::Execute() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return handedOver_ > 0 || Terminated(); });
            if (Terminated())
                return;
        }
        TBatch& batch = batches_[consuming_];
        try {
            Consume(batch);
        } catch (...) {
            const std::lock_guard lock(mutex_);
            error_ = std::current_exception();
            changed_.notify_all();
            return;
        }
        // Emptied here, keeping its memory for the next round.
        batch.Samples.clear();
        batch.PieceEnds.clear();
        consuming_ = (consuming_ + 1) % kBatches;
        // Counted out only after the clearing: from here on the other thread may fill this batch.
        const std::lock_guard lock(mutex_);
        --handedOver_;
        changed_.notify_all();
    }
}
