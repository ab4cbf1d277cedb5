#include "audio/mp3/ParallelMp3Encoder.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "audio/AuClasses.h"
#include "audio/mp3/EncodeTrace.h"
#include "audio/mp3/Mp3Frames.h"
#include "runtime/Exception.h"

namespace {

constexpr std::uint32_t kStretchSeconds = 10;
constexpr std::uint32_t kMinStretchFrames = 16;
// How a told length is cut. Each stretch costs an opening (about two frames
// of encoding) and the pre- and post-roll frames whatever its length, so the
// stretches are long in the middle; they start short and grow, so that the
// reading reaches every worker's first stretch within a few milliseconds; and
// they end short, so that the workers run out of stretches nearly together.
// Measured on 15 cores against stretches of 1/12 of the rest, 32 frames at
// least, without the growth: the idle core time while the stretches ran fell
// from 353 to 86 core-ms on a 60 s song and from 247 to 106 on a 200 s song,
// for about 1 per cent more encoding.
constexpr std::uint32_t kShortestStretchFrames = 12;
constexpr std::uint32_t kRampFirstFrames = 32;
constexpr std::uint32_t kShareDivisor = 10;
// Four granules of the audio before a stretch settle the filter bank and the
// psychoacoustic model of its fresh stream: the frames after a join were as
// close to the single stream's as with twice as many (two frames of MPEG-1,
// four of MPEG-2 and 2.5, whose frames hold one granule).
constexpr std::uint32_t kPreRollSamples = 2304;

std::uint32_t PreRollFramesFor(std::uint32_t frameSamples) {
    if (frameSamples == 0)
        return 1;
    return std::max<std::uint32_t>((kPreRollSamples + frameSamples - 1) / frameSamples, 1);
}
// A stream that starts afresh fills its bit reservoir in the pre-roll, and
// the first frame kept may borrow what the stream before the join cannot
// leave free; such a stretch is encoded again without the reservoir (the
// refit). Four frames, twice the plain frames' pre-roll, let the fresh
// stream's reservoir come close to the continuing stream's: measured over
// seven signals at -V0 to -V5, no stretch needed the refit with four frames
// nor with eight, and four encode about 2 per cent less.
constexpr std::uint32_t kRepackedPreRollFrames = 4;
// Frames the repacker holds before it lays out the first of them: enough for
// the reservoir a run of large frames needs to reach back to smaller ones.
constexpr std::size_t kRepackLookAheadFrames = 32;

// The encoder wrote something other than a plain run of frames, or fewer
// frames than its input must give; the stretch cannot be joined exactly.
[[noreturn]] void RaiseJoinError() {
    throw Exception("MP3 frames could not be joined");
}

[[noreturn]] void RaiseLameError(TBEErr code) {
    throw EAuException("LAME Error: " + std::to_string(code));
}

class TLameStretchStream : public TMp3StretchStream {
  public:
    // Opens the stream in the library copy, which it holds until it is
    // closed. The buffers come later, so that nothing here can fail with the
    // stream open.
    // A stream given a slot clears it when it is closed (or fails to open).
    TLameStretchStream(const TBEConfig& config, TBELibraryCopy copy,
                       std::shared_ptr<std::atomic<bool>> slot = nullptr)
        : copy_(copy), slot_(std::move(slot)) {
        const TBEErr code = beInitStreamIn(copy_, config, chunkSamples_, maxBytes_, stream_);
        if (code != BE_ERR_SUCCESSFUL) {
            Release();
            RaiseLameError(code);
        }
    }
    ~TLameStretchStream() override {
        beCloseStream(stream_);
        Release();
    }
    TLameStretchStream(const TLameStretchStream&) = delete;
    TLameStretchStream& operator=(const TLameStretchStream&) = delete;

    std::uint32_t ChunkSamples() const override { return chunkSamples_; }

    void Encode(std::span<const std::int16_t> samples, std::vector<std::uint8_t>& out) override {
        AllocateBuffers();
        if (samples.size() > chunk_.size())
            RaiseLameError(BE_ERR_BUFFER_TOO_SMALL);
        // The encoder takes its samples through a writable span.
        std::copy(samples.begin(), samples.end(), chunk_.begin());
        std::uint32_t written = 0;
        const TBEErr code =
            beEncodeChunk(stream_, std::span(chunk_).first(samples.size()), mp3_, written);
        Append(code, written, out);
    }

