#include "audio/AuClasses.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "audio/AuProcs.h"
#include "os/CodePage.h"
#include "os/FileSystem.h"

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// a * b, or nothing when the product does not fit in 64 bits.
bool CheckedMul(std::int64_t a, std::int64_t b, std::int64_t& product) {
    return !__builtin_mul_overflow(a, b, &product);
}

bool CheckedAdd(std::int64_t a, std::int64_t b, std::int64_t& sum) {
    return !__builtin_add_overflow(a, b, &sum);
}

bool CheckedSub(std::int64_t a, std::int64_t b, std::int64_t& difference) {
    return !__builtin_sub_overflow(a, b, &difference);
}

// The nearest integer to x, halves going to the even neighbour, limited to
// the 64-bit range (a float outside it has no integer conversion).
std::int64_t RoundHalfEven(long double x) {
    const long double rounded = std::nearbyint(x);  // the default mode rounds halves to even
    if (std::isnan(rounded))
        return 0;
    if (rounded >= 9223372036854775807.0L)
        return kInt64Max;
    if (rounded <= -9223372036854775808.0L)
        return kInt64Min;
    return static_cast<std::int64_t>(rounded);
}

TFileAccess AccessOfMode(std::uint16_t mode, bool& valid) {
    switch (mode & 3) {
        case 0:
            return TFileAccess::faRead;
        case 1:
            return TFileAccess::faWrite;
        case 2:
            return TFileAccess::faReadWrite;
        default:
            valid = false;
            return TFileAccess::faRead;
    }
}

TFileShare ShareOfMode(std::uint16_t mode, bool& valid) {
    switch ((mode & 0xF0) >> 4) {
        case 0:
        case 1:
            return TFileShare::fsNone;
        case 2:
            return TFileShare::fsRead;
        case 3:
            return TFileShare::fsWrite;
        case 4:
            return TFileShare::fsReadWrite;
        default:
            valid = false;
            return TFileShare::fsNone;
    }
}

int OpenAuFile(const std::u16string& fileName, std::uint16_t mode) {
    const std::string name = WideToSystem(fileName);
    TFileOpenResult opened;
    if (mode == fmCreate) {
        opened = FileCreateHandle(name);
    } else {
        bool valid = true;
        const TFileAccess access = AccessOfMode(mode, valid);
        const TFileShare share = ShareOfMode(mode, valid);
        if (!valid)
            throw EAuException(SystemErrorMessage(InvalidArgumentError()));
        opened = FileOpenHandle(name, access, share);
    }
    if (opened.handle < 0)
        throw EAuException(SystemErrorMessage(opened.errorCode));
    return opened.handle;
}

}  // namespace

// ---------------------------------------------------------------------------
// TAuFileStream

TAuFileStream::TAuFileStream(const std::u16string& fileName, std::uint16_t mode)
    : THandleStream(OpenAuFile(fileName, mode), "\"" + WideToSystem(fileName) + "\"") {}

TAuFileStream::~TAuFileStream() {
    FileCloseHandle(handle_);
}

std::unique_ptr<TAuFileStream> OpenNamedAuFileStream(const std::u16string& fileName,
                                                     std::uint16_t mode) {
    try {
        return std::make_unique<TAuFileStream>(fileName, mode);
    } catch (const EAuException& error) {
        const std::string verb = mode == fmCreate ? "Cannot create \"" : "Cannot open \"";
        throw EAuException(verb + WideToSystem(fileName) + "\": " + error.what());
    }
}

// ---------------------------------------------------------------------------
// TAuInput

TAuInput::TAuInput(TComponent* owner) : TComponent(owner) {}

TAuInput::~TAuInput() = default;

std::uint32_t TAuInput::GetTotalTime() {
    return 0;
}

std::int64_t TAuInput::GetTotalSamples() {
    return 0;
}

void TAuInput::SetSpareFlag(bool value) {
    FSpareFlag = value;
}

