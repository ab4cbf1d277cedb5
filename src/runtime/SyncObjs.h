// Locks shared by the threads of the program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// A re-entrant lock: the thread that holds it may enter it again and must
// leave it as often as it entered. Also usable with std::lock_guard and
// std::unique_lock (lock / unlock / try_lock).
class TCriticalSection {
  public:
    TCriticalSection() = default;
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }
    void Acquire() { Enter(); }
    void Release() { Leave(); }

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

  private:
    std::recursive_mutex mutex_;
};

// Holds a critical section for the lifetime of the guard.
class TCriticalSectionGuard {
  public:
    explicit TCriticalSectionGuard(TCriticalSection& section) : section_(section) {
        section_.Enter();
    }
    ~TCriticalSectionGuard() { section_.Leave(); }
    TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
    TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

  private:
    TCriticalSection& section_;
};

enum class TWaitResult { wrSignaled, wrTimeout };

// Waits without time limit.
inline constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

// An event a thread can wait on. An auto-reset event lets one waiter through
// per SetEvent and is then not signalled again; a manual-reset one stays
// signalled until ResetEvent. A signal given while nobody waits is kept, so
// no wake-up is lost. Names make events shareable between processes on
// other systems; here an event is private to the process and the name is
// only kept.
class TEvent {
  public:
    explicit TEvent(bool manualReset = false, bool initialState = false, std::string name = {})
        : manualReset_(manualReset), signalled_(initialState), name_(std::move(name)) {}
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent() {
        {
            const std::lock_guard lock(mutex_);
            signalled_ = true;
        }
        if (manualReset_) {
            changed_.notify_all();
        } else {
            changed_.notify_one();
        }
    }

    void ResetEvent() {
        const std::lock_guard lock(mutex_);
        signalled_ = false;
    }

    // Waits until signalled or timeoutMs milliseconds have passed (INFINITE: no limit).
    TWaitResult WaitFor(std::uint32_t timeoutMs = INFINITE) {
        std::unique_lock lock(mutex_);
        const auto isSignalled = [this] { return signalled_; };
        if (timeoutMs == INFINITE) {
            changed_.wait(lock, isSignalled);
        } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSignalled)) {
            return TWaitResult::wrTimeout;
        }
        if (!manualReset_)
            signalled_ = false;
        return TWaitResult::wrSignaled;
    }

    const std::string& Name() const { return name_; }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const bool manualReset_;
    bool signalled_;
    const std::string name_;
};