    void Flush(std::vector<std::uint8_t>& out) override {
        AllocateBuffers();
        std::uint32_t written = 0;
        const TBEErr code = beDeinitStream(stream_, mp3_, written);
        Append(code, written, out);
    }

  private:
    void Release() {
        beReleaseLibraryCopy(copy_);
        if (slot_)
            slot_->store(false);
    }

    void AllocateBuffers() {
        if (mp3_.empty()) {
            chunk_.resize(chunkSamples_);
            mp3_.resize(maxBytes_);
        }
    }

    void Append(TBEErr code, std::uint32_t written, std::vector<std::uint8_t>& out) const {
        if (code != BE_ERR_SUCCESSFUL)
            RaiseLameError(code);
        if (written > mp3_.size())
            RaiseLameError(BE_ERR_BUFFER_TOO_SMALL);
        out.insert(out.end(), mp3_.begin(), mp3_.begin() + written);
    }

    const TBELibraryCopy copy_;
    const std::shared_ptr<std::atomic<bool>> slot_;
    THBEStream stream_ = 0;
    std::uint32_t chunkSamples_ = 0;
    std::uint32_t maxBytes_ = 0;
    std::vector<std::int16_t> chunk_;
    std::vector<std::uint8_t> mp3_;
};

// Beyond this many a batch saves little and holds encoder memory for
// stretches that may never come.
constexpr std::uint32_t kMostOpenAtOnce = 16;

// Fresh streams. One at a time is opened in the loaded library itself, so
// that a run that never has two streams open (a short input) loads no copy;
// every other is opened in a library copy of its own when one can be had:
// the opening then stops no other encoder. Otherwise they share the
// library and are opened several at a time: every opening there stops all
// encoding (TBEOpeningBatch), and on a busy machine stopping and waking the
// workers costs more than the opening itself. Unused streams are all alike,
// so which one a stretch gets does not matter.
class TLameStreamPool {
  public:
    TLameStreamPool(const TBEConfig& config, std::uint32_t openAtOnce, bool libraryCopies)
        : config_(config),
          openAtOnce_(std::clamp<std::uint32_t>(openAtOnce, 1, kMostOpenAtOnce)),
          libraryCopies_(libraryCopies) {}

    std::unique_ptr<TMp3StretchStream> Take() {
        if (auto stream = TakeInCopy(config_))
            return stream;
        std::lock_guard lock(mutex_);
        if (ready_.empty())
            OpenBatch();
        std::unique_ptr<TMp3StretchStream> stream = std::move(ready_.back());
        ready_.pop_back();
        return stream;
    }

    // A stream with other settings, opened on its own: these are rare.
    std::unique_ptr<TMp3StretchStream> TakeWith(const TBEConfig& config) {
        if (auto stream = TakeInCopy(config))
            return stream;
        std::lock_guard lock(mutex_);
        const TBEOpeningBatch batch;
        return std::make_unique<TLameStretchStream>(config, 0);
    }

  private:
    // In the loaded library while no other stream of the pool is open there,
    // else in a copy of its own; nothing when no copy can be had.
    std::unique_ptr<TMp3StretchStream> TakeInCopy(const TBEConfig& config) {
        if (!libraryCopies_)
            return nullptr;
        if (bool taken = false; sharedSlot_->compare_exchange_strong(taken, true))
            return std::make_unique<TLameStretchStream>(config, 0, sharedSlot_);
        if (const TBELibraryCopy copy = beAcquireLibraryCopy(); copy != 0)
            return std::make_unique<TLameStretchStream>(config, copy);
        return nullptr;
    }

    void OpenBatch() {
        // Declared before the batch, so that streams opened before a failure
        // are closed after the encoders may run again.
        std::vector<std::unique_ptr<TLameStretchStream>> opened;
        opened.reserve(openAtOnce_);
        ready_.reserve(openAtOnce_);
        {
            const TBEOpeningBatch batch;
            for (std::uint32_t i = 0; i < openAtOnce_; ++i)
                opened.push_back(std::make_unique<TLameStretchStream>(config_, 0));
        }
        for (auto& stream : opened) ready_.push_back(std::move(stream));
    }

