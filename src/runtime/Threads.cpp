#include "runtime/Threads.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <new>

#include "runtime/Exception.h"

namespace {

// The thread that runs the static initialisation is the one that starts the process.
const std::thread::id kMainThread = std::this_thread::get_id();

// One synchronised call, owned by the waiting caller.
struct SyncRequest {
    const std::function<void()>* call = nullptr;
    std::exception_ptr failure;
    bool done = false;
};

// The queue of synchronised calls, and the signal that every change of state
// a waiter may test is announced on.
struct SyncState {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<SyncRequest*> queue;
    std::uint64_t wakes = 0;  // counts WakeMainThread calls
};

// Never destroyed: threads still waiting while the process ends (an event
// thread whose last output was never destroyed) must find it intact.
SyncState& Sync() {
    alignas(SyncState) static std::array<std::byte, sizeof(SyncState)> storage;
    static SyncState* const state = ::new (storage.data()) SyncState();
    return *state;
}

// Runs every queued call; lock is held on entry and exit, released around calls.
bool RunQueuedCalls(std::unique_lock<std::mutex>& lock) {
    SyncState& state = Sync();
    bool ran = false;
    while (!state.queue.empty()) {
        SyncRequest* request = state.queue.front();
        state.queue.pop_front();
        lock.unlock();
        try {
            (*request->call)();
        } catch (...) {
            request->failure = std::current_exception();
        }
        lock.lock();
        request->done = true;
        ran = true;
        state.changed.notify_all();
    }
    return ran;
}

// Bounds a wait between two tests of a condition whose change was not announced.
constexpr auto kSafetyWake = std::chrono::milliseconds(10);

}  // namespace

bool IsMainThread() {
    return std::this_thread::get_id() == kMainThread;
}

TThread::~TThread() {
    if (thread_.joinable()) {
        Terminate();
        WaitFor();
    }
}

void TThread::Start() {
    if (started_)
        return;
    started_ = true;
    thread_ = std::thread([this] { Body(); });
}

void TThread::Body() {
    try {
        Execute();
    } catch (...) {
        fatalError_ = std::current_exception();
    }
    finished_.store(true);
    WakeMainThread();
}

void TThread::Terminate() {
    terminated_.store(true);
    TerminatedSet();
}

void TThread::WaitFor() {
    if (!thread_.joinable())
        return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        throw Exception("Thread Error: a thread cannot wait for itself");
    }
    SynchronizeWaitUntil([this] { return finished_.load(); });
    thread_.join();
}

std::string TThread::FatalException() const {
    if (!finished_.load() || !fatalError_)
        return {};
    try {
        std::rethrow_exception(fatalError_);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown exception";
    }
}

void TThread::Synchronize(const std::function<void()>& call) {
    if (IsMainThread()) {
        call();
        return;
    }
    SyncRequest request;
    request.call = &call;
    SyncState& state = Sync();
    {
        std::unique_lock lock(state.lock);
        state.queue.push_back(&request);
        state.changed.notify_all();
        state.changed.wait(lock, [&request] { return request.done; });
    }
    if (request.failure)
        std::rethrow_exception(request.failure);
}

bool CheckSynchronize(std::uint32_t timeoutMs) {
    if (!IsMainThread())
        return false;
    SyncState& state = Sync();
    std::unique_lock lock(state.lock);
    if (state.queue.empty() && timeoutMs > 0) {
        // Also ends early when woken: the caller may be waiting for a change.
        const std::uint64_t wakes = state.wakes;
        state.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&state, wakes] {
            return !state.queue.empty() || state.wakes != wakes;
        });
    }
    return RunQueuedCalls(lock);
}

void SynchronizeWaitUntil(const std::function<bool()>& condition) {
    const bool mainThread = IsMainThread();
    SyncState& state = Sync();
    std::unique_lock lock(state.lock);
    for (;;) {
        if (condition())
            return;
        if (mainThread && RunQueuedCalls(lock))
            continue;
        state.changed.wait_for(lock, kSafetyWake);
    }
}

void WaitUntilWoken(const std::function<bool()>& condition) {
    SyncState& state = Sync();
    std::unique_lock lock(state.lock);
    while (!condition()) state.changed.wait_for(lock, kSafetyWake);
}

void WakeMainThread() {
    SyncState& state = Sync();
    const std::lock_guard lock(state.lock);
    ++state.wakes;
    state.changed.notify_all();
}
