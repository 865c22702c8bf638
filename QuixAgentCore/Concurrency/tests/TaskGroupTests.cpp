#include "Concurrency/TaskGroup.h"

#include "Concurrency/Blocking.h"
#include "Concurrency/Cancelled.h"
#include "Concurrency/Clock.h"
#include "Concurrency/EventLoop.h"
#include "Concurrency/WakeSignal.h"
#include "QuixTestSupport/Waiting.h"

#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quix {
namespace {

using namespace std::chrono_literals;
using test::runUntilIdle;

// Coroutine lambdas capture nothing (a closure dies before its coroutine);
// they take what they need as parameters.

// What one member saw: whether its sleep ended or was cancelled.
struct MemberLog {
    std::vector<std::string> ended;
};

asio::awaitable<void> sleeper(Clock* clock, Clock::Duration duration, std::string name, MemberLog* log)
{
    try {
        co_await clock->sleepFor(duration);
        log->ended.push_back(name + " woke");
    } catch (const Cancelled&) {
        log->ended.push_back(name + " cancelled");
        throw;
    }
}

// Joins the group and notes when the join returned.
asio::awaitable<void> joiner(TaskGroup* group, bool* joined)
{
    co_await group->join();
    *joined = true;
}

TEST(TaskGroup, JoinReturnsWhenEveryMemberHasEnded)
{
    asio::io_context context;
    VirtualClock clock;
    MemberLog log;
    TaskGroup group;
    bool joined = false;

    group.spawn(context.get_executor(), sleeper(&clock, 1s, "a", &log), "a");
    group.spawn(context.get_executor(), sleeper(&clock, 3s, "b", &log), "b");
    spawnTask(context.get_executor(), joiner(&group, &joined), "joiner");
    runUntilIdle(context);
    EXPECT_EQ(group.runningCount(), 2u);

    clock.advance(1s);
    runUntilIdle(context);
    EXPECT_FALSE(joined);
    EXPECT_EQ(group.runningCount(), 1u);

    clock.advance(2s);
    runUntilIdle(context);
    EXPECT_TRUE(joined);
    EXPECT_EQ(log.ended, (std::vector<std::string> { "a woke", "b woke" }));
}

TEST(TaskGroup, JoinOfAnEmptyGroupReturnsAtOnce)
{
    asio::io_context context;
    TaskGroup group;
    bool joined = false;

    spawnTask(context.get_executor(), joiner(&group, &joined), "joiner");
    runUntilIdle(context);

    EXPECT_TRUE(joined);
}

TEST(TaskGroup, CancelAllCancelsEveryMember)
{
    asio::io_context context;
    VirtualClock clock;
    MemberLog log;
    TaskGroup group;
    bool joined = false;

    group.spawn(context.get_executor(), sleeper(&clock, 1h, "a", &log), "a");
    group.spawn(context.get_executor(), sleeper(&clock, 2h, "b", &log), "b");
    spawnTask(context.get_executor(), joiner(&group, &joined), "joiner");
    runUntilIdle(context);
    ASSERT_EQ(clock.sleeperCount(), 2u);

    group.cancelAll();
    runUntilIdle(context);

    EXPECT_TRUE(group.isCancelled());
    EXPECT_TRUE(joined);
    EXPECT_EQ(log.ended, (std::vector<std::string> { "a cancelled", "b cancelled" }));
}

TEST(TaskGroup, TaskSpawnedIntoACancelledGroupStartsCancelled)
{
    asio::io_context context;
    VirtualClock clock;
    MemberLog log;
    TaskGroup group;

    group.cancelAll();
    const TaskHandle late = group.spawn(context.get_executor(), sleeper(&clock, 1s, "late", &log), "late");
    runUntilIdle(context);

    EXPECT_TRUE(late.isFinished());
    EXPECT_EQ(clock.sleeperCount(), 0u);
    EXPECT_EQ(log.ended, (std::vector<std::string> { "late cancelled" }));
}

// The joiner is cancelled while it waits: it still waits for the members,
// which the cancellation of the joiner does not reach.
TEST(TaskGroup, CancelledJoinerStillWaitsForTheMembers)
{
    asio::io_context context;
    VirtualClock clock;
    MemberLog log;
    TaskGroup group;
    bool joined = false;

    group.spawn(context.get_executor(), sleeper(&clock, 5s, "a", &log), "a");
    const TaskHandle waiting = spawnTask(context.get_executor(), joiner(&group, &joined), "joiner");
    runUntilIdle(context);

    waiting.cancel();
    runUntilIdle(context);
    EXPECT_FALSE(joined);
    EXPECT_FALSE(waiting.isFinished());

    clock.advance(5s);
    runUntilIdle(context);
    EXPECT_TRUE(joined);
    EXPECT_EQ(log.ended, (std::vector<std::string> { "a woke" }));
}

// A member started while the group is being joined is waited for too.
asio::awaitable<void> spawnAfter(Clock* clock, TaskGroup* group, MemberLog* log)
{
    co_await clock->sleepFor(1s);
    group->spawn(co_await asio::this_coro::executor, sleeper(clock, 1s, "second", log), "second");
}

TEST(TaskGroup, JoinWaitsForMembersSpawnedMeanwhile)
{
    asio::io_context context;
    VirtualClock clock;
    MemberLog log;
    TaskGroup group;
    bool joined = false;

    group.spawn(context.get_executor(), spawnAfter(&clock, &group, &log), "first");
    spawnTask(context.get_executor(), joiner(&group, &joined), "joiner");
    runUntilIdle(context);

    clock.advance(1s);
    runUntilIdle(context);
    EXPECT_FALSE(joined);

    clock.advance(1s);
    runUntilIdle(context);
    EXPECT_TRUE(joined);
    EXPECT_EQ(log.ended, (std::vector<std::string> { "second woke" }));
}

// Waits for a notification that never comes; only a cancellation ends it.
asio::awaitable<void> waitForever(std::shared_ptr<WakeSignal> never)
{
    for (;;)
        co_await never->wait();
}

// Members are spawned on a loop of several threads while another thread
// cancels the group: none of them is missed, whichever side comes first.
TEST(TaskGroup, CancelRacingSpawnsFromOtherThreadsMissesNoMember)
{
    EventLoop loop(4);
    TaskGroup group;
    auto never = std::make_shared<WakeSignal>();

    std::thread canceller([&group] { group.cancelAll(); });
    for (int i = 0; i < 200; ++i)
        group.spawn(loop.executor(), waitForever(never), "member");
    canceller.join();

    runBlocking(loop.executor(), group.join());
    EXPECT_EQ(group.runningCount(), 0u);
}

} // namespace
} // namespace quix
