// Encodes one PCM stream into MP3 on several cores at once.
//
// With the bit reservoir off every MP3 frame carries all of its own bits, so
// stretches of the input that were encoded by separate encoder streams can be
// joined at frame boundaries. The input is cut into stretches of whole
// frames. When the input's length is known beforehand and longer than one
// stretch, the first stretches are short and grow, so that every worker
// starts soon, and then they get shorter towards the end (each at most a
// fixed share of the frames still to come, between a shortest and a longest
// length), so that the workers finish together whatever their number;
// otherwise every stretch has the longest length. Each stretch is encoded by
// a fresh encoder stream that starts a few frames early (pre-roll, so that the filter bank and the
// psychoacoustic model have the preceding audio) and runs a few frames past
// the stretch's end (post-roll, the encoder's look-ahead); of its output only
// the frames that belong to the stretch are kept. Every stream delays its
// input by the same amount, so a stream that starts at input sample
// k * frame size puts its frame j where a single stream would put frame k + j.
//
// Stretches, pre-roll and post-roll depend only on the input (its length and
// rate), never on the
// number of workers or on their timing, so the output bytes are the same for
// any worker count. The first stretch starts at sample 0 without pre-roll and
// is therefore byte for byte what a single stream writes; the last stretch is
// flushed and keeps the flushed frames, as the single stream does.
//
// The caller feeds PCM in order on its own thread and receives the encoded
// bytes in order on that same thread through its sink, as soon as the next
// stretch is done. A stretch is handed out as soon as it begins, and its
// worker encodes its samples as they come, so that the workers start while
// the input is still being read. The caller is one of the workers: it
// encodes stretches nobody has taken while it waits for results (once the
// input is read, or while the most samples are in flight), so one thread
// fewer than the workers runs beside it. Frames that are repacked are laid
// out on the caller's thread in order, so there the caller only repacks and
// every worker has a thread of its own. The stretches in flight hold at most the samples of two
// longest stretches per worker, which bounds the memory whatever the input's
// length; the short stretches at the end of an input therefore never wait for
// the first ones to be written before they are handed out.
//
// The encoder library rewrites process-wide tables whenever a stream is
// opened (LameEnc.h), so openings in one library stop every encoder of that
// library. The streams of LameStretchStreams therefore each take a copy of
// the library of their own where the platform loads copies, and open without
// stopping anybody; elsewhere they are opened several at a time.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "audio/mp3/LameEnc.h"
#include "audio/mp3/Mp3Repacker.h"

// One encoder stream, opened for one stretch and closed by its destructor.
class TMp3StretchStream {
  public:
    virtual ~TMp3StretchStream() = default;
    // Most 16-bit samples (all channels together) that one Encode call takes.
    virtual std::uint32_t ChunkSamples() const = 0;
    // Encodes interleaved samples (whole sample frames, at most ChunkSamples)
    // and appends the MP3 bytes to out.
    virtual void Encode(std::span<const std::int16_t> samples, std::vector<std::uint8_t>& out) = 0;
    // Flushes the frames the stream still holds and appends them to out.
    virtual void Flush(std::vector<std::uint8_t>& out) = 0;
};

// Opens encoder streams, all with the same settings. Called by the workers
// concurrently; it raises what the encoder's refusal raises.
using TMp3StreamFactory = std::function<std::unique_ptr<TMp3StretchStream>()>;

