// The audio component framework: inputs that deliver blocks of PCM bytes,
// outputs that pull them, and the machinery of background runs.
//
// An input describes its sample format (bits per sample, channels, sample
// rate), tells how many bytes it will deliver (Size, -1 = not determined) and
// hands out blocks: a pointer into memory the input owns and a byte count no
// larger than requested; 0 bytes is the end of the data; the block stays
// valid until the next GetData on the same input. A read cycle runs from Init
// to Flush. The public operations (Init, Flush, GetData, Seek) take the
// locks and keep the books; subclasses only fill the protected *Internal hooks.
//
// An output is connected to one input it does not own. BlockingRun converts on
// the caller's thread; Run converts on the output's worker thread and reports
// completion, progress and errors through OnDone, OnProgress and
// OnThreadException, which the shared event thread delivers on the main
// thread (the main thread runs them when it calls CheckSynchronize).
//
// Member names: each field carries the name of the value it holds with the
// prefix F (Position -> FPosition); the read-only property of the same name is a
// method. The fields that one thread writes while another reads them are
// std::atomic; everything else shared is guarded by its lock.
//
//   class              field              member                 type
//   TAuInput           Position           FPosition              atomic int64
//                      Size               FSize                  atomic int64
//                      FrameSize          FFrameSize             uint16
//                      Busy               FBusy                  atomic bool
//                      BufStart, BufEnd   FBufStart, FBufEnd     uint32
//                      DataLock           FDataLock              TCriticalSection
//                      EndOfStream        FEndOfStream           bool (under FDataLock)
//                      SpareFlag          FSpareFlag             bool
//                      PrefetchBuffer     FPrefetchBuffer        vector<uint8>
//                      PrefetchCount      FPrefetchCount         uint32
//                      PrefetchOffset     FPrefetchOffset        uint32
//   TAuStreamedInput   Stream             FStream                TStream* (what is read)
//                      (owned stream)     FOwnedStream           unique_ptr<TStream>
//                      StreamAssigned     FStreamAssigned        bool
//                      Seekable           FSeekable              bool
//                      StartSample        FStartSample           int64
//                      EndSample          FEndSample             int64
//                      Loop               FLoop                  bool
//                      TotalSamples       FTotalSamples          atomic int64
//   TAuFileIn          OpenLock           FOpenLock              TCriticalSection
//                      FileName           FFileName              std::string
//                      WideFileName       FWideFileName          std::u16string
//                      OpenCount          FOpenCount             int32
//                      Valid              FValid                 bool
//                      BitsPerSample      FBitsPerSample         uint32
//                      SampleRate         FSampleRate            uint32
//                      Channels           FChannels              uint32
//   TAuOutput          ExceptionMessage   FExceptionMessage      string (under a mutex)
//                      CanOutput          FCanOutput             atomic bool
//                      LastProgress       FLastProgress          int32 (worker only)
//                      Thread             FThread                unique_ptr<TAuThread>
//                      Input              FInput                 TAuInput* (not owned)
//                      OnDone             FOnDone                TOutputDoneEvent
//                      OnProgress         FOnProgress            TOutputProgressEvent
//                      Busy               FBusy                  atomic bool
//                      OnThreadException  FOnThreadException     TThreadExceptionEvent
//                      RunLock            FRunLock               TCriticalSection
//   TAuStreamedOutput  Stream             FStream                unique_ptr<TStream>
//   TAuFileOut         FileName           FFileName              std::string
//                      WideFileName       FWideFileName          std::u16string
//                      FileMode           FFileMode              uint8
//                      ShareMode          FShareMode             uint16
//
// Destruction. C++ destroys the most derived part of an object first, so a
// base destructor can no longer reach its subclass's overrides. Therefore:
//  - a concrete file input calls CloseFile() in its own destructor;
//  - a concrete output calls ShutDownBackgroundRuns() first in its own
//    destructor (before any of its members go), so that no background run is
//    still inside its DoOutput; a tagged output does it before freeing its
//    tags. Calling it again (from a base destructor) does nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/Classes.h"
#include "runtime/Exception.h"
#include "runtime/Streams.h"
#include "runtime/SyncObjs.h"
#include "runtime/Threads.h"

