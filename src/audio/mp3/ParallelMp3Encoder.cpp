#include "audio/mp3/ParallelMp3Encoder.h"

#include <algorithm>
#include <utility>

#include "audio/mp3/Mp3Frames.h"
#include "platform/Exception.h"

namespace {

constexpr std::uint32_t kStretchSeconds = 10;
constexpr std::uint32_t kMinStretchFrames = 16;

// The encoder wrote something other than a plain run of frames, or fewer
// frames than its input must give; the stretch cannot be joined exactly.
[[noreturn]] void RaiseJoinError() {
    throw Exception("MP3 frames could not be joined");
}

}  // namespace

std::uint32_t StretchFramesForRate(std::uint32_t sampleRate, std::uint32_t frameSamples) {
    if (frameSamples == 0)
        return kMinStretchFrames;
    const std::uint64_t samples = std::uint64_t{sampleRate} * kStretchSeconds;
    const std::uint64_t frames = (samples + frameSamples / 2) / frameSamples;
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(frames, kMinStretchFrames, 1u << 16));
}

TParallelMp3Encoder::TParallelMp3Encoder(const TMp3StretchLayout& layout, std::uint32_t workerCount,
                                         TMp3StreamFactory factory, TSink sink)
    : layout_(layout),
      workerCount_(std::max<std::uint32_t>(workerCount, 1)),
      maxInFlight_(std::size_t{2} * workerCount_),
      factory_(std::move(factory)),
      sink_(std::move(sink)) {
    if (layout_.FrameSamples == 0 || (layout_.Channels != 1 && layout_.Channels != 2) ||
        layout_.StretchFrames <= layout_.PreRollFrames + layout_.PostRollFrames)
        throw Exception("Invalid stretch layout");
    pending_.reserve(StretchBytes(0));
}

TParallelMp3Encoder::~TParallelMp3Encoder() {
    StopWorkers();
}

std::size_t TParallelMp3Encoder::StretchBytes(std::uint64_t index) const {
    const std::size_t frames =
        std::size_t{PreRollOf(index)} + layout_.StretchFrames + layout_.PostRollFrames;
    return frames * layout_.FrameBytes();
}

std::uint32_t TParallelMp3Encoder::PreRollOf(std::uint64_t index) const {
    return index == 0 ? 0 : layout_.PreRollFrames;
}

void TParallelMp3Encoder::Write(std::span<const std::uint8_t> pcm) {
    if (finished_)
        throw Exception("The encoder is finished");
    while (!pcm.empty()) {
        // pending_ never grows past one stretch, so it never reallocates.
        const std::size_t need = StretchBytes(nextIndex_);
        const std::size_t take = std::min(pcm.size(), need - pending_.size());
        pending_.insert(pending_.end(), pcm.begin(),
                        pcm.begin() + static_cast<std::ptrdiff_t>(take));
        pcm = pcm.subspan(take);
        if (pending_.size() == need)
            DispatchFullStretch();
    }
    DeliverResults(nextToWrite_);
}

void TParallelMp3Encoder::DispatchFullStretch() {
    const std::uint32_t preRoll = PreRollOf(nextIndex_);
    // The next stretch starts where this one ends; its pre-roll and this
    // stretch's post-roll are the same audio, kept for both.
    const std::size_t nextStart =
        (std::size_t{preRoll} + layout_.StretchFrames - layout_.PreRollFrames) *
        layout_.FrameBytes();
    std::vector<std::uint8_t> rest;
    rest.reserve(StretchBytes(nextIndex_ + 1));
    rest.assign(pending_.begin() + static_cast<std::ptrdiff_t>(nextStart), pending_.end());
    TStretchJob job{nextIndex_, std::move(pending_), preRoll, false};
    pending_ = std::move(rest);
    Dispatch(std::move(job));
}

void TParallelMp3Encoder::Finish() {
    if (finished_)
        return;
    const std::size_t sampleFrameBytes = std::size_t{layout_.Channels} * 2;
    pending_.resize(pending_.size() - pending_.size() % sampleFrameBytes);
    TStretchJob job{nextIndex_, std::move(pending_), PreRollOf(nextIndex_), true};
    pending_ = {};
    Dispatch(std::move(job));
    DeliverResults(nextIndex_);
    StopWorkers();
    finished_ = true;
}