bool TAuInput::TakePrefetched(std::uint8_t*& buffer, std::uint32_t& bytes) {
    if (FPrefetchCount == 0)
        return false;
    bytes = std::min(bytes, FPrefetchCount - FPrefetchOffset);
    buffer = FPrefetchBuffer.data() + FPrefetchOffset;
    FPrefetchOffset += bytes;
    FPosition += bytes;
    if (FPrefetchOffset >= FPrefetchCount) {
        FPrefetchCount = 0;
        FPrefetchOffset = 0;
    }
    return true;
}

void TAuInput::GetData(std::uint8_t*& buffer, std::uint32_t& bytes) {
    const TCriticalSectionGuard lock(FDataLock);
    if (TakePrefetched(buffer, bytes))
        return;
    GetDataInternal(buffer, bytes);
}

void TAuInput::Reset() {
    try {
        Flush();
    } catch (...) {
        // Abandoning the read cycle goes on whatever Flush met.
    }
    FBusy = false;
}

void TAuInput::Prefetch(std::uint32_t bytes) {
    const TCriticalSectionGuard lock(FDataLock);
    if (FPrefetchCount > 0)
        return;
    if (FPrefetchBuffer.size() < bytes)
        FPrefetchBuffer.resize(bytes);
    const std::uint32_t got = CopyData(FPrefetchBuffer.data(), bytes);
    if (got > 0) {
        FPrefetchCount = got;
        FPrefetchOffset = 0;
        // CopyData counted the bytes; TakePrefetched counts them when they go out.
        FPosition -= got;
    }
}

void TAuInput::SpareHookA() {}

void TAuInput::SpareHookB() {}

void TAuInput::Init() {
    const TCriticalSectionGuard lock(FDataLock);
    FEndOfStream = false;
    try {
        InitInternal();
    } catch (const std::bad_alloc&) {
        // Memory that ran out stays what it is, for the caller to say so.
        FEndOfStream = true;
        throw;
    } catch (const std::exception& error) {
        FEndOfStream = true;
        throw EAuException(error.what());
    }
}

void TAuInput::Flush() {
    const TCriticalSectionGuard lock(FDataLock);
    FPrefetchCount = 0;
    FPrefetchOffset = 0;
    FlushInternal();
}

std::uint32_t TAuInput::CopyData(void* dest, std::uint32_t count) {
    std::uint8_t* buffer = nullptr;
    std::uint32_t bytes = count;
    GetData(buffer, bytes);
    // A block is never larger than asked for; dest holds no more than count.
    bytes = std::min(bytes, count);
    if (buffer != nullptr) {
        auto* target = static_cast<std::uint8_t*>(dest);
        constexpr std::uint32_t kMaxCopy = std::numeric_limits<std::int32_t>::max();
        for (std::uint32_t done = 0; done < bytes;) {
            const std::uint32_t part = std::min(bytes - done, kMaxCopy);
            BlockCopy(target + done, buffer + done, static_cast<std::int32_t>(part));
            done += part;
        }
    }
    return bytes;
}

std::uint32_t TAuInput::GatherData(void* dest, std::uint32_t count, bool& endOfInput) {
    auto* target = static_cast<std::uint8_t*>(dest);
    std::uint32_t gathered = 0;
    endOfInput = true;
    while (gathered < count) {
        const std::uint32_t got = CopyData(target + gathered, count - gathered);
        endOfInput = got == 0;
        if (got == 0)
            break;
        gathered += got;
    }
    return gathered;
}

// ---------------------------------------------------------------------------
// TAuStreamedInput

TAuStreamedInput::TAuStreamedInput(TComponent* owner) : TAuInput(owner) {}

TAuStreamedInput::~TAuStreamedInput() = default;

