// Background runs: the worker is held at chosen blocks by a gate the test
// opens, and the main thread services the synchronised calls, so every test
// is deterministic without sleeping.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

#include "audio/AuClasses.h"
#include "helpers/AuTestComponents.h"

namespace {

// Runs synchronised calls on this (the main) thread until condition holds.
template <typename Condition>
void PumpUntil(Condition condition) {
    while (!condition()) CheckSynchronize(50);
}

// Opens the gate once the output's worker has been asked to stop, so that a
// Stop(false) or a destructor on the main thread can wait for the worker.
class GateOpener {
  public:
    // The worker pointer is taken on the constructing thread, before the output can be stopped or
    // destroyed; the new thread never touches the output itself. Once the flag has been seen, the
    // worker is not accessed again.
    GateOpener(TAuOutput& output, TBlockGate& gate)
        : thread_([worker = output.Thread(), &gate] {
              while (!worker->StopRequested) std::this_thread::yield();
              // Opening the gate any earlier would let the run end by itself before the stop was
              // requested.
              gate.PermitAll();
          }) {}
    // Joining means the gate and the worker pointer are no longer in use after the scope. It waits
    // forever if nobody requests a stop within that scope.
    ~GateOpener() { thread_.join(); }

  private:
    std::thread thread_;
};

// Counts the notifications of an output and where they ran.
struct Notifications {
    // Atomic because a handler called on the wrong thread, the very thing offMainThread detects,
    // would otherwise race with the test's reads.
    std::atomic<int> done{0};
    std::atomic<int> progress{0};
    std::atomic<int> exceptions{0};
    std::atomic<bool> offMainThread{false};

    // The handlers capture this, so the object must outlive their use or be replaced by other
    // handlers first.
    void Attach(TAuOutput& output) {
        output.SetOnDone([this](TComponent*) { Count(done); });
        output.SetOnProgress([this](TComponent*) { Count(progress); });
        output.SetOnThreadException([this](TComponent*) { Count(exceptions); });
    }
    void Count(std::atomic<int>& counter) {
        if (!IsMainThread())
            offMainThread = true;
        ++counter;
    }
};

class BackgroundRun : public ::testing::Test {
  protected:
    BackgroundRun() : input_(PatternBytes(0, 1000)) {
        // Progress needs a size: with 1000 bytes, each block of 10 is exactly one percent.
        input_.SetSize(1000);
        output_.SetInput(&input_);
        output_.ChunkSize = 10;  // 100 blocks, then one that finds the end
        output_.Gate = &gate_;
        seen_.Attach(output_);
    }

    // The gate opens first, since pumping has no time limit and a held worker would never finish.
    // The done count is not reset here, so a test that calls this for a later run must zero it
    // first.
    void RunToTheEnd() {
        gate_.PermitAll();
        PumpUntil([this] { return seen_.done > 0; });
    }