// The framework's exception; it carries a message.
class EAuException : public Exception {
  public:
    using Exception::Exception;
};

// Modes of TAuFileStream: the access in the low two bits, the sharing in bits
// 4 to 7; fmCreate creates (or empties) the file for reading and writing.
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;  // others may read
inline constexpr std::uint16_t fmShareDenyRead = 0x0030;   // others may write
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;   // others may read and write
inline constexpr std::uint16_t fmCreate = 0xFFFF;

// The file stream of file inputs and outputs, opened by wide file name. Mode
// fmCreate creates or empties the file; any other mode opens an existing file
// with access Mode & 3 (0 read, 1 write, 2 both) and sharing (Mode & 0xF0) >> 4
// (0 and 1 none, 2 read, 3 write, 4 both). Other values of either group are
// invalid. Every failure to open raises EAuException with the system's text
// for it; a read the system refuses raises EReadError "Cannot read
// "<name>": <system text>". Sharing is advisory on Linux and is not enforced.
class TAuFileStream : public THandleStream {
  public:
    TAuFileStream(const std::u16string& fileName, std::uint16_t mode);
    ~TAuFileStream() override;
};

// A TAuFileStream whose failure to open says which file it was, for the
// messages a user reads: EAuException "Cannot open "<name>": <system text>",
// or "Cannot create ..." for fmCreate. The stream itself reports the bare
// system text, which its callers may rely on.
std::unique_ptr<TAuFileStream> OpenNamedAuFileStream(const std::u16string& fileName,
                                                     std::uint16_t mode);

// ---------------------------------------------------------------------------
// Inputs

class TAuInput : public TComponent {
  public:
    explicit TAuInput(TComponent* owner);
    ~TAuInput() override;

    // The operations a subclass provides or refines.
    virtual std::uint32_t GetBitsPerSample() = 0;
    virtual std::uint32_t GetChannels() = 0;
    virtual std::uint32_t GetSampleRate() = 0;
    // Whole seconds; the base has none.
    virtual std::uint32_t GetTotalTime();
    // Sample frames; the base has none.
    virtual std::int64_t GetTotalSamples();

  protected:
    virtual void InitInternal() = 0;
    virtual void FlushInternal() = 0;
    // On entry bytes is the most the caller wants; on return buffer points at
    // the delivered bytes (memory of the input) and bytes is their count, which
    // may be smaller; 0 is the end of the source. Position is not touched here.
    virtual void GetDataInternal(std::uint8_t*& buffer, std::uint32_t& bytes) = 0;

  public:
    virtual void SetSpareFlag(bool value);
    // The public block delivery; serves the read-ahead buffer first.
    virtual void GetData(std::uint8_t*& buffer, std::uint32_t& bytes);
    // Abandons a read cycle: Flush, ignoring its failure; then idle.
    virtual void Reset();
    // Reads one block of up to bytes ahead; the bytes count as delivered only
    // when GetData hands them out.
    virtual void Prefetch(std::uint32_t bytes);
    // No-ops for subclasses to give a meaning.
    virtual void SpareHookA();
    virtual void SpareHookB();

    // Opens a read cycle; any failure of InitInternal is raised again as
    // EAuException with the same message.
    void Init();
    // Closes the read cycle; a failure passes to the caller after the lock is left.
    void Flush();
    // GetData of up to count bytes, copied to dest; returns the bytes copied.
    std::uint32_t CopyData(void* dest, std::uint32_t count);
    // CopyData until count bytes are gathered or the input has no more;
    // endOfInput tells the latter (also when count is 0).
    std::uint32_t GatherData(void* dest, std::uint32_t count, bool& endOfInput);