void TAuStreamedInput::GetData(std::uint8_t*& buffer, std::uint32_t& bytes) {
    const TCriticalSectionGuard lock(FDataLock);
    // Bytes read ahead by Prefetch were counted by the rules below already;
    // they go out first.
    if (TakePrefetched(buffer, bytes))
        return;
    const std::uint32_t requested = bytes;
    if (FEndOfStream) {
        if (!FLoop || FRangeEmpty) {
            buffer = nullptr;
            bytes = 0;
            return;
        }
        // A looping range whose tail went out in the last call starts again.
    } else {
        ReadBlock(buffer, bytes);
        // The tail of the range is delivered before the range starts again.
        if (bytes > 0 || !FLoop)
            return;
    }
    RestartRange();
    bytes = requested;
    ReadBlock(buffer, bytes);
}

void TAuStreamedInput::ReadBlock(std::uint8_t*& buffer, std::uint32_t& bytes) {
    GetDataInternal(buffer, bytes);
    if (bytes == 0) {
        FEndOfStream = true;
        return;
    }
    FPosition += bytes;
    const std::int64_t size = FSize;
    const std::int64_t position = FPosition;
    if (size > 0 && position >= size) {
        FEndOfStream = true;
        if (position > size) {
            // Cut the block at the end of the range.
            bytes -= static_cast<std::uint32_t>(position - size);
            FPosition = size;
        }
    }
}

void TAuStreamedInput::RestartRange() {
    FEndOfStream = false;
    if (FSeekable) {
        std::int64_t start = FStartSample;
        SeekInternal(start);
    } else {
        Flush();
        Init();
    }
    FPosition = 0;
}

void TAuStreamedInput::DiscardFrames(std::int64_t frames) {
    std::int64_t left = 0;
    if (!CheckedMul(frames, FFrameSize, left))
        left = kInt64Max;
    while (left > 0) {
        std::uint8_t* buffer = nullptr;
        auto bytes = static_cast<std::uint32_t>(
            std::min<std::int64_t>(left, std::numeric_limits<std::int32_t>::max()));
        GetDataInternal(buffer, bytes);
        if (bytes == 0)
            return;
        left -= bytes;
    }
}

void TAuStreamedInput::SetStream(TStream* stream) {
    if (stream != FOwnedStream.get())
        FOwnedStream.reset();
    FStream = stream;
    FStreamAssigned = stream != nullptr;
}

void TAuStreamedInput::OwnStream(std::unique_ptr<TStream> stream) {
    FOwnedStream = std::move(stream);
    FStream = FOwnedStream.get();
    FStreamAssigned = false;
}

void TAuStreamedInput::ReleaseStream() {
    if (!FStreamAssigned) {
        FOwnedStream.reset();
        FStream = nullptr;
    } else if (FSeekable && FStream != nullptr) {
        FStream->SetPosition(0);
    }
}

// ---------------------------------------------------------------------------
// TAuFileIn

TAuFileIn::TAuFileIn(TComponent* owner) : TAuStreamedInput(owner) {}

// The concrete input has closed the file in its own destructor; the owned
// stream goes with the object.
TAuFileIn::~TAuFileIn() = default;

std::uint32_t TAuFileIn::GetBitsPerSample() {
    OpenFile();
    return FBitsPerSample;
}

std::uint32_t TAuFileIn::GetChannels() {
    OpenFile();
    return FChannels;
}

std::uint32_t TAuFileIn::GetSampleRate() {
    OpenFile();
    return FSampleRate;
}

std::uint32_t TAuFileIn::GetTotalTime() {
    OpenFile();
    const std::uint32_t sampleRate = GetSampleRate();
    const std::uint32_t channels = GetChannels();
    const std::uint32_t bitsPerSample = GetBitsPerSample();
    if (sampleRate == 0 || channels == 0 || bitsPerSample == 0)
        return 0;
    // Bytes per second as a 32-bit product; fewer than 8 bits per sample
    // make it 0, which must not reach the division.
    const std::uint32_t bytesPerSecond = sampleRate * channels * (bitsPerSample / 8);
    if (bytesPerSecond == 0)
        throw EDivByZero();
    const long double seconds = static_cast<long double>(FSize.load()) / bytesPerSecond;
    // Kept on purpose: the rounded seconds wrap to their low 32 bits, the
    // width callers take the length in.
    return static_cast<std::uint32_t>(RoundHalfEven(seconds));
}

