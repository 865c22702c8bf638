#include "Tools/BlockingWorkExecutor.h"

#include "Tools/tests/ToolTestSupport.h"
#include "Concurrency/Cancelled.h"
#include "Concurrency/Task.h"
#include "Concurrency/WorkerPool.h"
#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

using namespace quix;
using quix::test::ThrowsAgentError;
using quix::test::waitUntil;

namespace {

// What a job's task ended with: 0 still running, 1 a value, 2 Cancelled,
// 3 an AgentError.
asio::awaitable<void> runJob(BlockingWorkExecutor* executor, BlockingWorkExecutor::Job job, std::atomic<int>* outcome)
{
    try {
        (void)co_await executor->run(std::move(job));
        *outcome = 1;
    } catch (const Cancelled&) {
        *outcome = 2;
    } catch (const AgentError&) {
        *outcome = 3;
    }
}

} // namespace

TEST(BlockingWorkExecutor, ReturnsTheJobsValueAndRethrowsItsError)
{
    quix::test::ToolLoop loop;
    WorkerPool pool(1, 1);
    BlockingWorkExecutor executor(loop.executor(), pool);
    EXPECT_EQ(loop.run(executor.run([](const BlockingWorkCancellation&) { return JSON(42); })), JSON(42));
    BlockingWorkExecutor::Job failing = [](const BlockingWorkCancellation&) -> JSON { throw AgentError("x", "failed"); };
    EXPECT_THAT([&] { loop.run(executor.run(failing)); }, ThrowsAgentError("x", "failed"));
}

TEST(BlockingWorkExecutor, RefusesAtOnceWhenWorkersAndQueueAreFull)
{
    quix::test::ToolLoop loop;
    WorkerPool pool(1, 0);
    BlockingWorkExecutor executor(loop.executor(), pool);
    std::atomic<bool> running { false };
    std::latch release(1);
    std::atomic<int> first { 0 };
    BlockingWorkExecutor::Job blocking = [&](const BlockingWorkCancellation&) {
        running = true;
        release.wait();
        return JSON(1);
    };
    const TaskHandle holder = spawnTask(loop.executor(), runJob(&executor, blocking, &first), "holder");
    ASSERT_TRUE(waitUntil([&] { return running.load(); }));

    BlockingWorkExecutor::Job next = [](const BlockingWorkCancellation&) { return JSON(2); };
    EXPECT_THAT([&] { loop.run(executor.run(next)); },
        ThrowsAgentError("tool_busy", "File workers and their waiting queue are full. Retry after an active read or search finishes."));

    release.count_down();
    loop.run(holder.join());
    EXPECT_EQ(first.load(), 1);
}

TEST(BlockingWorkExecutor, HostWidePoolHasFourWorkersAndSixtyFourPlaces)
{
    EXPECT_EQ(BlockingWorkExecutor::fileWorkers().workerCount(), 4u);
    EXPECT_EQ(BlockingWorkExecutor::fileWorkers().waitingPlaces(), 64u);
}

TEST(BlockingWorkExecutor, CancellationReachesARunningJobThroughItsFlag)
{
    quix::test::ToolLoop loop;
    WorkerPool pool(1, 0);
    BlockingWorkExecutor executor(loop.executor(), pool);
    std::atomic<bool> running { false };
    std::atomic<int> outcome { 0 };
    BlockingWorkExecutor::Job polling = [&](const BlockingWorkCancellation& cancellation) {
        running = true;
        while (!cancellation.isCancelled())
            std::this_thread::yield();
        cancellation.check();
        return JSON(1);
    };
    const TaskHandle task = spawnTask(loop.executor(), runJob(&executor, polling, &outcome), "polling");
    ASSERT_TRUE(waitUntil([&] { return running.load(); }));
    task.cancel();
    loop.run(task.join());
    EXPECT_EQ(outcome.load(), 2);
}

TEST(BlockingWorkExecutor, AJobCancelledBeforeItStartsNeverRuns)
{
    quix::test::ToolLoop loop;
    WorkerPool pool(1, 1);
    BlockingWorkExecutor executor(loop.executor(), pool);
    std::atomic<bool> running { false };
    std::latch release(1);
    std::atomic<int> first { 0 };
    BlockingWorkExecutor::Job blocking = [&](const BlockingWorkCancellation&) {
        running = true;
        release.wait();
        return JSON(1);
    };
    const TaskHandle holder = spawnTask(loop.executor(), runJob(&executor, blocking, &first), "holder");
    ASSERT_TRUE(waitUntil([&] { return running.load(); }));

    std::atomic<bool> secondRan { false };
    std::atomic<int> second { 0 };
    BlockingWorkExecutor::Job marking = [&](const BlockingWorkCancellation&) {
        secondRan = true;
        return JSON(2);
    };
    const TaskHandle waiting = spawnTask(loop.executor(), runJob(&executor, marking, &second), "waiting");
    waiting.cancel();
    release.count_down();
    loop.run(waiting.join());
    loop.run(holder.join());
    EXPECT_EQ(second.load(), 2);
    EXPECT_FALSE(secondRan.load());
}