    const TBEConfig config_;
    const std::uint32_t openAtOnce_;
    const bool libraryCopies_;
    // Set while a stream of this pool is open in the loaded library itself.
    const std::shared_ptr<std::atomic<bool>> sharedSlot_ =
        std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex_;
    std::vector<std::unique_ptr<TMp3StretchStream>> ready_;
};

}  // namespace

TMp3StreamFactory LameStretchStreams(const TBEConfig& config, std::uint32_t openAtOnce,
                                     bool libraryCopies) {
    auto pool = std::make_shared<TLameStreamPool>(config, openAtOnce, libraryCopies);
    return [pool] { return pool->Take(); };
}

TLameStretchStreams LameStretchStreamsWithRefit(const TBEConfig& config, std::uint32_t openAtOnce) {
    auto pool = std::make_shared<TLameStreamPool>(config, openAtOnce, true);
    TBEConfig withoutReservoir = config;
    withoutReservoir.NoRes = 1;
    return {[pool] { return pool->Take(); },
            [pool, withoutReservoir] { return pool->TakeWith(withoutReservoir); }};
}

std::optional<TMp3StretchLayout> ProbeStretchLayout(const TMp3StreamFactory& factory,
                                                    std::uint32_t inputRate,
                                                    std::uint32_t inputChannels,
                                                    bool variableRate) {
    const std::unique_ptr<TMp3StretchStream> stream = factory();
    const std::vector<std::int16_t> silence(stream->ChunkSamples(), 0);
    std::vector<std::uint8_t> mp3;
    stream->Encode(silence, mp3);
    stream->Flush(mp3);
    const auto frames = SplitMp3Frames(mp3);
    if (!frames || frames->empty())
        return std::nullopt;
    const TMp3FrameHeader& first = frames->front().Header;
    for (const TMp3FrameSpan& frame : *frames) {
        const TMp3FrameHeader& header = frame.Header;
        const bool sameRate = variableRate || header.BitRateKbps == first.BitRateKbps;
        if (header.SampleRate != first.SampleRate || !sameRate ||
            header.SamplesPerFrame != first.SamplesPerFrame || header.Channels != first.Channels)
            return std::nullopt;
    }
    if (first.SampleRate != inputRate || first.Channels != inputChannels)
        return std::nullopt;
    TMp3StretchLayout layout =
        DefaultStretchLayout(inputRate, first.SamplesPerFrame, inputChannels);
    layout.RepackFrames = variableRate;
    if (variableRate)
        layout.PreRollFrames = kRepackedPreRollFrames;
    return layout;
}

TMp3StretchLayout DefaultStretchLayout(std::uint32_t sampleRate, std::uint32_t frameSamples,
                                       std::uint32_t channels) {
    TMp3StretchLayout layout;
    layout.FrameSamples = frameSamples;
    layout.Channels = channels;
    layout.StretchFrames = StretchFramesForRate(sampleRate, frameSamples);
    layout.ShortestStretchFrames = std::min(kShortestStretchFrames, layout.StretchFrames);
    layout.RampFirstFrames = kRampFirstFrames;
    layout.PreRollFrames = PreRollFramesFor(frameSamples);
    layout.ShareDivisor = kShareDivisor;
    return layout;
}

std::uint32_t StretchFramesForRate(std::uint32_t sampleRate, std::uint32_t frameSamples) {
    if (frameSamples == 0)
        return kMinStretchFrames;
    const std::uint64_t samples = std::uint64_t{sampleRate} * kStretchSeconds;
    const std::uint64_t frames = (samples + frameSamples / 2) / frameSamples;
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(frames, kMinStretchFrames, 1u << 16));
}

namespace {

// The most frames of stretch `index` while the stretches grow from `first`.
std::uint64_t RampFrames(std::uint32_t first, std::uint64_t index, std::uint32_t longest) {
    std::uint64_t frames = first;
    for (std::uint64_t i = 0; i < index && frames < longest; ++i)
        frames += std::max<std::uint64_t>(frames * 3 / 10, 1);
    return frames;
}

}  // namespace

