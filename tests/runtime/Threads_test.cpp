/*
 * Checks threads, events and the hand-over of calls to the main thread. A worker passes a function
 * to Synchronize and waits until the main thread runs it, which happens in CheckSynchronize,
 * WaitFor or SynchronizeWaitUntil. Ending a thread is cooperative: Terminate sets a flag, and the
 * body has to look at it. The main thread must therefore keep servicing calls while a worker may
 * be waiting for one.
 */
#include "runtime/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "runtime/Exception.h"
#include "runtime/SyncObjs.h"

namespace {

// Runs a function as its Execute.
class TFunctionThread : public TThread {
  public:
    // Started in the constructor's body, when wake and body_ are already initialised; the new
    // thread may use both at once.
    explicit TFunctionThread(std::function<void(TFunctionThread&)> body) : body_(std::move(body)) {
        Start();
    }
    // The thread must have ended before wake and body_ are destroyed. A base class destructor
    // would run too late for that.
    ~TFunctionThread() override {
        Terminate();
        WaitFor();
    }
    using TThread::Terminated;

  protected:
    void Execute() override { body_(*this); }
    // Wakes a body that sleeps on wake, which would otherwise not notice the flag.
    void TerminatedSet() override { wake.SetEvent(); }

  public:
    TEvent wake;

  private:
    std::function<void(TFunctionThread&)> body_;
};

TEST(ThreadPlatform, TerminateEndsTheThreadAndWaitForWaits) {
    std::atomic<int> turns{0};
    TEvent started;
    TFunctionThread thread([&](TFunctionThread& self) {
        started.SetEvent();
        while (!self.Terminated()) {
            ++turns;
            // Waits without a time limit, so the loop ends only because Terminate also signals the
            // event.
            self.wake.WaitFor(INFINITE);
        }
    });
    // Makes sure that the body is running, so that Finished() is checked on a live thread.
    started.WaitFor(INFINITE);
    EXPECT_FALSE(thread.Finished());
    thread.Terminate();
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
    thread.WaitFor();  // again: nothing to wait for
}

TEST(ThreadPlatform, AnEscapingExceptionIsKept) {
    TFunctionThread thread([](TFunctionThread&) { throw Exception("worker failed"); });
    // An exception that left a plain std::thread would end the program. Here its message is kept
    // for whoever waits.
    thread.WaitFor();
    EXPECT_EQ(thread.FatalException(), "worker failed");
}

TEST(ThreadPlatform, SynchronizeRunsTheCallOnTheMainThread) {
    ASSERT_TRUE(IsMainThread());
    // ranOn and failure need no lock: both are written before the worker sets the atomic flag, and
    // read after the thread has ended.
    std::thread::id ranOn;
    std::atomic<bool> returned{false};
    std::string failure;
    TFunctionThread thread([&](TFunctionThread&) {
        TThread::Synchronize([&] { ranOn = std::this_thread::get_id(); });
        try {
            // The exception is thrown on the main thread but comes out of Synchronize on the
            // worker, where it is caught.
            TThread::Synchronize([] { throw Exception("from the main thread"); });
        } catch (const Exception& error) {
            failure = error.what();
        }
        returned = true;
    });
    while (!returned) CheckSynchronize(1000);  // each call ends when woken
    thread.WaitFor();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(failure, "from the main thread");
}

TEST(ThreadPlatform, SynchronizeOnTheMainThreadRunsAtOnce) {
    bool ran = false;
    TThread::Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
    // The call above ran directly and left nothing in the queue.
    EXPECT_FALSE(CheckSynchronize(0));
}

TEST(ThreadPlatform, WaitForOnTheMainThreadServicesSynchronisedCalls) {
    bool ran = false;
    TFunctionThread thread([&](TFunctionThread&) { TThread::Synchronize([&] { ran = true; }); });
    thread.WaitFor();  // would never return if it did not run the call
    EXPECT_TRUE(ran);
}

TEST(ThreadPlatform, CheckSynchronizeOffTheMainThreadDoesNothing) {
    // Starts as true so that the false checked below must come from the call.
    bool result = true;
    std::thread other([&] { result = CheckSynchronize(0); });
    other.join();
    EXPECT_FALSE(result);
}

TEST(ThreadPlatform, AutoResetEventKeepsOneSignalForOneWaiter) {
    // The first flag chooses manual reset and the second the initial state, so this event starts
    // unsignalled and one successful wait uses the signal up.
    TEvent event(false, false, "mainevent");
    EXPECT_EQ(event.Name(), "mainevent");
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
    event.SetEvent();  // nobody waits yet: the signal is kept
    event.SetEvent();  // and not counted twice
    EXPECT_EQ(event.WaitFor(INFINITE), TWaitResult::wrSignaled);
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
    event.SetEvent();
    event.ResetEvent();
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);

    TEvent manual(true, true);
    EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
    // A manual reset event stays signalled after a wait, so the second one succeeds too.
    EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
}

TEST(ThreadPlatform, EventWakesAWaitingThread) {
    TEvent event;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        event.WaitFor(INFINITE);
        woke = true;
    });
    // May come before the waiter has begun to wait; the signal is kept, so the test does not
    // depend on timing.
    event.SetEvent();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(ThreadPlatform, SynchronizeWaitUntilSeesAnnouncedChanges) {
    std::atomic<bool> flag{false};
    std::thread setter([&] {
        // The flag is set before the wake-up. The other way round, the main thread could wake,
        // still see false and go back to sleep.
        flag = true;
        WakeMainThread();
    });
    SynchronizeWaitUntil([&] { return flag.load(); });
    setter.join();
    EXPECT_TRUE(flag);
}

}  // namespace