    // The gate and the input are declared before the output, so they are destroyed after it and
    // its worker can use them to the end.
    TBlockGate gate_;
    TMemoryIn input_;
    TRecordingOut output_;
    Notifications seen_;
};

TEST_F(BackgroundRun, RunsOnTheWorkerAndReportsOnTheMainThread) {
    output_.Run();
    // Certain to hold, because the gate has no permits yet and the run cannot finish.
    EXPECT_TRUE(output_.Busy());
    RunToTheEnd();
    EXPECT_EQ(output_.Collected(), PatternBytes(0, 1000));
    // DoneCalls counts the finishing step inside the output; seen_.done counts the notification
    // delivered to the main thread. The failure tests below rely on the difference.
    EXPECT_EQ(output_.DoneCalls(), 1);
    EXPECT_FALSE(output_.Busy());
    EXPECT_FALSE(seen_.offMainThread);
    EXPECT_EQ(seen_.exceptions, 0);
    EXPECT_EQ(output_.ExceptionMessage(), "");
}

TEST_F(BackgroundRun, ProgressIsPostedOncePerWholePercent) {
    output_.Run();
    RunToTheEnd();
    // Each of the 100 full blocks crosses one percent, and the final empty one adds nothing.
    EXPECT_EQ(seen_.progress, 100);  // 1 % to 100 %; 0 % is where it starts
    EXPECT_EQ(seen_.done, 1);
}

TEST_F(BackgroundRun, RunWhileBusy) {
    output_.Run();
    // Waits until the worker is inside its first block, so the second Run surely meets a run in
    // progress.
    gate_.WaitEntered(1);
    try {
        output_.Run();
        FAIL();
    } catch (const EAuException& failure) {
        EXPECT_STREQ(failure.what(), "Component is Busy");
    }
    RunToTheEnd();
    // The refused call must neither disturb the first run nor add a notification.
    EXPECT_EQ(seen_.done, 1);
    EXPECT_EQ(output_.DoneCalls(), 1);
}

TEST_F(BackgroundRun, RunWithoutInputThenWithOne) {
    output_.SetInput(nullptr);
    try {
        output_.Run();
        FAIL();
    } catch (const EAuException& failure) {
        EXPECT_STREQ(failure.what(), "Input is not assigned");
    }
    // A refused Run must leave the output idle, or the next one would fail as busy.
    EXPECT_FALSE(output_.Busy());
    output_.SetInput(&input_);
    output_.Run();
    RunToTheEnd();
    EXPECT_EQ(output_.Collected(), PatternBytes(0, 1000));
}

TEST_F(BackgroundRun, AsynchronousStopEndsAfterTheCurrentBlock) {
    output_.Run();
    // Two permits let the first two blocks pass and leave the worker waiting in the third.
    gate_.Permit(2);
    gate_.WaitEntered(3);  // held in the third block
    // Returns without waiting for the worker, so this thread can open the gate itself afterwards.
    output_.Stop(true);
    RunToTheEnd();
    // The third block was already entered and is completed; the stop takes effect before a fourth,
    // and the finishing step still runs.
    EXPECT_EQ(output_.Steps(),
              (std::vector<std::string>{"Prepare", "DoOutput", "DoOutput", "DoOutput", "Done"}));
    EXPECT_EQ(seen_.done, 1);
    EXPECT_FALSE(seen_.offMainThread);
    EXPECT_FALSE(output_.Busy());
}

TEST_F(BackgroundRun, SynchronousStopReturnsWhenTheWorkerIsDoneAndDeliversNothing) {
    output_.Run();
    gate_.Permit(5);
    gate_.WaitEntered(6);  // progress of the first blocks is queued by now
    {
        // Stop(false) blocks this thread, so the gate must be opened from another one.
        const GateOpener opener(output_, gate_);
        output_.Stop(false);
        EXPECT_EQ(output_.DoneCalls(), 1);  // the run is finished when Stop returns
        EXPECT_FALSE(output_.Busy());
    }
    // A second run on the same output: its done notification comes after
    // anything of the first run that could still have been delivered.
    Notifications second;
    second.Attach(output_);
    output_.Run();
    // The gate stays open after PermitAll, so this run needs no further permits.
    PumpUntil([&] { return second.done > 0; });
    EXPECT_EQ(seen_.done, 0);
    EXPECT_EQ(seen_.progress, 0);
    EXPECT_EQ(second.done, 1);
}

TEST_F(BackgroundRun, SettingTheInputDuringARunRestartsOnTheNewInput) {
    TMemoryIn other(PatternBytes(5000, 300));
    output_.Run();
    gate_.Permit(1);
    gate_.WaitEntered(2);
    {
        const GateOpener opener(output_, gate_);
        // Setting the input waits for the running worker, hence the opener, and then starts the
        // new run by itself: there is no second Run call in this test.
        output_.SetInput(&other);
    }
    EXPECT_EQ(output_.Input(), &other);
    PumpUntil([this] { return seen_.done > 0; });
    EXPECT_EQ(seen_.done, 1);  // for the run on the new input only
    // The interrupted run also goes through its finishing step, although its done notification is
    // not delivered.
    EXPECT_EQ(output_.DoneCalls(), 2);
    const auto collected = output_.Collected();
    // Checked first because end() - 300 is invalid on a shorter vector. Bytes of the old input
    // stand in front, so only the last 300 are compared.
    ASSERT_GE(collected.size(), 300u);
    EXPECT_EQ(std::vector<std::uint8_t>(collected.end() - 300, collected.end()),
              PatternBytes(5000, 300));
}

TEST_F(BackgroundRun, StopRightAfterRunIsNotLost) {
    TBlockGate prepareGate;
    // A gate of its own holds the worker in Prepare, before any block is reached.
    output_.PrepareGate = &prepareGate;
    output_.Run();
    output_.Stop(true);  // the worker has not got past Prepare yet
    prepareGate.PermitAll();
    RunToTheEnd();
    // The pending stop is honoured before the first block, so no DoOutput appears, yet the run is
    // finished properly.
    EXPECT_EQ(output_.Steps(), (std::vector<std::string>{"Prepare", "Done"}));
    EXPECT_EQ(seen_.done, 1);
}

TEST_F(BackgroundRun, ClearingTheInputDuringARunLeavesTheOutputIdle) {
    output_.Run();
    gate_.WaitEntered(1);
    {
        const GateOpener opener(output_, gate_);
        output_.SetInput(nullptr);
    }
    EXPECT_EQ(output_.Input(), nullptr);
    EXPECT_FALSE(output_.Busy());
    EXPECT_EQ(output_.DoneCalls(), 1);
    output_.SetInput(&input_);  // and it runs again
    // Zeroed so that the wait below ends on the new run's notification.
    seen_.done = 0;
    output_.Run();
    PumpUntil([this] { return seen_.done > 0; });
}

TEST_F(BackgroundRun, ARunStartedFromTheDoneHandler) {
    // A plain int is enough, since the handler runs on this thread inside CheckSynchronize.
    int runs = 0;
    // Replaces the fixture's handler, so seen_.done stays 0 and the wait is on runs. The output
    // has to be idle already when the handler is called, or the nested Run would throw. Calls one
    // and two start another run, call three does not.
    output_.SetOnDone([&](TComponent*) {
        if (++runs < 3)
            output_.Run();
    });
    gate_.PermitAll();
    output_.Run();
    PumpUntil([&] { return runs == 3; });
    EXPECT_EQ(output_.DoneCalls(), 3);
    // The output keeps collecting across runs, and each run reads the input from its start: 3
    // times 1000 bytes.
    EXPECT_EQ(output_.Collected().size(), 3000u);
}

TEST_F(BackgroundRun, FailureInPrepare) {
    output_.FailPrepare = 1;
    output_.Run();
    // No permit is needed, because the failure comes before the first block.
    PumpUntil([this] { return seen_.done > 0; });
    EXPECT_EQ(output_.ExceptionMessage(), "prepare failed");
    EXPECT_EQ(seen_.exceptions, 1);
    // The finishing step is skipped when Prepare fails, but the done notification still arrives.
    EXPECT_EQ(output_.DoneCalls(), 0);
    EXPECT_FALSE(output_.Busy());
}

TEST_F(BackgroundRun, FailureInABlock) {
    output_.FailAtBlock = 3;
    output_.Run();
    RunToTheEnd();
    EXPECT_EQ(output_.ExceptionMessage(), "block failed");
    EXPECT_EQ(seen_.exceptions, 1);
    EXPECT_EQ(output_.DoneCalls(), 1);  // the run still finishes
    EXPECT_FALSE(output_.Busy());
    output_.FailAtBlock = -1;
    output_.Run();  // a later run clears the message
    EXPECT_EQ(output_.ExceptionMessage(), "");
    // Zeroing after Run loses nothing, since notifications are only delivered while this thread
    // pumps.
    seen_.done = 0;
    RunToTheEnd();
}

TEST_F(BackgroundRun, FailureInFinishRunIsSwallowed) {
    output_.FailDone = true;
    output_.Run();
    // The wait itself is part of the test: done must be notified even though the finishing step
    // throws.
    RunToTheEnd();
    EXPECT_FALSE(output_.Busy());
    EXPECT_EQ(seen_.exceptions, 0);
    EXPECT_EQ(output_.ExceptionMessage(), "");
}

TEST(BackgroundRunLife, BlockingRunsStartNoThread) {
    TMemoryIn input(PatternBytes(0, 100));
    TRecordingOut output;
    output.SetInput(&input);
    output.BlockingRun();
    // The worker object exists after a blocking run, but its thread has not been started.
    ASSERT_NE(output.Thread(), nullptr);
    EXPECT_FALSE(output.Thread()->Started());
    EXPECT_FALSE(EventHandler->Started());
    std::atomic<int> done{0};
    output.SetOnDone([&](TComponent*) { ++done; });
    output.Run();
    EXPECT_TRUE(output.Thread()->Started());
    EXPECT_TRUE(EventHandler->Started());
    PumpUntil([&] { return done > 0; });
}

TEST(BackgroundRunLife, DestroyingARunningOutputStopsItFirst) {
    TBlockGate gate;
    TMemoryIn input(PatternBytes(0, 1000));
    auto output = std::make_unique<TRecordingOut>();
    output->SetInput(&input);
    output->ChunkSize = 10;
    output->Gate = &gate;
    output->Run();
    gate.WaitEntered(1);
    {
        // Must be built before the reset, because it asks the output for its worker.
        const GateOpener opener(*output, gate);
        // The destructor waits for the worker, which stays held until the opener sees the stop
        // request.
        output.reset();
    }
    EXPECT_EQ(EventHandlerUsers, 0);
    EXPECT_EQ(EventHandler, nullptr);
}

TEST(BackgroundRunLife, TheLastOutputEndsTheEventThread) {
    // Depends on every earlier test having destroyed its outputs.
    EXPECT_EQ(EventHandler, nullptr);
    auto first = std::make_unique<TRecordingOut>();
    // Kept only to compare addresses: the second output must share the handler, not replace it.
    TEventHandler* shared = EventHandler.get();
    ASSERT_NE(shared, nullptr);
    auto second = std::make_unique<TRecordingOut>();
    EXPECT_EQ(EventHandler.get(), shared);
    EXPECT_EQ(EventHandlerUsers, 2);
    first.reset();
    EXPECT_EQ(EventHandlerUsers, 1);
    second.reset();
    EXPECT_EQ(EventHandlerUsers, 0);
    EXPECT_EQ(EventHandler, nullptr);
}

TEST(BackgroundRunLife, AnOutputMayBeDestroyedInItsOwnDoneHandler) {
    TMemoryIn input(PatternBytes(0, 100));
    auto* output = new TRecordingOut();
    std::unique_ptr<TRecordingOut> owned(output);
    bool destroyed = false;
    output->SetInput(&input);
    output->SetOnDone([&](TComponent*) {
        owned.reset();
        destroyed = true;
    });
    output->Run();
    PumpUntil([&] { return destroyed; });
    // The shared event handler has lost its last user although the output was destroyed from
    // inside a notification.
    EXPECT_EQ(EventHandlerUsers, 0);
    // A new output after that works as before.
    TRecordingOut next;
    std::atomic<int> done{0};
    next.SetInput(&input);
    next.SetOnDone([&](TComponent*) { ++done; });
    next.Run();
    PumpUntil([&] { return done > 0; });
}

TEST(BackgroundRunLife, OutputsDestroyedAtAnyPointOfARun) {
    // 200 runs, each stopped or ended at a random point in a random way.
    std::mt19937 random(20261221);
    TMemoryIn input(PatternBytes(0, 200));
    input.SetSize(200);
    std::unique_ptr<TRecordingOut> output;
    for (int round = 0; round < 200; ++round) {
        // A new output is made in the first round, after a round that destroyed it, and otherwise
        // about one time in four. The other rounds reuse the output, so leftovers of an earlier
        // run would show.
        if (!output || random() % 4 == 0) {
            output = std::make_unique<TRecordingOut>();
            output->SetInput(&input);
            output->ChunkSize = 10;  // 21 DoOutput calls per full run
        }
        TBlockGate gate;
        TBlockGate prepareGate;
        Notifications seen;
        seen.Attach(*output);
        output->Gate = &gate;
        output->PrepareGate = &prepareGate;
        // Values 0 to 20 hold the worker in block 1 to 21. With 20, all the data has passed and
        // the worker waits in the call that finds the end.
        const int blocks = static_cast<int>(random() % 22);  // 21: held in Prepare
        const bool inPrepare = blocks == 21;
        if (!inPrepare)
            prepareGate.PermitAll();
        gate.Permit(blocks);
        output->Run();
        if (inPrepare) {
            prepareGate.WaitEntered(1);
        } else {
            gate.WaitEntered(blocks + 1);
        }
        // Opens both gates, as the worker may be waiting at either one.
        const auto openAll = [&] {
            prepareGate.PermitAll();
            gate.PermitAll();
        };
        switch (random() % 4) {
            case 0:  // run to the end
                openAll();
                PumpUntil([&] { return seen.done > 0; });
                break;
            case 1:  // asynchronous stop
                output->Stop(true);
                openAll();
                PumpUntil([&] { return seen.done > 0; });
                break;
            case 2: {  // synchronous stop
                // The worker is captured by value on this thread; the opener must not read output,
                // which the destroying case below resets while the opener runs.
                std::thread opener([&, worker = output->Thread()] {
                    while (!worker->StopRequested) std::this_thread::yield();
                    openAll();
                });
                output->Stop(false);
                opener.join();
                EXPECT_FALSE(output->Busy());
                break;
            }
            default: {  // destroyed while running
                std::thread opener([&, worker = output->Thread()] {
                    while (!worker->StopRequested) std::this_thread::yield();
                    openAll();
                });
                output.reset();
                opener.join();
                break;
            }
        }
        if (output) {
            EXPECT_FALSE(output->Busy()) << round;
            // The gates and counters of this round are about to be destroyed, so an output that
            // lives on must drop its pointers and handlers to them.
            output->Gate = nullptr;
            output->PrepareGate = nullptr;
            output->SetOnDone(nullptr);
            output->SetOnProgress(nullptr);
            output->SetOnThreadException(nullptr);
        }
    }
    // The last round may leave an output alive, which would still count as a user.
    output.reset();
    EXPECT_EQ(EventHandlerUsers, 0);
}

}  // namespace
