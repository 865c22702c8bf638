#include "Concurrency/Clock.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Task.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/Waiting.h"
#include "Values/AgentError.h"

#include <asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quix {
namespace {

using namespace std::chrono_literals;
using test::runUntilIdle;

struct Log {
    std::vector<std::string> entries;
};

asio::awaitable<void> sleepAndNote(Clock* clock, Clock::Duration duration, std::string name, Log* log)
{
    co_await clock->sleepFor(duration);
    log->entries.push_back(name);
}

TEST(VirtualClock, SleepersWakeInDeadlineOrderOnlyWhenAdvanced)
{
    asio::io_context context;
    VirtualClock clock;
    Log log;
    const auto start = clock.now();
    spawnTask(context.get_executor(), sleepAndNote(&clock, 30ms, "30 ms", &log), "sleeper");
    spawnTask(context.get_executor(), sleepAndNote(&clock, 10ms, "10 ms, first", &log), "sleeper");
    spawnTask(context.get_executor(), sleepAndNote(&clock, 20ms, "20 ms", &log), "sleeper");
    spawnTask(context.get_executor(), sleepAndNote(&clock, 10ms, "10 ms, second", &log), "sleeper");
    runUntilIdle(context);
    EXPECT_EQ(clock.sleeperCount(), 4u);
    EXPECT_TRUE(log.entries.empty());

    clock.advance(9ms);
    runUntilIdle(context);
    EXPECT_TRUE(log.entries.empty());

    clock.advance(1ms);
    runUntilIdle(context);
    EXPECT_EQ(log.entries, (std::vector<std::string> { "10 ms, first", "10 ms, second" }));

    clock.advance(1h);
    runUntilIdle(context);
    EXPECT_EQ(log.entries, (std::vector<std::string> { "10 ms, first", "10 ms, second", "20 ms", "30 ms" }));
    EXPECT_EQ(clock.now() - start, 1h + 10ms);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(VirtualClock, SleepUntilAPassedDeadlineReturnsAtOnce)
{
    asio::io_context context;
    VirtualClock clock;
    clock.advance(5s);
    Log log;
    spawnTask(context.get_executor(), [](Clock* clock, Log* log) -> asio::awaitable<void> {
        co_await clock->sleepUntil(clock->now() - 1s);
        co_await clock->sleepFor(0s);
        log->entries.push_back("done");
    }(&clock, &log), "sleeper");
    runUntilIdle(context);

    EXPECT_EQ(log.entries, (std::vector<std::string> { "done" }));
}

// What a race against a deadline ended with, as text.
asio::awaitable<void> raceAndNote(Clock* clock, Clock::Duration workTakes, std::string workThrows, Log* log)
{
    try {
        int value = co_await withTimeout(*clock, 50ms,
            [](Clock* clock, Clock::Duration workTakes, std::string workThrows, Log* log) -> asio::awaitable<int> {
                try {
                    co_await clock->sleepFor(workTakes);
                } catch (const Cancelled&) {
                    log->entries.push_back("work cancelled");
                    throw;
                }
                if (!workThrows.empty())
                    throw AgentError("provider_failed", workThrows);
                co_return 7;
            }(clock, workTakes, std::move(workThrows), log));
        log->entries.push_back("value " + std::to_string(value));
    } catch (const TimedOut& timeout) {
        log->entries.push_back(timeout.what());
    } catch (const AgentError& error) {
        log->entries.push_back(error.code + ": " + error.message);
    } catch (const Cancelled&) {
        log->entries.push_back("race cancelled");
    }
}

TEST(WithTimeout, ResolvesOnVirtualTime)
{
    struct Case {
        const char* name;
        Clock::Duration workTakes;
        std::string workThrows;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { "work first", 10ms, "", { "value 7" } },
        { "deadline first", 100ms, "", { "work cancelled", "Timed out" } },
        { "work fails first", 10ms, "The provider refused", { "provider_failed: The provider refused" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context context;
        VirtualClock clock;
        Log log;
        spawnTask(context.get_executor(), raceAndNote(&clock, c.workTakes, c.workThrows, &log), "race");
        runUntilIdle(context);
        EXPECT_TRUE(log.entries.empty());

        clock.advance(49ms);
        runUntilIdle(context);
        if (c.workTakes > 49ms) {
            EXPECT_TRUE(log.entries.empty());
        }

        clock.advance(1ms);
        runUntilIdle(context);
        EXPECT_EQ(log.entries, c.expected);
        EXPECT_EQ(clock.sleeperCount(), 0u);
    }
}

TEST(WithTimeout, CancellingTheCallerCancelsBothSides)
{
    asio::io_context context;
    VirtualClock clock;
    Log log;
    auto task = spawnTask(context.get_executor(), raceAndNote(&clock, 1h, "", &log), "race");
    runUntilIdle(context);
    ASSERT_EQ(clock.sleeperCount(), 2u);

    task.cancel();
    runUntilIdle(context);

    EXPECT_EQ(log.entries, (std::vector<std::string> { "work cancelled", "race cancelled" }));
    EXPECT_EQ(clock.sleeperCount(), 0u);
    EXPECT_TRUE(task.isFinished());
}

TEST(SystemClock, LongSleepEndsAtOnceWhenCancelled)
{
    asio::io_context context;
    SystemClock clock;
    Log log;
    auto task = spawnTask(context.get_executor(), [](Clock* clock, Log* log) -> asio::awaitable<void> {
        co_await clock->sleepFor(0s);
        log->entries.push_back("zero sleep");
        try {
            co_await clock->sleepFor(24h);
        } catch (const Cancelled&) {
            log->entries.push_back("cancelled");
        }
    }(&clock, &log), "sleeper");
    // Runs until the long sleep is the only thing left.
    runUntilIdle(context);
    while (log.entries.empty()) {
        context.restart();
        context.run_one();
    }
    runUntilIdle(context);
    task.cancel();
    context.restart();
    context.run(); // returns once the cancelled timer has completed

    EXPECT_EQ(log.entries, (std::vector<std::string> { "zero sleep", "cancelled" }));
    EXPECT_TRUE(task.isFinished());
}

TEST(SystemTime, BootTimeIncludesTheUptime)
{
    const auto uptime = uptimeNow();
    const auto bootTime = bootTimeNow();
    EXPECT_GT(uptime.count(), 0);
    EXPECT_GE(bootTime, uptime);
    EXPECT_LE(uptime, uptimeNow());
    EXPECT_GT(wallTimeNow().time_since_epoch().count(), 0);
}

} // namespace
} // namespace quix