// How the PCM is cut.
struct TMp3StretchLayout {
    std::uint32_t FrameSamples = 1152;  // samples per channel in one MP3 frame
    std::uint32_t Channels = 2;         // channels the encoder takes: 1 or 2
    std::uint32_t StretchFrames =
        383;  // frames of the longest stretch, more than pre- and post-roll
    std::uint32_t ShortestStretchFrames =
        32;  // taken as PreRollFrames (at least 1) to StretchFrames
    std::uint32_t PreRollFrames = 4;
    std::uint32_t PostRollFrames = 2;
    // Frames of the whole input when its length is known beforehand, else 0.
    // When it is more than StretchFrames, a stretch is at most 1/ShareDivisor
    // of the frames still to come
    // (never shorter than ShortestStretchFrames nor longer than StretchFrames),
    // and a rest shorter than ShortestStretchFrames joins the stretch before it.
    std::uint64_t TotalFrames = 0;
    std::uint32_t ShareDivisor = 12;
    // With a told length, the first stretch is at most this long and each
    // later one at most 3/10 longer than the one before, until the share
    // and the longest length take over (0: no such limit). The reading
    // reaches the start of every worker's first stretch sooner then, and
    // the workers start nearly together.
    std::uint32_t RampFirstFrames = 0;
    // True when frames borrow main data from earlier frames (the bit
    // reservoir): the kept frames of each stretch are taken apart and packed
    // again into one stream (Mp3Repacker.h), so their bit rates may change.
    bool RepackFrames = false;
    // False: the repacked frames keep all of their main data in themselves,
    // as the encoder's frames without the reservoir do.
    bool RepackWithReservoir = true;

    // Frames of stretch `index` (0 for the first), which starts with
    // framesLeft frames of the input still to come (as the total told; past
    // it, the longest length).
    std::uint32_t StretchFramesAt(std::uint64_t index, std::uint64_t framesLeft) const;

    // Interleaved samples of all channels in one MP3 frame.
    std::size_t FrameValues() const { return std::size_t{FrameSamples} * Channels; }
};

// Frames per stretch for about ten seconds of audio at the given rate.
std::uint32_t StretchFramesForRate(std::uint32_t sampleRate, std::uint32_t frameSamples);

// The layout of plain frames at the input's rate: stretches of about ten
// seconds at most, 32 frames at least, the default rolls, no length told.
TMp3StretchLayout DefaultStretchLayout(std::uint32_t sampleRate, std::uint32_t frameSamples,
                                       std::uint32_t channels);

// Streams of the encoder library (LameEnc.h), all opened with config: each
// in a library copy of its own while copies can be had (libraryCopies), else
// in the shared library, openAtOnce at a time (the worker count suits). A
// stream the encoder refuses raises EAuException "LAME Error: " with the
// code, as a refusal of the output's own stream does; so does a failed
// encode or flush.
TMp3StreamFactory LameStretchStreams(const TBEConfig& config, std::uint32_t openAtOnce = 1,
                                     bool libraryCopies = true);

// Streams as LameStretchStreams makes them (Streams), and streams of the same
// settings without the bit reservoir (Refit, for TParallelMp3Encoder), from
// the same library copies: no two of either kind are open in one at once.
struct TLameStretchStreams {
    TMp3StreamFactory Streams;
    TMp3StreamFactory Refit;
};
TLameStretchStreams LameStretchStreamsWithRefit(const TBEConfig& config, std::uint32_t openAtOnce);

// Cuts the output of streams exactly only when they write plain frames of a
// constant bit rate (any rate when variableRate: the frames are then
// repacked) at the input's rate with inputChannels channels. A short
// trial encode of silence tells; it gives the layout of the
// frames (with the default stretch and roll lengths), or nothing when the
// stream resamples or writes anything else. Errors of the stream pass through.
std::optional<TMp3StretchLayout> ProbeStretchLayout(const TMp3StreamFactory& factory,
                                                    std::uint32_t inputRate,
                                                    std::uint32_t inputChannels,
                                                    bool variableRate = false);

class TParallelMp3Encoder {
  public:
    // Receives encoded bytes in order, always on the thread that calls Write and Finish.
    using TSink = std::function<void(std::span<const std::uint8_t>)>;