std::int64_t TAuFileIn::GetTotalSamples() {
    OpenFile();
    const std::int64_t size = FSize;
    if (size > 0) {
        const std::uint32_t frameBytes = (FChannels * FBitsPerSample) / 8;
        FTotalSamples = CheckedDiv<std::int64_t>(size, frameBytes);
    } else {
        FTotalSamples = -1;
    }
    return FTotalSamples;
}

void TAuFileIn::Reset() {
    TAuInput::Reset();
    FOpenCount = 0;
}

void TAuFileIn::SetStream(TStream* stream) {
    CloseFile();
    TAuStreamedInput::SetStream(stream);
}

void TAuFileIn::SetFileName(const std::string& value) {
    CloseFile();
    FWideFileName = SystemToWide(value);
    FFileName = value;
}

void TAuFileIn::InitInternal() {
    if (FBusy)
        throw EAuException("The component is Busy");
    if (!FStreamAssigned && FWideFileName.empty()) {
        throw EAuException("The file name is not assigned");
    }
    FBusy = true;
    FPosition = 0;
    FRangeEmpty = false;
    OpenFile();
    if (const std::string reason = UnreadableReason(); !reason.empty())
        throw EAuException(reason);
    // Computed in 32 bits and stored in the 16-bit field, which wraps a frame
    // wider than 65535 bytes. The checks test the stored value on purpose: the
    // division and every later use then see one and the same frame size.
    FFrameSize = static_cast<std::uint16_t>((FChannels * FBitsPerSample) / 8);
    if (FFrameSize == 0 || FSampleRate == 0)
        throw EDivByZero();
    FTotalSamples = FSize / FFrameSize;
    FBufStart = 1;
    FBufEnd = 0;
    // The range, not the file, starts at position 0: the source is moved to
    // its first frame.
    if (FStartSample > 0) {
        // A source that cannot seek (a pipe) reaches the range's start by reading.
        if (FSeekable)
            Seek(0);
        else
            DiscardFrames(FStartSample);
        FPosition = 0;
    }
    if (FStartSample > 0 || FEndSample != -1) {
        const bool sizeKnown = FSize > 0;
        const std::int64_t total = FTotalSamples;
        // An end at or past the last frame is the same as "to the end"; a
        // source of unknown length (a stream) has no last frame and keeps it.
        if (FEndSample >= total && (sizeKnown || FSeekable))
            FEndSample = -1;
        // Saturated: a range beyond the 64-bit values is as good as no limit.
        std::int64_t count = 0;
        bool fits = FEndSample == -1 ? CheckedSub(total, FStartSample, count)
                                     : CheckedSub(FEndSample, FStartSample, count) &&
                                           CheckedAdd(count, 1, count);
        if (!fits)
            count = kInt64Max;
        std::int64_t size = 0;
        if (!CheckedMul(count, FFrameSize, size))
            size = kInt64Max;
        if (count <= 0 && (sizeKnown || FEndSample != -1)) {
            // A range that starts past the known end, or ends before it
            // starts, delivers nothing (a size of 0 alone would mean "no
            // limit"). With the size not determined, a range to the end keeps
            // its non-positive size: no limit.
            count = 0;
            size = 0;
            FEndOfStream = true;
            FRangeEmpty = true;
        }
        FTotalSamples = count;
        FSize = size;
    }
}

void TAuFileIn::FlushInternal() {
    CloseFile();
    FStartSample = 0;
    FEndSample = -1;
    FBusy = false;
}

std::string TAuFileIn::UnreadableReason() const {
    return {};
}

