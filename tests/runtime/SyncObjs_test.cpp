/*
 * Checks that a critical section lets its own thread in again and keeps others out until it has
 * been left as often as entered.
 */
#include "runtime/SyncObjs.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
    TCriticalSection section;
    {
        TCriticalSectionGuard outer(section);
        TCriticalSectionGuard inner(section);  // the same thread enters again
        bool otherGotIn = true;
        // The attempt needs a second thread, since TryEnter on this one would succeed.
        std::thread other([&] {
            otherGotIn = section.TryEnter();
            if (otherGotIn)
                section.Leave();
        });
        other.join();
        EXPECT_FALSE(otherGotIn);
    }
    bool otherGotIn = false;
    std::thread other([&] {
        otherGotIn = section.TryEnter();
        if (otherGotIn)
            section.Leave();
    });
    other.join();
    EXPECT_TRUE(otherGotIn);
}

}  // namespace