std::uint32_t TMp3StretchLayout::StretchFramesAt(std::uint64_t index,
                                                 std::uint64_t framesLeft) const {
    // An input of at most one longest stretch stays one stretch: it is the
    // single stream's bytes, as it was before lengths were told.
    if (TotalFrames <= StretchFrames || framesLeft == 0 || ShareDivisor == 0)
        return StretchFrames;
    // The next stretch's pre-roll begins inside this stretch.
    const std::uint64_t shortest = std::clamp<std::uint32_t>(
        ShortestStretchFrames, std::max<std::uint32_t>(PreRollFrames, 1), StretchFrames);
    const std::uint64_t share = (framesLeft + ShareDivisor - 1) / ShareDivisor;
    std::uint64_t frames = std::clamp<std::uint64_t>(share, shortest, StretchFrames);
    if (RampFirstFrames != 0)
        frames = std::clamp<std::uint64_t>(RampFrames(RampFirstFrames, index, StretchFrames),
                                           shortest, frames);
    if (framesLeft < frames + shortest)
        return static_cast<std::uint32_t>(std::max(framesLeft, shortest));
    return static_cast<std::uint32_t>(frames);
}

TParallelMp3Encoder::TParallelMp3Encoder(const TMp3StretchLayout& layout, std::uint32_t workerCount,
                                         TMp3StreamFactory factory, TSink sink,
                                         TMp3StreamFactory refit)
    : layout_(layout),
      workerCount_(std::max<std::uint32_t>(workerCount, 1)),
      maxInFlightValues_(
          std::size_t{2} * workerCount_ *
          (std::size_t{layout.PreRollFrames} + layout.StretchFrames + layout.PostRollFrames) *
          layout.FrameValues()),
      factory_(std::move(factory)),
      sink_(std::move(sink)),
      refit_(std::move(refit)) {
    if (layout_.FrameSamples == 0 || (layout_.Channels != 1 && layout_.Channels != 2) ||
        layout_.StretchFrames <= layout_.PreRollFrames + layout_.PostRollFrames)
        throw Exception("Invalid stretch layout");
    if (layout_.RepackFrames)
        repacker_ = std::make_unique<TMp3Repacker>(
            [this](std::span<const std::uint8_t> bytes) {
                repacked_.insert(repacked_.end(), bytes.begin(), bytes.end());
            },
            kRepackLookAheadFrames, layout_.RepackWithReservoir);
    framesLeft_ = layout_.TotalFrames;
    nextFrames_ = layout_.StretchFramesAt(0, framesLeft_);
    if (layout_.TotalFrames > layout_.StretchFrames) {
        spareFramesLeft_ = layout_.TotalFrames;
        for (; spareIndex_ < 2 && spareFramesLeft_ != 0; ++spareIndex_)
            spareFramesLeft_ -= std::min<std::uint64_t>(
                spareFramesLeft_, layout_.StretchFramesAt(spareIndex_, spareFramesLeft_));
    } else {
        spareFramesLeft_ = 1;  // unbounded: the plan ends with the samples in flight
    }
}

TParallelMp3Encoder::~TParallelMp3Encoder() {
    StopWorkers();
}

std::size_t TParallelMp3Encoder::NextStretchValues() const {
    const std::size_t frames =
        std::size_t{PreRollOf(nextIndex_)} + nextFrames_ + layout_.PostRollFrames;
    return frames * layout_.FrameValues();
}

std::uint32_t TParallelMp3Encoder::PreRollOf(std::uint64_t index) const {
    return index == 0 ? 0 : layout_.PreRollFrames;
}