std::string TAuFileIn::DeliveryNote() const {
    return {};
}

bool TAuFileIn::Seek(std::int64_t sampleNum) {
    if (!FSeekable)
        return false;
    if (sampleNum < 0)
        return false;
    const std::int64_t total = FTotalSamples;
    if (total != 0 && total < sampleNum)
        return false;
    const TCriticalSectionGuard lock(FDataLock);
    if (!FBusy) {
        std::int64_t position = 0;
        if (!CheckedMul(sampleNum, FFrameSize, position))
            return false;
        FStartSample = sampleNum;
        FEndSample = -1;
        FPosition = position;
        return true;
    }
    try {
        FPrefetchCount = 0;
        FPrefetchOffset = 0;
        std::int64_t target = 0;
        if (!CheckedAdd(sampleNum, FStartSample, target))
            return false;
        const bool reached = SeekInternal(target);
        std::int64_t frames = 0;
        std::int64_t position = 0;
        if (!CheckedSub(target, FStartSample, frames) ||
            !CheckedMul(frames, FFrameSize, position)) {
            return false;
        }
        FPosition = position;
        return reached;
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------
// TAuOutput

TAuOutput::TAuOutput(TComponent* owner) : TComponent(owner) {
    FThread = std::make_unique<TAuThread>(this);
    AcquireEventHandler();
    FUsesEventHandler = true;
}

TAuOutput::~TAuOutput() {
    ShutDownBackgroundRuns();
}

void TAuOutput::ShutDownBackgroundRuns() {
    if (!FThread)
        return;
    Stop(false);
    // No event of ours may be in the queue or in dispatch once we are gone.
    if (EventHandler)
        EventHandler->Forget(this);
    FThread->Terminate();
    FThread->WaitFor();
    FThread.reset();
    if (FUsesEventHandler) {
        FUsesEventHandler = false;
        ReleaseEventHandler();
    }
}

void TAuOutput::SetInput(TAuInput* value) {
    if (FBusy) {
        Stop(false);
        FInput = value;
        FInputComponent = value;
        // Without an input there is nothing to run; the output stays idle.
        if (value != nullptr)
            Run();
    } else {
        FInput = value;
        FInputComponent = value;
    }
}

void TAuOutput::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove && component != nullptr && component == FInputComponent) {
        SetInput(nullptr);
    }
    TComponent::Notification(component, operation);
}

void TAuOutput::BlockingRun() {
    if (FInput == nullptr)
        throw EAuException("Input is not assigned");
    FBusy = true;
    try {
        Prepare();
        FCanOutput = true;
        while (DoOutput(false)) {
        }
    } catch (...) {
        // The failure goes to the caller; Done is not called, but the output
        // is idle again so that it can be run once more.
        FCanOutput = false;
        FBusy = false;
        throw;
    }
    FinishRun();
}

void TAuOutput::FinishRun() {
    if (!FBusy)
        return;
    FCanOutput = false;
    Done();
    FBusy = false;
}

