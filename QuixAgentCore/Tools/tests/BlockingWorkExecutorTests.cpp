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
#include <mutex>
#include <vector>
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
        // Bounded, so that a lost cancellation fails the test instead of
        // hanging it.
        (void)waitUntil([&] { return cancellation.isCancelled(); });
        cancellation.check();
        return JSON(1);
    };
    const TaskHandle task = spawnTask(loop.executor(), runJob(&executor, polling, &outcome), "polling");
    ASSERT_TRUE(waitUntil([&] { return running.load(); }));
    task.cancel();
    loop.run(task.join());
    EXPECT_EQ(outcome.load(), 2);
}

TEST(BlockingWorkExecutor, ACallerCancelledWhileItsJobWaitsGetsCancelled)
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

    // The cancellation reaches the waiting caller on its own strand, before
    // or after the worker frees up: either the job never starts, or it sees
    // its flag. The caller gets Cancelled in both cases.
    std::atomic<int> second { 0 };
    BlockingWorkExecutor::Job polling = [](const BlockingWorkCancellation& cancellation) {
        (void)waitUntil([&] { return cancellation.isCancelled(); });
        cancellation.check();
        return JSON(2);
    };
    std::atomic<bool> started { false };
    auto waitingBody = [](BlockingWorkExecutor* executor, BlockingWorkExecutor::Job job, std::atomic<int>* outcome,
                           std::atomic<bool>* started) -> asio::awaitable<void> {
        *started = true;
        co_await runJob(executor, std::move(job), outcome);
    };
    const TaskHandle waiting = spawnTask(loop.executor(), waitingBody(&executor, polling, &second, &started), "waiting");
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    waiting.cancel();
    release.count_down();
    loop.run(waiting.join());
    loop.run(holder.join());
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 2);
}

TEST(BlockingWorkExecutor, ACancelledWaitingJobLeavesTheQueueAtOnceAndTheNextMovesUp)
{
    quix::test::ToolLoop loop;
    WorkerPool pool(1, 2);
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

    std::atomic<bool> cancelledJobRan { false };
    std::atomic<int> second { 0 };
    BlockingWorkExecutor::Job never = [&](const BlockingWorkCancellation&) {
        cancelledJobRan = true;
        return JSON(2);
    };
    std::vector<int> order;
    std::mutex orderLock;
    auto recording = [&](int n) -> BlockingWorkExecutor::Job {
        return [&, n](const BlockingWorkCancellation&) {
            std::lock_guard guard(orderLock);
            order.push_back(n);
            return JSON(n);
        };
    };
    std::atomic<int> third { 0 };
    std::atomic<int> fourth { 0 };
    const TaskHandle waiting = spawnTask(loop.executor(), runJob(&executor, never, &second), "waiting");
    ASSERT_TRUE(waitUntil([&] { return pool.waitingJobs() == 1; }));
    const TaskHandle behind = spawnTask(loop.executor(), runJob(&executor, recording(3), &third), "behind");
    ASSERT_TRUE(waitUntil([&] { return pool.waitingJobs() == 2; }));
    // Both places are taken: one more is refused.
    EXPECT_THAT([&] { loop.run(executor.run(recording(9))); },
        ThrowsAgentError("tool_busy", "File workers and their waiting queue are full. Retry after an active read or search finishes."));

    // The waiting caller is cancelled while the only worker is still busy:
    // it hears at once, and its place takes a new job.
    waiting.cancel();
    EXPECT_TRUE(waitUntil([&] { return second.load() == 2; }));
    EXPECT_EQ(pool.waitingJobs(), 1u);
    const TaskHandle last = spawnTask(loop.executor(), runJob(&executor, recording(4), &fourth), "last");
    EXPECT_TRUE(waitUntil([&] { return pool.waitingJobs() == 2; }));
    EXPECT_EQ(first.load(), 0);

    release.count_down();
    loop.run(holder.join());
    loop.run(waiting.join());
    loop.run(behind.join());
    loop.run(last.join());
    EXPECT_FALSE(cancelledJobRan.load());
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(third.load(), 1);
    EXPECT_EQ(fourth.load(), 1);
    EXPECT_EQ(order, (std::vector<int> { 3, 4 }));
}

TEST(BlockingWorkExecutor, AValueComputedAfterTheCallerWasCancelledIsDropped)
{
    quix::test::ToolLoop loop;
    WorkerPool pool(1, 0);
    BlockingWorkExecutor executor(loop.executor(), pool);
    std::atomic<bool> running { false };
    std::atomic<int> outcome { 0 };
    // Sees the flag but never checks it: its value comes back after the
    // cancellation.
    BlockingWorkExecutor::Job ignoring = [&](const BlockingWorkCancellation& cancellation) {
        running = true;
        (void)waitUntil([&] { return cancellation.isCancelled(); });
        return JSON(1);
    };
    const TaskHandle task = spawnTask(loop.executor(), runJob(&executor, ignoring, &outcome), "ignoring");
    ASSERT_TRUE(waitUntil([&] { return running.load(); }));
    task.cancel();
    loop.run(task.join());
    EXPECT_EQ(outcome.load(), 2);
}