    // Starts no thread yet: one starts with the first stretch, the others (up to
    // workerCount - 1 beside the caller, workerCount when frames are repacked)
    // with the second.
    // refit: streams of the same settings without the bit reservoir, for
    // repacked frames. A stretch whose frames do not fit at its join (its
    // fresh stream borrowed more at its start than the frames before the join
    // leave free) is encoded again with one of them, whose frames each hold
    // their own main data and therefore always fit. Without them such a
    // stretch fails the run. Whether a stretch is encoded again depends only
    // on the input, so the bytes stay the same for any worker count.
    TParallelMp3Encoder(const TMp3StretchLayout& layout, std::uint32_t workerCount,
                        TMp3StreamFactory factory, TSink sink, TMp3StreamFactory refit = {});
    // Stops and joins every worker; nothing more reaches the sink.
    ~TParallelMp3Encoder();
    TParallelMp3Encoder(const TParallelMp3Encoder&) = delete;
    TParallelMp3Encoder& operator=(const TParallelMp3Encoder&) = delete;

    // Takes the next interleaved 16-bit samples of the input. Hands finished stretches to the
    // sink and waits while the most samples are in flight. A failure of a
    // stretch is raised here (or by Finish) once every worker has stopped;
    // nothing after the failed stretch reaches the sink.
    void Write(std::span<const std::int16_t> samples);
    // Encodes the rest of the input as the last stretch, with the flush, and
    // hands everything still outstanding to the sink in order; then stops the
    // workers. A trailing part of a sample frame is not encoded.
    void Finish();

  private:
    // Room for samples, left unset when made: the caller writes every
    // sample before a worker reads it.
    struct TPcmBuffer {
        std::unique_ptr<std::int16_t[]> Data;
        std::size_t Size = 0;
        std::span<std::int16_t> Values() const { return {Data.get(), Size}; }
    };
    // The samples of one stretch (pre-roll, the stretch, post-roll). The
    // caller writes them in order while a worker already encodes the ones
    // before: a stretch goes to its worker as soon as it begins, so that
    // every worker starts while the input is still being read.
    struct TStretchInput {
        TStretchInput(TPcmBuffer buffer, std::size_t values)
            : Buffer(std::move(buffer)),
              Values(Buffer.Values().first(std::min(values, Buffer.Size))) {}
        TPcmBuffer Buffer;
        // The stretch's samples within the buffer.
        const std::span<std::int16_t> Values;
        // Samples written so far; those below it are never written again.
        std::atomic<std::size_t> Filled{0};
        // Set once the caller writes no more; Filled and Last are final then.
        std::atomic<bool> Complete{false};
        bool Last = false;  // keep every frame after the pre-roll
    };
    struct TStretchJob {
        std::uint64_t Index = 0;
        std::shared_ptr<TStretchInput> Input;
        std::uint32_t SkipFrames = 0;  // pre-roll frames of the output to drop
        std::uint32_t Frames = 0;      // frames of the stretch itself
    };
    struct TStretchResult {
        bool Done = false;
        bool Last = false;
        std::size_t PcmValues = 0;              // samples the stretch was given room for
        std::vector<std::uint8_t> Mp3;          // the kept frames
        std::vector<TMp3UnpackedFrame> Frames;  // the same taken apart, when repacked
        // With a refit, the stretch itself until its frames are laid out.
        TStretchJob Job;
        std::exception_ptr Error;
    };

