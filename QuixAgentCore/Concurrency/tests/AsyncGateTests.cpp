#include "Concurrency/AsyncGate.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Task.h"
#include "Concurrency/WakeSignal.h"
#include "QuixTestSupport/Waiting.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix {
namespace {

using test::runUntilIdle;

// Coroutine lambdas capture nothing (a closure dies before its coroutine);
// they take what they need as parameters.

struct Log {
    std::vector<std::string> entries;
};

// Holds the gate until `release` is notified.
asio::awaitable<void> holdUntil(AsyncGate* gate, WakeSignal* release, Log* log)
{
    auto guard = co_await gate->acquire();
    log->entries.push_back("holder");
    co_await release->wait();
}

// Takes the gate, notes its name, lets go.
asio::awaitable<void> takeAndNote(AsyncGate* gate, std::string name, Log* log)
{
    try {
        auto guard = co_await gate->acquire();
        log->entries.push_back(name);
    } catch (const Cancelled&) {
        log->entries.push_back(name + " cancelled");
    }
}

TEST(AsyncGate, ServesWaitersInArrivalOrder)
{
    asio::io_context context;
    AsyncGate gate;
    WakeSignal release;
    Log log;

    spawnTask(context.get_executor(), holdUntil(&gate, &release, &log), "holder");
    runUntilIdle(context);
    // Each waiter arrives in a separate turn of the loop, so arrival order
    // is the order below whatever order the loop would pick on its own.
    for (const char* name : { "first", "second", "third" }) {
        spawnTask(context.get_executor(), takeAndNote(&gate, name, &log), name);
        runUntilIdle(context);
    }
    EXPECT_EQ(gate.waiterCount(), 3u);
    EXPECT_TRUE(gate.isLocked());

    release.notifyAll();
    runUntilIdle(context);

    EXPECT_EQ(log.entries, (std::vector<std::string> { "holder", "first", "second", "third" }));
    EXPECT_FALSE(gate.isLocked());
    EXPECT_EQ(gate.waiterCount(), 0u);
}

TEST(AsyncGate, CancelledWaiterGivesUpItsPlaceAndTheOthersKeepTheirs)
{
    asio::io_context context;
    AsyncGate gate;
    WakeSignal release;
    Log log;

    spawnTask(context.get_executor(), holdUntil(&gate, &release, &log), "holder");
    runUntilIdle(context);
    std::vector<TaskHandle> waiters;
    for (const char* name : { "first", "second", "third" }) {
        waiters.push_back(spawnTask(context.get_executor(), takeAndNote(&gate, name, &log), name));
        runUntilIdle(context);
    }

    waiters[1].cancel();
    runUntilIdle(context);
    EXPECT_EQ(gate.waiterCount(), 2u);
    EXPECT_TRUE(gate.isLocked());

    release.notifyAll();
    runUntilIdle(context);

    EXPECT_EQ(log.entries,
        (std::vector<std::string> { "holder", "second cancelled", "first", "third" }));
    EXPECT_FALSE(gate.isLocked());
}

TEST(AsyncGate, CancelledTaskDoesNotTakeAFreeGate)
{
    asio::io_context context;
    AsyncGate gate;
    Log log;

    auto task = spawnTask(context.get_executor(), takeAndNote(&gate, "late", &log), "late");
    task.cancel();
    runUntilIdle(context);

    EXPECT_EQ(log.entries, (std::vector<std::string> { "late cancelled" }));
    EXPECT_FALSE(gate.isLocked());
}

TEST(AsyncGate, GuardReleasedEarlyOpensTheGateOnce)
{
    asio::io_context context;
    AsyncGate gate;
    Log log;

    spawnTask(context.get_executor(), [](AsyncGate* gate, Log* log) -> asio::awaitable<void> {
        auto guard = co_await gate->acquire();
        guard.release();
        log->entries.push_back(gate->isLocked() ? "locked" : "open");
        guard.release();
        auto again = co_await gate->acquire();
        log->entries.push_back(again.isHolding() ? "held again" : "not held");
    }(&gate, &log), "releaser");
    runUntilIdle(context);

    EXPECT_EQ(log.entries, (std::vector<std::string> { "open", "held again" }));
    EXPECT_FALSE(gate.isLocked());
}

} // namespace
} // namespace quix