void TParallelMp3Encoder::Write(std::span<const std::int16_t> pcm) {
    if (finished_)
        throw Exception("The encoder is finished");
    if (!current_ && !pcm.empty())
        BeginStretch({});
    while (!pcm.empty()) {
        const std::size_t filled = current_->Filled.load(std::memory_order_relaxed);
        const std::size_t take = std::min(pcm.size(), currentValues_ - filled);
        const auto target = current_->Values.subspan(filled, take);
        std::copy(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(take), target.begin());
        pcm = pcm.subspan(take);
        current_->Filled.store(filled + take);
        // A worker that caught up with the input waits for these samples.
        if (inputWaiters_.load() != 0) {
            std::lock_guard lock(mutex_);
            inputReady_.notify_all();
        }
        if (filled + take == currentValues_) {
            // The next stretch starts where this one ends; its pre-roll and
            // this stretch's post-roll are the same audio, kept for both.
            const std::span<const std::int16_t> shared = SharedWithNext();
            BeginStretch(shared);
        }
    }
    DeliverResults(nextToWrite_);
}

std::span<const std::int16_t> TParallelMp3Encoder::SharedWithNext() const {
    const std::size_t sharedValues =
        (std::size_t{layout_.PreRollFrames} + layout_.PostRollFrames) * layout_.FrameValues();
    const std::span<const std::int16_t> values = current_->Values;
    return values.last(std::min(sharedValues, values.size()));
}

TParallelMp3Encoder::TPcmBuffer TParallelMp3Encoder::TakeBuffer(std::size_t values) {
    {
        std::lock_guard lock(mutex_);
        // The smallest that is large enough, so that the large ones stay for
        // the long stretches.
        auto spare = spareBuffers_.end();
        for (auto at = spareBuffers_.begin(); at != spareBuffers_.end(); ++at) {
            if (at->Size >= values && (spare == spareBuffers_.end() || at->Size < spare->Size))
                spare = at;
        }
        if (spare != spareBuffers_.end()) {
            TPcmBuffer buffer = std::move(*spare);
            spareBuffers_.erase(spare);
            return buffer;
        }
    }
    return {std::make_unique_for_overwrite<std::int16_t[]>(values), values};
}

void TParallelMp3Encoder::BeginStretch(std::span<const std::int16_t> shared) {
    const std::shared_ptr<TStretchInput> previous = current_;
    if (previous) {
        // The samples of the previous stretch that this one begins with are
        // copied before the previous one is complete: its buffer may be used
        // again as soon as its worker is done.
        framesLeft_ -= std::min<std::uint64_t>(framesLeft_, nextFrames_);
        ++nextIndex_;
        nextFrames_ = layout_.StretchFramesAt(nextIndex_, framesLeft_);
    }
    const std::size_t values = NextStretchValues();
    auto input = std::make_shared<TStretchInput>(TakeBuffer(values), values);
    const std::size_t sharedValues = std::min(shared.size(), input->Values.size());
    std::copy(shared.begin(), shared.begin() + static_cast<std::ptrdiff_t>(sharedValues),
              input->Values.begin());
    input->Filled.store(sharedValues);
    if (previous)
        CompleteCurrent(false);
    current_ = input;
    currentValues_ = values;
    Dispatch({nextIndex_, std::move(input), PreRollOf(nextIndex_), nextFrames_});
}

void TParallelMp3Encoder::CompleteCurrent(bool last) {
    TStretchInput& input = *current_;
    // Only whole sample frames are encoded.
    const std::size_t filled = input.Filled.load(std::memory_order_relaxed);
    input.Filled.store(filled - filled % layout_.Channels);
    input.Last = last;
    input.Complete.store(true);
    {
        std::lock_guard lock(mutex_);
        inputReady_.notify_all();
    }
}

void TParallelMp3Encoder::Finish() {
    if (finished_)
        return;
    if (!current_)
        BeginStretch({});
    CompleteCurrent(true);
    current_.reset();
    {
        // No stretch begins any more: room left over goes now, freed by the
        // workers that have nothing else to do rather than by the caller
        // once they are all done.
        std::lock_guard lock(mutex_);
        inputEnded_ = true;
    }
    jobReady_.notify_all();
    DeliverResults(nextIndex_ + 1);
    if (repacker_) {
        repacker_->Finish();
        HandOnRepacked();
    }
    StopWorkers();
    finished_ = true;
}