void TParallelMp3Encoder::Dispatch(TStretchJob job) {
    while (nextIndex_ - nextToWrite_ >= maxInFlight_) DeliverResults(nextToWrite_ + 1);
    {
        std::lock_guard lock(mutex_);
        results_.try_emplace(job.Index);
        jobs_.push_back(std::move(job));
    }
    ++nextIndex_;
    jobReady_.notify_one();
    if (workers_.size() < workerCount_)
        workers_.emplace_back([this] { WorkerLoop(); });
}

void TParallelMp3Encoder::DeliverResults(std::uint64_t waitUntil) {
    for (;;) {
        TStretchResult result;
        {
            std::unique_lock lock(mutex_);
            const auto ready = [this] {
                const auto slot = results_.find(nextToWrite_);
                return slot != results_.end() && slot->second.Done;
            };
            if (nextToWrite_ < waitUntil) {
                resultReady_.wait(lock, ready);
            } else if (!ready()) {
                return;
            }
            result = std::move(results_.extract(nextToWrite_).mapped());
        }
        if (result.Error) {
            // Every worker stops before the caller learns of the failure, and
            // nothing after the failed stretch is written.
            finished_ = true;
            StopWorkers();
            std::rethrow_exception(result.Error);
        }
        ++nextToWrite_;
        if (!result.Mp3.empty())
            sink_(result.Mp3);
    }
}

void TParallelMp3Encoder::StopWorkers() noexcept {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        jobs_.clear();
    }
    jobReady_.notify_all();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
}

bool TParallelMp3Encoder::StopRequested() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

void TParallelMp3Encoder::WorkerLoop() {
    for (;;) {
        TStretchJob job;
        {
            std::unique_lock lock(mutex_);
            jobReady_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        TStretchResult result = EncodeStretch(job);
        job.Pcm = {};
        {
            std::lock_guard lock(mutex_);
            // The slot was made when the job was handed out, so nothing is
            // allocated here; it is gone only when the caller stopped the run.
            const auto slot = results_.find(job.Index);
            if (slot != results_.end()) {
                slot->second = std::move(result);
                slot->second.Done = true;
            }
        }
        resultReady_.notify_all();
    }
}

TParallelMp3Encoder::TStretchResult TParallelMp3Encoder::EncodeStretch(
    const TStretchJob& job) const {
    TStretchResult result;
    try {
        const std::unique_ptr<TMp3StretchStream> stream = factory_();
        const std::size_t chunkFrames = stream->ChunkSamples() / layout_.Channels;
        if (chunkFrames == 0)
            throw Exception("Invalid encoder chunk size");
        const std::size_t chunkBytes = chunkFrames * layout_.Channels * 2;
        const std::span<const std::uint8_t> pcm(job.Pcm);
        std::vector<std::uint8_t> mp3;
        for (std::size_t offset = 0; offset < pcm.size(); offset += chunkBytes) {
            if (StopRequested())
                return result;
            stream->Encode(pcm.subspan(offset, std::min(chunkBytes, pcm.size() - offset)), mp3);
        }
        stream->Flush(mp3);
        result.Mp3 = KeepStretchFrames(mp3, job);
    } catch (...) {
        result.Error = std::current_exception();
    }
    return result;
}

std::vector<std::uint8_t> TParallelMp3Encoder::KeepStretchFrames(
    const std::vector<std::uint8_t>& mp3, const TStretchJob& job) const {
    const auto frames = SplitMp3Frames(mp3);
    if (!frames || frames->size() < job.SkipFrames)
        RaiseJoinError();
    std::size_t end = mp3.size();
    if (!job.Last) {
        const std::size_t keepEnd = std::size_t{job.SkipFrames} + layout_.StretchFrames;
        // The post-roll always gives frames past the stretch; without them the
        // stretch's own last frame might be missing.
        if (frames->size() <= keepEnd)
            RaiseJoinError();
        end = (*frames)[keepEnd].Offset;
    }
    const std::size_t begin =
        job.SkipFrames < frames->size() ? (*frames)[job.SkipFrames].Offset : end;
    return {mp3.begin() + static_cast<std::ptrdiff_t>(begin),
            mp3.begin() + static_cast<std::ptrdiff_t>(end)};
}