    std::uint32_t PreRollOf(std::uint64_t index) const;
    // Whether the caller encodes stretches nobody has taken while it waits.
    bool CallerEncodes() const { return !layout_.RepackFrames; }
    // Samples of stretch nextIndex_, pre-roll and post-roll included.
    std::size_t NextStretchValues() const;
    // Hands out the next stretch with the samples it shares with the one
    // before (its pre-roll), which is then complete.
    void BeginStretch(std::span<const std::int16_t> shared);
    void CompleteCurrent(bool last);
    // Samples of the stretch now filled that the next one begins with.
    std::span<const std::int16_t> SharedWithNext() const;
    TPcmBuffer TakeBuffer(std::size_t values);
    void Dispatch(TStretchJob job);
    // Hands finished stretches to the sink in order, waiting until the one
    // before waitUntil is written, then taking whatever else is ready.
    void DeliverResults(std::uint64_t waitUntil);
    void StopWorkers() noexcept;
    void WorkerLoop();
    // Encodes the stretch and keeps its result for the caller.
    void RunJob(TStretchJob job);
    TStretchResult EncodeStretch(const TStretchJob& job, const TMp3StreamFactory& factory) const;
    // Lays out a stretch's frames after the ones before (encoded again
    // without the reservoir when they do not fit) and hands them on.
    void RepackStretch(TStretchResult& result);
    void AddToRepacker(std::vector<TMp3UnpackedFrame>& frames, bool last);
    void HandOnRepacked();
    // Waits until the input holds at least values samples or is complete;
    // the samples it holds then, or nothing when the run is stopped.
    std::optional<std::size_t> AwaitInput(const TStretchInput& input, std::size_t values) const;
    void RecycleBuffer(TStretchInput& input);
    // Samples of the next buffer to make before it is needed, or 0 when
    // enough are made. Called with the lock held.
    std::size_t PlanSpareBuffer();
    static TPcmBuffer MakeSpareBuffer(std::size_t values);
    // The kept frames taken apart; nothing when the output before the
    // flush does not hold them whole yet (complete), else a join error.
    std::optional<std::vector<TMp3UnpackedFrame>> UnpackStretchFrames(
        const std::vector<std::uint8_t>& mp3, const TStretchJob& job, bool last,
        bool complete) const;
    std::vector<std::uint8_t> KeepStretchFrames(const std::vector<std::uint8_t>& mp3,
                                                const TStretchJob& job, bool last) const;
    // The kept frames of a stretch that is not the last when the output
    // before the flush already holds all of them and the frame after; else nothing.
    std::optional<std::vector<std::uint8_t>> CompleteStretchFrames(
        const std::vector<std::uint8_t>& mp3, const TStretchJob& job) const;
    bool StopRequested() const { return stop_.load(); }

    const TMp3StretchLayout layout_;
    const std::uint32_t workerCount_;
    const std::size_t maxInFlightValues_;  // samples of two longest stretches per worker
    const TMp3StreamFactory factory_;
    const TSink sink_;
    const TMp3StreamFactory refit_;
    // Lays out the frames of every stretch again when they are repacked.
    std::unique_ptr<TMp3Repacker> repacker_;
    // Bytes the repacker has laid out while a stretch's frames are added;
    // handed on once they all fit.
    std::vector<std::uint8_t> repacked_;

    // Caller's side: the stretch being filled, which starts PreRoll frames
    // (or, for the first stretch, no frames) before the stretch itself.
    std::shared_ptr<TStretchInput> current_;
    std::size_t currentValues_ = 0;   // samples it takes in all
    std::uint64_t nextIndex_ = 0;     // index of the stretch being filled
    std::uint32_t nextFrames_ = 0;    // frames of that stretch
    std::uint64_t framesLeft_ = 0;    // frames of the told total not yet in a stretch
    std::uint64_t nextToWrite_ = 0;   // index of the next stretch for the sink
    std::size_t inFlightValues_ = 0;  // samples of the stretches handed out, not yet written
    bool finished_ = false;

    mutable std::mutex mutex_;
    std::condition_variable jobReady_;
    std::condition_variable resultReady_;
    mutable std::condition_variable inputReady_;
    // Workers waiting in AwaitInput: the caller wakes them only then.
    mutable std::atomic<std::uint32_t> inputWaiters_{0};
    std::deque<TStretchJob> jobs_;
    std::map<std::uint64_t, TStretchResult> results_;
    // Buffers of encoded stretches, used again: fresh ones cost the caller a
    // page fault every few thousand samples.
    std::vector<TPcmBuffer> spareBuffers_;
    // What is still to be made of them: frames of the told length after the
    // last one planned, and the samples planned so far.
    std::uint64_t spareFramesLeft_ = 0;
    std::uint64_t spareIndex_ = 0;  // the stretch whose room is made next
    std::size_t sparePlannedValues_ = 0;
    bool allThreadsStarted_ = false;
    bool inputEnded_ = false;  // the last stretch has begun
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
};
