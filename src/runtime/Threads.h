// Threads, and the calls that other threads hand to the main thread.
//
// A worker that must run something on the main thread calls
// TThread::Synchronize(call): the call is queued and the worker waits until
// the main thread has run it. The main thread runs queued calls when it
// calls CheckSynchronize (or waits in SynchronizeWaitUntil or TThread::WaitFor).
// A program that never services the queue must never have a worker
// synchronise. The main thread is the thread that started the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <thread>

class TThread {
  public:
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // A thread still running is terminated and waited for; a subclass must
    // do that in its own destructor already, while its Execute can still run.
    virtual ~TThread();

    // Asks Execute to end; it polls Terminated.
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    // True once Execute has returned.
    bool Finished() const { return finished_.load(); }
    // True once Start has been called (on the thread that starts threads).
    bool Started() const { return started_; }
    // Waits for Execute to return (servicing synchronised calls when called
    // on the main thread). Does nothing when the thread never started or was
    // already waited for; raises Exception when called by the thread itself.
    void WaitFor();
    // The message of an exception that escaped Execute, if one did.
    std::string FatalException() const;

    // Runs call on the main thread and waits for it; on the main thread it
    // runs at once. An exception of the call is raised again in the caller.
    static void Synchronize(const std::function<void()>& call);

  protected:
    TThread() = default;
    // Starts Execute on a new thread, once; later calls do nothing. Called
    // when the object is complete (last in the most derived constructor, or
    // when the thread is first needed), so that Execute never sees a
    // half-built object.
    void Start();
    virtual void Execute() = 0;
    // Called by Terminate once the flag is set, so a subclass can wake its wait.
    virtual void TerminatedSet() {}

  private:
    void Body();

    std::thread thread_;
    bool started_ = false;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    // What escaped Execute, written by the thread before finished_; kept as
    // it was thrown, so that keeping it needs no memory the thread may lack.
    std::exception_ptr fatalError_;
};

// True on the thread that started the process.
bool IsMainThread();

// On the main thread: runs the queued synchronised calls, first waiting up to
// timeoutMs for one when none is queued (or until WakeMainThread is called).
// Returns whether any ran. On any other thread it does nothing and returns false.
bool CheckSynchronize(std::uint32_t timeoutMs = 0);

// Waits until condition() is true, re-testing it whenever WakeMainThread is
// called; on the main thread it runs synchronised calls meanwhile. A call it
// runs may destroy anything, so the condition must not touch what a handler
// could destroy.
void SynchronizeWaitUntil(const std::function<bool()>& condition);

// The same wait without running synchronised calls on any thread: for a
// caller whose own state a handler could change or destroy meanwhile.
void WaitUntilWoken(const std::function<bool()>& condition);

// Tells waiters in CheckSynchronize and SynchronizeWaitUntil to look again;
// called after changing state such a waiter may be testing.
void WakeMainThread();