    // Read-only properties.
    std::uint32_t BitsPerSample() { return GetBitsPerSample(); }
    std::uint32_t Channels() { return GetChannels(); }
    std::uint32_t SampleRate() { return GetSampleRate(); }
    std::uint32_t TotalTime() { return GetTotalTime(); }
    std::int64_t TotalSamples() { return GetTotalSamples(); }
    // Readers outside the read cycle may see a value that is a block old.
    std::int64_t Position() const { return FPosition.load(); }
    std::int64_t Size() const { return FSize.load(); }
    // Whether Size is a length the input itself announced before delivery,
    // the same however the input is reached (a file or a pipe of it); the
    // multi-core encoder cuts by such a length only.
    virtual bool SizeAnnounced() const { return Size() > 0; }
    bool Busy() const { return FBusy.load(); }
    bool SpareFlag() const { return FSpareFlag; }

  protected:
    std::atomic<std::int64_t> FPosition{0};
    std::atomic<std::int64_t> FSize{0};  // <= 0: no limit; -1: not determined
    std::uint16_t FFrameSize = 0;
    std::atomic<bool> FBusy{false};
    std::uint32_t FBufStart = 0;  // first unread position of the subclass's buffer, from 1
    std::uint32_t FBufEnd = 0;    // last filled position; FBufStart > FBufEnd: empty
    TCriticalSection FDataLock;   // Init, Flush, GetData, Seek, Prefetch; before FOpenLock
    bool FEndOfStream = false;
    bool FSpareFlag = false;
    std::vector<std::uint8_t> FPrefetchBuffer;
    std::uint32_t FPrefetchCount = 0;
    std::uint32_t FPrefetchOffset = 0;

    // Serves a request from the read-ahead buffer; false when it is empty.
    bool TakePrefetched(std::uint8_t*& buffer, std::uint32_t& bytes);
};

class TAuStreamedInput : public TAuInput {
  public:
    explicit TAuStreamedInput(TComponent* owner);
    ~TAuStreamedInput() override;

    // Delivers the next block of the range: Position grows by what is
    // delivered, a block is cut at Size, and once the data has ended every
    // call delivers nothing until the next Init. With Loop the range starts
    // again at StartSample instead: after its tail has gone out, or within
    // the same call when the source reports its end.
    void GetData(std::uint8_t*& buffer, std::uint32_t& bytes) override;

    // Reads from a stream the caller owns (none: the input opens its own).
    virtual void SetStream(TStream* stream);

  protected:
    // Positions the source so that the next GetDataInternal delivers sample
    // frame sampleNum (from the start of the source's data); may change it to
    // the frame actually reached. Returns whether it succeeded.
    virtual bool SeekInternal(std::int64_t& sampleNum) = 0;

  public:
    TStream* Stream() const { return FStream; }
    bool StreamAssigned() const { return FStreamAssigned; }
    bool Seekable() const { return FSeekable; }
    std::int64_t StartSample() const { return FStartSample; }
    void SetStartSample(std::int64_t value) { FStartSample = value; }
    std::int64_t EndSample() const { return FEndSample; }
    void SetEndSample(std::int64_t value) { FEndSample = value; }
    bool Loop() const { return FLoop; }
    void SetLoop(bool value) { FLoop = value; }

  protected:
    // GetDataInternal with the size bookkeeping: Position grows, the block is
    // cut at Size, and the end of the data sets FEndOfStream.
    void ReadBlock(std::uint8_t*& buffer, std::uint32_t& bytes);
    // Starts the range again: seeks to StartSample, or reopens when not seekable.
    void RestartRange();
    // Moves a source that cannot seek forward by reading and dropping the
    // given number of frames (fewer when it ends first).
    void DiscardFrames(std::int64_t frames);

    TStream* FStream = nullptr;  // what is read: FOwnedStream or the caller's
    std::unique_ptr<TStream> FOwnedStream;
    bool FStreamAssigned = false;
    bool FSeekable = true;
    std::int64_t FStartSample = 0;
    std::int64_t FEndSample = -1;  // inclusive; -1: to the end
    bool FLoop = false;
    std::atomic<std::int64_t> FTotalSamples{0};
    // The read cycle's sample range holds no frame: nothing to deliver, even
    // when looping.
    bool FRangeEmpty = false;