void TParallelMp3Encoder::Dispatch(TStretchJob job) {
    const std::size_t values = job.Input->Values.size();
    const std::uint64_t index = job.Index;
    while (nextToWrite_ < job.Index && inFlightValues_ + values > maxInFlightValues_)
        DeliverResults(nextToWrite_ + 1);
    inFlightValues_ += values;
    {
        std::lock_guard lock(mutex_);
        results_.try_emplace(job.Index).first->second.PcmValues = values;
        jobs_.push_back(std::move(job));
    }
    MarkEncodeTrace("dispatch", static_cast<std::int64_t>(nextIndex_));
    jobReady_.notify_one();
    // The caller encodes too while it waits for the last stretches, so one
    // thread fewer keeps every core busy without taking one from the reading.
    // Repacked frames are the exception: the caller lays out every frame of
    // the run in order, and a stretch of its own would hold back every
    // result behind it until the end, so it only repacks beside the workers.
    // A second stretch tells that the input is long: every thread starts at
    // once then, and each first makes room for a later stretch, while it
    // would only wait for the input.
    const std::size_t threads =
        CallerEncodes() ? std::max<std::uint32_t>(workerCount_ - 1, 1) : workerCount_;
    const std::size_t wanted = index == 0 ? 1 : threads;
    if (workers_.size() >= wanted)
        return;
    while (workers_.size() < wanted) workers_.emplace_back([this] { WorkerLoop(); });
    // Room is made once every thread is there: the pages it finds hold up
    // the making of threads, which the reading waits for.
    if (index != 0) {
        {
            std::lock_guard lock(mutex_);
            allThreadsStarted_ = true;
        }
        jobReady_.notify_all();
    }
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
                const TEncodeTraceSpan traced("wait-start", "wait-end",
                                              static_cast<std::int64_t>(nextToWrite_));
                // Rather than wait, the caller encodes stretches nobody has
                // taken yet: it is one of the workers once it has nothing to
                // read. Only complete stretches are waiting then, since the
                // stretch being filled is handed out after the wait.
                while (CallerEncodes() && !ready() && !stop_ && !jobs_.empty() &&
                       jobs_.front().Input->Complete.load()) {
                    TStretchJob job = std::move(jobs_.front());
                    jobs_.pop_front();
                    lock.unlock();
                    RunJob(std::move(job));
                    lock.lock();
                }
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
        inFlightValues_ -= std::min(inFlightValues_, result.PcmValues);
        if (repacker_)
            RepackStretch(result);
        else if (!result.Mp3.empty())
            sink_(result.Mp3);
    }
}

void TParallelMp3Encoder::RepackStretch(TStretchResult& result) {
    // The repacker as it was before this stretch, to go back to: what it
    // laid out since then is not handed on before every frame fits.
    std::optional<TMp3Repacker> before;
    if (refit_ && result.Job.Input)
        before.emplace(*repacker_);
    try {
        AddToRepacker(result.Frames, result.Last);
    } catch (const Exception&) {
        if (!before)
            throw;
        const auto index = static_cast<std::int64_t>(result.Job.Index);
        MarkEncodeTrace("refit", index);
        repacker_ = std::make_unique<TMp3Repacker>(std::move(*before));
        repacked_.clear();
        TStretchResult again = EncodeStretch(result.Job, refit_);
        if (again.Error)
            std::rethrow_exception(again.Error);
        AddToRepacker(again.Frames, result.Last);
    }
    if (result.Job.Input) {
        RecycleBuffer(*result.Job.Input);
        result.Job.Input.reset();
    }
    HandOnRepacked();
}

void TParallelMp3Encoder::AddToRepacker(std::vector<TMp3UnpackedFrame>& frames, bool last) {
    for (TMp3UnpackedFrame& frame : frames) repacker_->Add(std::move(frame));
    if (last)
        repacker_->Finish();
}

void TParallelMp3Encoder::HandOnRepacked() {
    if (!repacked_.empty())
        sink_(repacked_);
    repacked_.clear();
}

void TParallelMp3Encoder::StopWorkers() noexcept {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        jobs_.clear();
    }
    jobReady_.notify_all();
    inputReady_.notify_all();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
}

