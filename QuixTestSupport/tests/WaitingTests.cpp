#include "QuixTestSupport/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <thread>

namespace quix::test {
namespace {

// The two calls runUntilIdle makes of a loop, over a queue of handlers that
// may queue more.
struct HandlerQueue {
    std::deque<std::function<void()>> ready;
    int restarts { 0 };

    void restart() { ++restarts; }
    std::size_t poll()
    {
        std::size_t ran = 0;
        for (std::size_t count = ready.size(); count > 0; --count, ++ran) {
            std::function<void()> handler = std::move(ready.front());
            ready.pop_front();
            handler();
        }
        return ran;
    }
};

TEST(RunUntilIdle, RunsHandlersAndTheOnesTheyQueueUntilNoneIsLeft)
{
    HandlerQueue loop;
    int depth = 0;
    std::function<void()> nest = [&] {
        if (++depth < 5)
            loop.ready.push_back(nest);
    };
    loop.ready.push_back(nest);
    runUntilIdle(loop);
    EXPECT_EQ(depth, 5);
    EXPECT_TRUE(loop.ready.empty());
    EXPECT_EQ(loop.restarts, 1);

    runUntilIdle(loop);
    EXPECT_EQ(depth, 5);
    EXPECT_EQ(loop.restarts, 2);
}

TEST(WaitUntil, SeesWhatAnotherThreadBringsAbout)
{
    std::atomic<bool> done { false };
    std::thread worker([&] { done = true; });
    EXPECT_TRUE(waitUntil([&] { return done.load(); }));
    worker.join();
}

TEST(WaitUntil, GivesUpOnAConditionThatNeverHolds)
{
    int checks = 0;
    EXPECT_FALSE(waitUntil([&] {
        ++checks;
        return false;
    }, std::chrono::milliseconds(0)));
    EXPECT_GE(checks, 1);
}

TEST(WaitUntil, ChecksOnceWhenTheConditionAlreadyHolds)
{
    int checks = 0;
    EXPECT_TRUE(waitUntil([&] {
        ++checks;
        return true;
    }));
    EXPECT_EQ(checks, 1);
}

} // namespace
} // namespace quix::test