std::int32_t TAuOutput::Progress() const {
    if (FInput == nullptr)
        return 0;
    const std::int64_t size = FInput->Size();
    if (size == -1)
        return -1;
    if (size == 0)
        return 0;
    const long double percent =
        static_cast<long double>(FInput->Position()) / static_cast<long double>(size) * 100.0L;
    const std::int64_t rounded = RoundHalfEven(percent);
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(rounded, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

std::string TAuOutput::ExceptionMessage() const {
    const std::lock_guard lock(FExceptionMessageLock);
    return FExceptionMessage;
}

void TAuOutput::SetExceptionMessage(const std::string& message) {
    const std::lock_guard lock(FExceptionMessageLock);
    FExceptionMessage = message;
}

void TAuOutput::Run() {
    const TCriticalSectionGuard lock(FRunLock);
    SetExceptionMessage({});
    // The input's busy message is worded differently; both texts are kept as
    // callers see them.
    if (FBusy)
        throw EAuException("Component is Busy");
    if (FInput == nullptr)
        throw EAuException("Input is not assigned");
    FBusy = true;
    ++FRuns;
    EventHandler->StartDispatching();
    FThread->StopRequested = false;
    FThread->WakeForRun();
}

void TAuOutput::Stop(bool async) {
    if (!FThread)
        return;
    TAuThread& worker = *FThread;
    worker.NotifyDone = async;
    worker.DonePosted = false;
    worker.StopRequested = true;
    if (async)
        return;
    // Whatever of ours is queued, in dispatch or still to come is for runs
    // that no longer count.
    FCancelledRuns = FRuns.load();
    EventHandler->MuteSender(this);
    EventHandler->RemoveEvents(this);
    SynchronizeWaitUntil([&worker] { return worker.Sleeping.load() || worker.DonePosted.load(); });
    EventHandler->UnmuteSender();
    worker.NotifyDone = true;
}

void TAuOutput::ExecuteRun(TAuThread& worker) {
    // Reporting a failure must not fail in turn and leave the worker: short
    // of memory for the report, the run still ends and the output is idle.
    const auto failed = [this](const char* message) noexcept {
        try {
            SetExceptionMessage(message);
            if (FOnThreadException)
                EventHandler->PostThreadException(this, FOnThreadException);
        } catch (...) {
            // Nothing is left to report with.
        }
    };
    bool prepared = false;
    try {
        Prepare();
        prepared = true;
    } catch (const std::exception& error) {
        failed(error.what());
    } catch (...) {
        failed("Unknown exception");
    }
    if (!prepared) {
        FBusy = false;
        return;
    }
    FCanOutput = true;
    bool more = true;
    while (!worker.StopRequested && more) {
        const std::int32_t progress = Progress();
        if (progress != FLastProgress) {
            FLastProgress = progress;
            if (FOnProgress)
                EventHandler->PostProgress(this, FOnProgress);
        }
        try {
            more = DoOutput(worker.StopRequested);
        } catch (const std::exception& error) {
            failed(error.what());
            break;
        } catch (...) {
            failed("Unknown exception");
            break;
        }
    }
    worker.StopRequested = false;
    // A failing Done has no caller to go to on the worker; the output is idle
    // again all the same.
    try {
        FinishRun();
    } catch (...) {
        FBusy = false;
    }
}

// ---------------------------------------------------------------------------
// TAuStreamedOutput, TAuFileOut

TAuStreamedOutput::TAuStreamedOutput(TComponent* owner) : TAuOutput(owner) {}

TAuStreamedOutput::~TAuStreamedOutput() = default;

TAuFileOut::TAuFileOut(TComponent* owner) : TAuStreamedOutput(owner) {}

TAuFileOut::~TAuFileOut() = default;

void TAuFileOut::SetFileMode() {
    FFileMode = 0;
}

void TAuFileOut::SetFileName(const std::string& value) {
    FWideFileName = SystemToWide(value);
    FFileName = value;
}

// ---------------------------------------------------------------------------
// TAuThread

// The thread itself starts with the first run: an output that is only ever
// run on its caller's thread (the command-line program's) costs no thread.
// Until then the worker counts as sleeping.
TAuThread::TAuThread(TAuOutput* output) : WakeEvent(false, false), Output(output) {}

TAuThread::~TAuThread() {
    Terminate();
    WaitFor();
}

void TAuThread::WaitForWake() {
    // No reset before the wait: a wake given while the worker was still
    // finishing its last run is the next run, not something to drop.
    Sleeping = true;
    WakeMainThread();
    WakeEvent.WaitFor(INFINITE);
    ++FWakesTaken;
    Sleeping = false;
    WakeMainThread();
}

void TAuThread::Wake() {
    WakeEvent.SetEvent();
}

void TAuThread::WakeForRun() {
    const std::uint64_t taken = FWakesTaken.load();
    Start();
    Wake();
    // No synchronised calls meanwhile: a handler could destroy this output
    // while its Run is on the stack. The worker never waits for the main thread.
    WaitUntilWoken([this, taken] { return FWakesTaken.load() != taken; });
}

void TAuThread::TerminatedSet() {
    Wake();
}

void TAuThread::Execute() {
    WaitForWake();
    while (!Terminated()) {
        Output->ExecuteRun(*this);
        EventHandler->PostDone(Output, this);
        DonePosted = true;
        WakeMainThread();
        if (!Terminated())
            WaitForWake();
    }
}

// ---------------------------------------------------------------------------
// TEventHandler

std::unique_ptr<TEventHandler> EventHandler;
std::int32_t EventHandlerUsers = 0;

// Like a worker, the event thread starts with the first background run: only
// such runs post notifications.
TEventHandler::TEventHandler() : QueueSignal(false, false, "mainevent") {}

void TEventHandler::StartDispatching() {
    Start();
}

TEventHandler::~TEventHandler() {
    Terminate();
    WaitFor();
}

void TEventHandler::TerminatedSet() {
    QueueSignal.SetEvent();
}

void TEventHandler::PostEvent(std::unique_ptr<TQueuedEvent> event) {
    {
        const TCriticalSectionGuard lock(QueueLock);
        if (event->Sender != MutedSender)
            EventQueue.push_back(std::move(event));
    }
    QueueSignal.SetEvent();
}

void TEventHandler::PostProgress(TAuOutput* sender, const TNotifyEvent& handler) {
    auto event = std::make_unique<TQueuedEvent>();
    event->Kind = TQueuedEvent::kProgress;
    event->Sender = sender;
    event->Handler = handler;
    event->Run = sender->FRuns.load();
    PostEvent(std::move(event));
}

void TEventHandler::PostThreadException(TAuOutput* sender, const TNotifyEvent& handler) {
    auto event = std::make_unique<TQueuedEvent>();
    event->Kind = TQueuedEvent::kThreadException;
    event->Sender = sender;
    event->Handler = handler;
    event->Run = sender->FRuns.load();
    PostEvent(std::move(event));
}

void TEventHandler::PostDone(TAuOutput* sender, TAuThread* worker) {
    auto event = std::make_unique<TQueuedEvent>();
    event->Kind = TQueuedEvent::kDone;
    event->Sender = sender;
    event->Worker = worker;
    event->WorkerWakes = worker->WakesTaken();
    event->Run = sender->FRuns.load();
    PostEvent(std::move(event));
}

void TEventHandler::RemoveEvents(TAuOutput* sender) {
    const TCriticalSectionGuard lock(QueueLock);
    std::erase_if(EventQueue, [sender](const auto& event) { return event->Sender == sender; });
}

void TEventHandler::MuteSender(TAuOutput* sender) {
    const TCriticalSectionGuard lock(QueueLock);
    MutedSender = sender;
}

void TEventHandler::UnmuteSender() {
    const TCriticalSectionGuard lock(QueueLock);
    MutedSender = nullptr;
}

std::unique_ptr<TQueuedEvent> TEventHandler::TakeFirst() {
    const TCriticalSectionGuard lock(QueueLock);
    if (EventQueue.empty())
        return nullptr;
    std::unique_ptr<TQueuedEvent> first = std::move(EventQueue.front());
    EventQueue.pop_front();
    return first;
}

void TEventHandler::CallHandler() {
    TNotifyEvent handler;
    TAuOutput* sender = nullptr;
    {
        const TCriticalSectionGuard lock(QueueLock);
        if (!Dispatching)
            return;
        handler = Dispatching->Handler;
        sender = Dispatching->Sender;
    }
    // A copy: the handler may destroy its sender, and the sender's handler with it.
    if (handler)
        handler(sender);
}

void TEventHandler::Forget(TAuOutput* sender) {
    RemoveEvents(sender);
    SynchronizeWaitUntil([this, sender] {
        const TCriticalSectionGuard lock(QueueLock);
        // Inside the sender's own handler the dispatch touches the sender no
        // more once the handler returns, so there is nothing to wait for.
        return !Dispatching || Dispatching->Sender != sender || HandlerRunning;
    });
}

bool TEventHandler::InHandler() {
    const TCriticalSectionGuard lock(QueueLock);
    return HandlerRunning;
}

void TEventHandler::RunOnMainThread(TQueuedEvent& event) {
    TAuOutput* sender = event.Sender;
    if (sender->RunCancelled(event.Run))
        return;
    if (event.Kind == TQueuedEvent::kDone) {
        if (!sender->FOnDone || !sender->FThread || !sender->FThread->NotifyDone)
            return;
        event.Handler = sender->FOnDone;
    }
    {
        const TCriticalSectionGuard lock(QueueLock);
        HandlerRunning = true;
    }
    try {
        CallHandler();
    } catch (...) {
        const TCriticalSectionGuard lock(QueueLock);
        HandlerRunning = false;
        throw;
    }
    const TCriticalSectionGuard lock(QueueLock);
    HandlerRunning = false;
}

void TEventHandler::Dispatch(TQueuedEvent& event) {
    if (event.Kind == TQueuedEvent::kDone) {
        // Only once the worker is back in its wait is the run really over
        // (it may have left it again already for the next run).
        TAuThread* worker = event.Worker;
        const std::uint64_t wakes = event.WorkerWakes;
        SynchronizeWaitUntil([worker, wakes] {
            return worker->Sleeping.load() || worker->Finished() || worker->WakesTaken() != wakes;
        });
        // Nothing of a run may be delivered after its done notification.
        TAuOutput* sender = event.Sender;
        RemoveEvents(sender);
    }
    try {
        TThread::Synchronize([this, &event] { RunOnMainThread(event); });
    } catch (...) {
        // A failing handler must not end the dispatch of everyone's events.
    }
}

void TEventHandler::Execute() {
    while (!Terminated()) {
        for (;;) {
            {
                const TCriticalSectionGuard lock(QueueLock);
                if (EventQueue.empty())
                    break;
                Dispatching = std::move(EventQueue.front());
                EventQueue.pop_front();
            }
            Dispatch(*Dispatching);
            {
                const TCriticalSectionGuard lock(QueueLock);
                Dispatching.reset();
            }
            WakeMainThread();
        }
        // Also looks every 100 ms, so a lost signal costs a delay, not a hang.
        QueueSignal.WaitFor(100);
    }
}

namespace {

// Event threads whose last output went away inside one of their own
// handlers: such a thread cannot be waited for until the handler returns,
// so it is terminated and waited for later (or when the process ends).
std::vector<std::unique_ptr<TEventHandler>>& RetiredEventHandlers() {
    static std::vector<std::unique_ptr<TEventHandler>> retired;
    return retired;
}

void WaitForRetiredEventHandlers() {
    std::erase_if(RetiredEventHandlers(), [](const auto& handler) { return handler->Finished(); });
}

}  // namespace

void AcquireEventHandler() {
    WaitForRetiredEventHandlers();
    if (EventHandlerUsers == 0)
        EventHandler = std::make_unique<TEventHandler>();
    ++EventHandlerUsers;
}

void ReleaseEventHandler() {
    if (EventHandlerUsers <= 0)
        return;
    if (--EventHandlerUsers > 0)
        return;
    if (EventHandler->InHandler()) {
        EventHandler->Terminate();
        RetiredEventHandlers().push_back(std::move(EventHandler));
        return;
    }
    // Terminate wakes the thread, so it ends at once rather than after its
    // next 100 ms look at the queue.
    EventHandler.reset();
    WaitForRetiredEventHandlers();
}