void TParallelMp3Encoder::WorkerLoop() {
    MarkEncodeTrace("worker-start");
    for (;;) {
        TStretchJob job;
        {
            std::unique_lock lock(mutex_);
            while (!stop_ && jobs_.empty()) {
                if (inputEnded_ && !spareBuffers_.empty()) {
                    TPcmBuffer unused = std::move(spareBuffers_.back());
                    spareBuffers_.pop_back();
                    lock.unlock();
                    unused = {};
                    lock.lock();
                    continue;
                }
                // Waiting for the input to reach the next stretch, a worker
                // makes room for a later one instead.
                if (const std::size_t values = PlanSpareBuffer(); values != 0) {
                    lock.unlock();
                    TPcmBuffer buffer = MakeSpareBuffer(values);
                    lock.lock();
                    if (!stop_)
                        spareBuffers_.push_back(std::move(buffer));
                    continue;
                }
                jobReady_.wait(lock);
            }
            if (stop_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        RunJob(std::move(job));
    }
}

void TParallelMp3Encoder::RunJob(TStretchJob job) {
    TStretchResult result = EncodeStretch(job, factory_);
    // A stretch that may be encoded again keeps its samples until its frames
    // are laid out; the samples in flight count them until then anyway.
    if (refit_ && layout_.RepackFrames && !result.Error && job.Input->Complete.load())
        result.Job = std::move(job);
    else
        RecycleBuffer(*job.Input);
    job.Input.reset();
    {
        std::lock_guard lock(mutex_);
        // The slot was made when the job was handed out, so nothing is
        // allocated here; it is gone only when the caller stopped the run.
        const auto slot = results_.find(job.Index);
        if (slot != results_.end()) {
            result.PcmValues = slot->second.PcmValues;
            slot->second = std::move(result);
            slot->second.Done = true;
        }
    }
    resultReady_.notify_all();
}

void TParallelMp3Encoder::RecycleBuffer(TStretchInput& input) {
    // The caller writes into an input until it is complete; a stretch that
    // ended early (a failure, a stop) leaves its buffer to the caller.
    if (!input.Complete.load())
        return;
    std::lock_guard lock(mutex_);
    if (!stop_ && !inputEnded_)
        spareBuffers_.push_back(std::move(input.Buffer));
}

std::size_t TParallelMp3Encoder::PlanSpareBuffer() {
    // The stretches of a told length, in order, after the first two (which
    // the caller makes room for before the other threads run), until their
    // samples reach the most in flight; one longest stretch per thread when
    // the length is not told.
    const bool told = layout_.TotalFrames > layout_.StretchFrames;
    const std::size_t most = told ? maxInFlightValues_ : maxInFlightValues_ / 2;
    if (!allThreadsStarted_ || inputEnded_ || spareFramesLeft_ == 0 || sparePlannedValues_ >= most)
        return 0;
    const std::uint32_t frames = layout_.StretchFramesAt(spareIndex_++, spareFramesLeft_);
    spareFramesLeft_ -= std::min<std::uint64_t>(spareFramesLeft_, told ? frames : 0);
    const std::size_t values =
        (std::size_t{layout_.PreRollFrames} + frames + layout_.PostRollFrames) *
        layout_.FrameValues();
    sparePlannedValues_ += told ? values : maxInFlightValues_ / (2 * workerCount_);
    return values;
}

TParallelMp3Encoder::TPcmBuffer TParallelMp3Encoder::MakeSpareBuffer(std::size_t values) {
    // Pages of fresh memory are found on first writing, some microseconds
    // each, which would slow the reading by about half: a worker that would
    // only wait takes that on itself.
    const TEncodeTraceSpan traced("spare-start", "spare-end");
    return {std::make_unique<std::int16_t[]>(values), values};
}

std::optional<std::size_t> TParallelMp3Encoder::AwaitInput(const TStretchInput& input,
                                                           std::size_t values) const {
    const auto ready = [&] {
        return stop_.load() || input.Complete.load() || input.Filled.load() >= values;
    };
    if (!ready()) {
        const TEncodeTraceSpan traced("input-wait-start", "input-wait-end");
        std::unique_lock lock(mutex_);
        // Counted before the samples are looked at again: the caller, which
        // stores them before it looks at the count, then either sees this
        // worker waiting or this worker sees the samples.
        inputWaiters_.fetch_add(1);
        inputReady_.wait(lock, ready);
        inputWaiters_.fetch_sub(1);
    }
    if (stop_.load())
        return std::nullopt;
    return input.Filled.load();
}

TParallelMp3Encoder::TStretchResult TParallelMp3Encoder::EncodeStretch(
    const TStretchJob& job, const TMp3StreamFactory& factory) const {
    TStretchResult result;
    const auto index = static_cast<std::int64_t>(job.Index);
    const TEncodeTraceSpan traced("stretch-start", "stretch-end", index);
    try {
        MarkEncodeTrace("open-start", index);
        const std::unique_ptr<TMp3StretchStream> stream = factory();
        MarkEncodeTrace("open-end", index);
        const std::size_t chunkFrames = stream->ChunkSamples() / layout_.Channels;
        if (chunkFrames == 0)
            throw Exception("Invalid encoder chunk size");
        const std::size_t chunkValues = chunkFrames * layout_.Channels;
        const TStretchInput& input = *job.Input;
        std::vector<std::uint8_t> mp3;
        // Whole chunks while the input grows; the rest once it is complete.
        for (std::size_t offset = 0;;) {
            const std::optional<std::size_t> filled = AwaitInput(input, offset + chunkValues);
            if (!filled)
                return result;
            const std::size_t end = std::min(*filled, offset + chunkValues);
            if (end <= offset)
                break;
            const std::span<const std::int16_t> pcm(input.Values);
            stream->Encode(pcm.subspan(offset, end - offset), mp3);
            offset = end;
        }
        const bool last = input.Last;
        result.Last = last;
        // The encoder is one frame behind its input, so the post-roll has
        // usually brought out every frame of the stretch already, and the
        // flush (about two frames' worth of encoding) would only add frames
        // that are dropped. Frames once written do not change with a flush.
        if (layout_.RepackFrames) {
            if (!last) {
                if (auto kept = UnpackStretchFrames(mp3, job, last, false)) {
                    result.Frames = std::move(*kept);
                    return result;
                }
            }
            MarkEncodeTrace("flush", index);
            stream->Flush(mp3);
            result.Frames = std::move(*UnpackStretchFrames(mp3, job, last, true));
            return result;
        }
        if (!last) {
            if (auto kept = CompleteStretchFrames(mp3, job)) {
                result.Mp3 = std::move(*kept);
                return result;
            }
        }
        MarkEncodeTrace("flush", index);
        stream->Flush(mp3);
        result.Mp3 = KeepStretchFrames(mp3, job, last);
    } catch (...) {
        result.Error = std::current_exception();
    }
    return result;
}

std::optional<std::vector<std::uint8_t>> TParallelMp3Encoder::CompleteStretchFrames(
    const std::vector<std::uint8_t>& mp3, const TStretchJob& job) const {
    const auto frames = SplitMp3Frames(mp3);
    if (!frames || frames->size() <= std::size_t{job.SkipFrames} + job.Frames)
        return std::nullopt;
    return KeepStretchFrames(mp3, job, false);
}

std::optional<std::vector<TMp3UnpackedFrame>> TParallelMp3Encoder::UnpackStretchFrames(
    const std::vector<std::uint8_t>& mp3, const TStretchJob& job, bool last, bool complete) const {
    // Frames keep their main data in their own and earlier frames, so the
    // stretch's frames are whole once the frame after them has begun.
    const std::optional<std::size_t> count =
        last ? std::nullopt : std::optional<std::size_t>(job.Frames);
    auto frames = UnpackMp3Frames(mp3, job.SkipFrames, count);
    if (!frames && complete)
        RaiseJoinError();
    return frames;
}

std::vector<std::uint8_t> TParallelMp3Encoder::KeepStretchFrames(
    const std::vector<std::uint8_t>& mp3, const TStretchJob& job, bool last) const {
    const auto frames = SplitMp3Frames(mp3);
    if (!frames || frames->size() < job.SkipFrames)
        RaiseJoinError();
    std::size_t end = mp3.size();
    if (!last) {
        const std::size_t keepEnd = std::size_t{job.SkipFrames} + job.Frames;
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