    // Makes stream the input's own stream and the one it reads.
    void OwnStream(std::unique_ptr<TStream> stream);
    // Frees the input's own stream, or rewinds the caller's when seekable.
    void ReleaseStream();
};

class TAuFileIn : public TAuStreamedInput {
  public:
    explicit TAuFileIn(TComponent* owner);
    ~TAuFileIn() override;

    // Asking for the format opens the file; it stays open until CloseFile.
    std::uint32_t GetBitsPerSample() override;
    std::uint32_t GetChannels() override;
    std::uint32_t GetSampleRate() override;
    std::uint32_t GetTotalTime() override;
    std::int64_t GetTotalSamples() override;
    void Reset() override;
    void SetStream(TStream* stream) override;

    // Published property FileName; setting it closes the file.
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& value);
    const std::u16string& WideFileName() const { return FWideFileName; }
    bool Valid() const { return FValid; }

    // Idle: the next read cycle starts at sampleNum. Busy: repositions the
    // source within the range. False when not seekable, past a known end,
    // negative, or when repositioning fails.
    bool Seek(std::int64_t sampleNum);

  protected:
    void InitInternal() override;
    void FlushInternal() override;

    // Under FOpenLock, when FOpenCount is 0: open FStream (a TAuFileStream on
    // FWideFileName with mode fmOpenRead | fmShareDenyWrite unless a stream was
    // assigned), read the header, set FBitsPerSample, FChannels, FSampleRate,
    // FSize and FValid, and increment FOpenCount. Cheap once the file is open.
    virtual void OpenFile() = 0;
    // Under FOpenLock, when FOpenCount > 0: ReleaseStream(), release what
    // OpenFile built, FOpenCount := 0. Harmless when the file is not open.
    virtual void CloseFile() = 0;
    // Why the open source cannot be delivered, in words for the user; empty
    // when it can. InitInternal raises it in place of the failure that the
    // format would otherwise cause (a frame size of 0).
    virtual std::string UnreadableReason() const;

  public:
    // After a read cycle over the whole data: a note for the user when the
    // input delivered less than its header announced, or nothing at all;
    // empty otherwise (and for a kind that cannot tell).
    virtual std::string DeliveryNote() const;

  protected:
    TCriticalSection FOpenLock;
    std::string FFileName;
    std::u16string FWideFileName;
    std::int32_t FOpenCount = 0;
    bool FValid = false;
    std::uint32_t FBitsPerSample = 0;
    std::uint32_t FSampleRate = 0;
    std::uint32_t FChannels = 0;
};

// ---------------------------------------------------------------------------
// Outputs

class TAuThread;
class TEventHandler;

using TOutputDoneEvent = TNotifyEvent;
using TOutputProgressEvent = TNotifyEvent;
using TThreadExceptionEvent = TNotifyEvent;

class TAuOutput : public TComponent {
  public:
    // Creates the worker and joins the shared event thread; both threads
    // start with the first background run.
    explicit TAuOutput(TComponent* owner);
    // Ends a background run, the worker and the use of the event thread.
    ~TAuOutput() override;

    // The operation a subclass may refine. While busy, the run is stopped without notification and
    // a new one is started on the new input (none: the output stays idle).
    virtual void SetInput(TAuInput* value);

  protected:
    // One block of work; true while there is more. With abort set it stops
    // at once and returns false.
    virtual bool DoOutput(bool abort) = 0;
    // Finishing work after the last block (flush, trailer, close).
    virtual void Done() = 0;
    // Preparing work before the first block (open, Init the input, buffers).
    virtual void Prepare() = 0;

  public:
    // The whole conversion on the caller's thread: Prepare, DoOutput until it
    // returns false, FinishRun. A failure passes to the caller unchanged and
    // leaves the output idle; Done is then not called.
    void BlockingRun();
    // Busy: CanOutput := false, Done, idle. Otherwise nothing.
    void FinishRun();

    // Starts a background run and returns at once.
    void Run();
    // Ends a background run. Async: returns at once and OnDone follows.
    // Otherwise returns when the worker has finished; nothing more of this
    // output is delivered for that run.
    void Stop(bool async);

    TAuInput* Input() const { return FInput; }
    bool Busy() const { return FBusy.load(); }
    // Percent of the input delivered, to the nearest integer (halves to even);
    // -1 when the input's size is not determined; 0 without input or size.
    std::int32_t Progress() const;
    std::int32_t GetProgress() const { return Progress(); }
    std::string ExceptionMessage() const;
    TAuThread* Thread() const { return FThread.get(); }

    // Handlers are called only for background runs; set them while idle.
    const TOutputDoneEvent& OnDone() const { return FOnDone; }
    void SetOnDone(TOutputDoneEvent handler) { FOnDone = std::move(handler); }
    const TOutputProgressEvent& OnProgress() const { return FOnProgress; }
    void SetOnProgress(TOutputProgressEvent handler) { FOnProgress = std::move(handler); }
    const TThreadExceptionEvent& OnThreadException() const { return FOnThreadException; }
    void SetOnThreadException(TThreadExceptionEvent handler) {
        FOnThreadException = std::move(handler);
    }

  protected:
    void Notification(TComponent* component, TOperation operation) override;

    // Stops a background run, ends the worker and leaves the event thread.
    // The most derived output calls it first in its destructor; repeated
    // calls do nothing.
    void ShutDownBackgroundRuns();

    void SetExceptionMessage(const std::string& message);

    std::atomic<bool> FCanOutput{false};
    std::int32_t FLastProgress = 0;
    std::unique_ptr<TAuThread> FThread;
    TAuInput* FInput = nullptr;
    TOutputDoneEvent FOnDone;
    TOutputProgressEvent FOnProgress;
    std::atomic<bool> FBusy{false};
    TThreadExceptionEvent FOnThreadException;
    TCriticalSection FRunLock;

  private:
    friend class TAuThread;
    friend class TEventHandler;

    // One background run on the worker: Prepare, the DoOutput loop, FinishRun.
    void ExecuteRun(TAuThread& worker);
    // True when notifications of the given run must no longer be delivered.
    bool RunCancelled(std::uint64_t run) const { return run <= FCancelledRuns.load(); }

    mutable std::mutex FExceptionMessageLock;
    std::string FExceptionMessage;
    // Compared with a removed component while that one is being destroyed,
    // when its TAuInput part is already gone.
    const TComponent* FInputComponent = nullptr;
    std::atomic<std::uint64_t> FRuns{0};           // background runs started
    std::atomic<std::uint64_t> FCancelledRuns{0};  // runs up to this one: deliver nothing
    bool FUsesEventHandler = false;
};

class TAuStreamedOutput : public TAuOutput {
  public:
    explicit TAuStreamedOutput(TComponent* owner);
    ~TAuStreamedOutput() override;

    TStream* Stream() const { return FStream.get(); }

  protected:
    // The destination, created by Prepare of a file output and freed by its Done.
    std::unique_ptr<TStream> FStream;
};

class TAuFileOut : public TAuStreamedOutput {
  public:
    explicit TAuFileOut(TComponent* owner);
    ~TAuFileOut() override;

    // Stores 0 in FileMode; nothing reads it.
    virtual void SetFileMode();

    // Published property FileName: sets the names only; Prepare creates the file.
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& value);
    const std::u16string& WideFileName() const { return FWideFileName; }
    std::uint8_t FileMode() const { return FFileMode; }
    // Published property ShareMode: stored only; the file is always created
    // with fmCreate, which takes no sharing.
    std::uint16_t ShareMode() const { return FShareMode; }
    void SetShareMode(std::uint16_t value) { FShareMode = value; }

  protected:
    std::string FFileName;
    std::u16string FWideFileName;
    std::uint8_t FFileMode = 0;
    std::uint16_t FShareMode = 0;
};

// ---------------------------------------------------------------------------
// Background runs

// The worker thread of one output. It waits on WakeEvent; Run wakes it for
// one run (and starts the thread at the first one). The flags are written by
// one thread and polled by another.
class TAuThread : public TThread {
  public:
    // Ready to be woken; the thread starts when it is first woken for a run.
    explicit TAuThread(TAuOutput* output);
    // Terminates the thread and waits for it.
    ~TAuThread() override;

    TEvent WakeEvent;                     // auto-reset, initially not signalled
    std::atomic<bool> NotifyDone{true};   // the done notification calls OnDone
    std::atomic<bool> DonePosted{false};  // the done notification of the run is posted
    TAuOutput* const Output;
    std::atomic<bool> StopRequested{false};  // the current run is to end
    std::atomic<bool> Sleeping{true};        // in (or not yet past) its wait for a wake

    // Waits for a wake without time limit.
    void WaitForWake();
    // Signals WakeEvent.
    void Wake();
    // Wakes the worker for a run and returns once it has left its wait (at
    // once when it is asleep, after its current run when it is finishing one).
    void WakeForRun();
    // How often the worker has left its wait; a change means it was back in
    // its wait in between.
    std::uint64_t WakesTaken() const { return FWakesTaken.load(); }

  protected:
    void Execute() override;
    void TerminatedSet() override;

  private:
    std::atomic<std::uint64_t> FWakesTaken{0};
};

// What an output tells the main thread through the event thread.
struct TQueuedEvent {
    enum : std::uint8_t { kProgress = 0, kDone = 1, kThreadException = 2 };
    std::uint8_t Kind = kProgress;
    TAuOutput* Sender = nullptr;
    TNotifyEvent Handler;
    TAuThread* Worker = nullptr;    // of a done notification
    std::uint64_t WorkerWakes = 0;  // Worker->WakesTaken() when the run was done
    std::uint64_t Run = 0;          // the background run it belongs to
};

// The one event thread of the process: it takes posted notifications in
// order and has the main thread run their handlers.
class TEventHandler : public TThread {
  public:
    TEventHandler();
    ~TEventHandler() override;

    void PostEvent(std::unique_ptr<TQueuedEvent> event);
    void PostProgress(TAuOutput* sender, const TNotifyEvent& handler);
    void PostThreadException(TAuOutput* sender, const TNotifyEvent& handler);
    void PostDone(TAuOutput* sender, TAuThread* worker);
    void RemoveEvents(TAuOutput* sender);
    void MuteSender(TAuOutput* sender);
    void UnmuteSender();
    std::unique_ptr<TQueuedEvent> TakeFirst();
    // Calls the handler of the event being dispatched with its sender.
    void CallHandler();

    // Removes the sender's queued events and returns once no event of the
    // sender is being dispatched (servicing synchronised calls meanwhile, or
    // at once when called from inside the sender's own handler).
    void Forget(TAuOutput* sender);
    // True while the main thread runs the handler of the event in dispatch.
    bool InHandler();
    // Starts the thread if it has not started yet (Run does it).
    void StartDispatching();

  protected:
    void Execute() override;
    void TerminatedSet() override;

  private:
    void Dispatch(TQueuedEvent& event);
    // The part of a dispatch that runs on the main thread.
    void RunOnMainThread(TQueuedEvent& event);

    std::deque<std::unique_ptr<TQueuedEvent>> EventQueue;
    TCriticalSection QueueLock;  // EventQueue, Dispatching, MutedSender
    TEvent QueueSignal;          // auto-reset, signalled by every post
    std::unique_ptr<TQueuedEvent> Dispatching;
    TAuOutput* MutedSender = nullptr;
    bool HandlerRunning = false;  // the main thread is inside Dispatching's handler
};

// The shared event thread and the count of outputs using it (main thread only).
extern std::unique_ptr<TEventHandler> EventHandler;
extern std::int32_t EventHandlerUsers;
void AcquireEventHandler();
void ReleaseEventHandler();
