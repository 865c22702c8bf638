#include "Platform/Foundation/ContinuousClock.h"
#include "Platform/Foundation/MainActor.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/Timer.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Clock.h"
#include "Concurrency/EventLoop.h"
#include "Concurrency/Task.h"
#include "Concurrency/WorkerPool.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace quix::app {
namespace {

struct MainQueueTest : ::testing::Test {
    VirtualClock clock;
    MainQueue queue { clock };
};

TEST_F(MainQueueTest, AsyncRunsInOrderOnlyWhenTheQueueRuns)
{
    std::vector<int> ran;
    queue.async([&] { ran.push_back(1); });
    queue.async([&] {
        ran.push_back(2);
        queue.async([&] { ran.push_back(4); });
    });
    queue.async([&] { ran.push_back(3); });
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(queue.pendingCount(), 3u);
    queue.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<int> { 1, 2, 3, 4 }));
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(MainQueueTest, AsyncAfterRunsWhenTheClockReachesTheDeadline)
{
    std::vector<std::string> ran;
    auto late = queue.asyncAfter(100ms, [&] { ran.push_back("late"); });
    auto early = queue.asyncAfter(50ms, [&] { ran.push_back("early"); });
    auto sameMoment = queue.asyncAfter(50ms, [&] { ran.push_back("same moment, scheduled second"); });
    queue.runUntilIdle();
    EXPECT_TRUE(ran.empty());
    clock.advance(49ms);
    queue.runUntilIdle();
    EXPECT_TRUE(ran.empty());
    clock.advance(1ms);
    queue.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string> { "early", "same moment, scheduled second" }));
    clock.advance(50ms);
    queue.runUntilIdle();
    EXPECT_EQ(ran.back(), "late");
}

TEST_F(MainQueueTest, CancelledWorkNeverRunsAndDroppedHandlesDoNotCancel)
{
    int cancelledRuns = 0;
    int keptRuns = 0;
    auto cancelled = queue.asyncAfter(10ms, [&] { ++cancelledRuns; });
    (void)queue.asyncAfter(10ms, [&] { ++keptRuns; });
    cancelled.cancel();
    cancelled.cancel();
    EXPECT_TRUE(cancelled.isCancelled());
    clock.advance(10ms);
    queue.runUntilIdle();
    EXPECT_EQ(cancelledRuns, 0);
    EXPECT_EQ(keptRuns, 1);
}

TEST_F(MainQueueTest, RunUntilIdleRethrowsAndKeepsTheRestQueued)
{
    std::vector<int> ran;
    (void)queue.asyncAfter(0ms, [&] { ran.push_back(3); });
    queue.async([] { throw std::runtime_error("broken work"); });
    queue.async([&] { ran.push_back(2); });
    EXPECT_THROW(queue.runUntilIdle(), std::runtime_error);
    EXPECT_TRUE(ran.empty());
    queue.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<int> { 2, 3 }));
}

asio::awaitable<void> sleepThenMark(Clock& clock, bool* woke, bool* cancelled, std::thread::id* thread)
{
    try {
        co_await clock.sleepFor(1s);
        *woke = true;
        *thread = std::this_thread::get_id();
    } catch (const Cancelled&) {
        *cancelled = true;
    }
}

TEST_F(MainQueueTest, TasksOnTheMainExecutorSleepOnTheVirtualClock)
{
    bool woke = false;
    bool cancelled = false;
    std::thread::id thread;
    auto task = spawnTask(mainExecutor(), sleepThenMark(clock, &woke, &cancelled, &thread), "sleeper");
    queue.runUntilIdle();
    EXPECT_FALSE(woke);
    EXPECT_FALSE(task.isFinished());
    clock.advance(999ms);
    queue.runUntilIdle();
    EXPECT_FALSE(woke);
    clock.advance(1ms);
    queue.runUntilIdle();
    EXPECT_TRUE(woke);
    EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_TRUE(task.isFinished());
}

TEST_F(MainQueueTest, CancellingAMainTaskEndsItsSleepWithCancelled)
{
    bool woke = false;
    bool cancelled = false;
    std::thread::id thread;
    auto task = spawnTask(mainExecutor(), sleepThenMark(clock, &woke, &cancelled, &thread), "sleeper");
    queue.runUntilIdle();
    task.cancel();
    queue.runUntilIdle();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(woke);
    EXPECT_TRUE(task.isFinished());
}

asio::awaitable<std::thread::id> mainBody(WorkerPool& pool, std::vector<std::thread::id>* steps)
{
    steps->push_back(std::this_thread::get_id());
    // A suspension on another thread: the body must come back to the main
    // thread after it, not stay where it was resumed.
    const auto worker = co_await pool.run([] { return std::this_thread::get_id(); });
    steps->push_back(std::this_thread::get_id());
    co_return worker;
}

asio::awaitable<void> hopFromPool(WorkerPool& pool, std::vector<std::thread::id>* steps,
    std::thread::id* worker, MainQueue::BackgroundWork pending)
{
    *worker = co_await onMain(mainBody(pool, steps));
    pending.end();
}

TEST_F(MainQueueTest, OnMainRunsEveryStepOfTheBodyOnTheMainThread)
{
    EventLoop loop(2);
    WorkerPool pool(1, 4);
    std::vector<std::thread::id> steps;
    std::thread::id worker;
    auto pending = queue.beginBackgroundWork();
    auto task = spawnTask(loop.executor(), hopFromPool(pool, &steps, &worker, std::move(pending)), "hop");
    queue.runUntilIdle();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0], std::this_thread::get_id());
    EXPECT_EQ(steps[1], std::this_thread::get_id());
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_TRUE(isOnMainThread());
}

asio::awaitable<void> readInBackground(WorkerPool& pool, int* result)
{
    *result = co_await onBackground(pool, [] { return 42; });
}

TEST_F(MainQueueTest, RunUntilIdleWaitsForBackgroundWork)
{
    WorkerPool pool(1, 4);
    int result = 0;
    auto task = spawnTask(mainExecutor(), readInBackground(pool, &result), "background");
    queue.runUntilIdle();
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(task.isFinished());
}

TEST_F(MainQueueTest, WorkFromAnotherThreadWaitsForRunUntilIdle)
{
    int ran = 0;
    auto pending = queue.beginBackgroundWork();
    std::thread other([&, pending = std::move(pending)]() mutable {
        queue.async([&] { ++ran; });
        pending.end();
    });
    queue.runUntilIdle();
    other.join();
    queue.runUntilIdle();
    EXPECT_EQ(ran, 1);
}

TEST(MainQueueQt, QtsEventLoopRunsQueuedAndTimedWork)
{
    int argc = 1;
    char name[] = "MainQueueTests";
    char* argv[] = { name, nullptr };
    QCoreApplication application(argc, argv);
    SystemClock clock;
    MainQueue queue(clock);
    std::vector<std::string> ran;
    std::thread other([&] {
        queue.async([&] {
            ran.push_back("from another thread");
            (void)queue.asyncAfter(0ms, [&] {
                ran.push_back("timed");
                QCoreApplication::quit();
            });
        });
    });
    QCoreApplication::exec();
    other.join();
    EXPECT_EQ(ran, (std::vector<std::string> { "from another thread", "timed" }));
}

// A nested event loop under a hold (the desktop's drag) runs none of the
// queue's work, due or queued; it all runs once the hold ends.
TEST(MainQueueQt, AHoldKeepsWorkFromRunningInsideANestedLoop)
{
    int argc = 1;
    char name[] = "MainQueueTests";
    char* argv[] = { name, nullptr };
    QCoreApplication application(argc, argv);
    SystemClock clock;
    MainQueue queue(clock);
    std::vector<std::string> ran;
    queue.async([&] { ran.push_back("queued before"); });
    {
        MainQueue::Hold outer(queue);
        {
            MainQueue::Hold inner(queue);
            EXPECT_TRUE(queue.isHeld());
            queue.async([&] { ran.push_back("queued during"); });
            (void)queue.asyncAfter(0ms, [&] { ran.push_back("timed"); });
            for (int turn = 0; turn < 5; ++turn)
                QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        EXPECT_TRUE(ran.empty());
    }
    EXPECT_FALSE(queue.isHeld());
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, (std::vector<std::string> { "queued before", "queued during", "timed" }));
}

asio::awaitable<void> sleepOnTheSystemClock(SystemClock& clock, std::thread::id* thread)
{
    co_await clock.sleepFor(1ms);
    *thread = std::this_thread::get_id();
    QCoreApplication::quit();
}

// The system clock's Asio timer works on the main executor too, and its
// sleeper resumes on the main thread.
TEST(MainQueueQt, MainTasksSleepOnTheSystemClock)
{
    int argc = 1;
    char name[] = "MainQueueTests";
    char* argv[] = { name, nullptr };
    QCoreApplication application(argc, argv);
    SystemClock clock;
    MainQueue queue(clock);
    std::thread::id thread;
    auto task = spawnTask(mainExecutor(), sleepOnTheSystemClock(clock, &thread), "system sleeper");
    QCoreApplication::exec();
    EXPECT_EQ(thread, std::this_thread::get_id());
}

asio::awaitable<void> sleepOnTheContinuousClock(ContinuousClock& clock, Clock::TimePoint* woke)
{
    co_await clock.sleepFor(1ms);
    *woke = clock.now();
    QCoreApplication::quit();
}

TEST(ContinuousClock, CountsFromBootAndSleepsOnTheMainExecutor)
{
    int argc = 1;
    char name[] = "MainQueueTests";
    char* argv[] = { name, nullptr };
    QCoreApplication application(argc, argv);
    SystemClock steady;
    MainQueue queue(steady);
    ContinuousClock clock;
    // The boot clock is never behind the steady one.
    EXPECT_GE(clock.now().time_since_epoch(), steady.now().time_since_epoch());
    const auto start = clock.now();
    Clock::TimePoint woke;
    auto task = spawnTask(mainExecutor(), sleepOnTheContinuousClock(clock, &woke), "continuous sleeper");
    QCoreApplication::exec();
    EXPECT_GE(woke - start, 1ms);
}

struct TimerTest : MainQueueTest { };

TEST_F(TimerTest, OneTimeTimerFiresOnceAtItsDeadline)
{
    int fired = 0;
    Timer timer(queue, 200ms, Timer::Repeats::No, [&] { ++fired; });
    clock.advance(199ms);
    queue.runUntilIdle();
    EXPECT_EQ(fired, 0);
    clock.advance(1ms);
    queue.runUntilIdle();
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.isValid());
    clock.advance(1s);
    queue.runUntilIdle();
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, RepeatingTimerKeepsItsRhythmAndSkipsMissedFirings)
{
    std::vector<Clock::TimePoint> firings;
    const auto start = clock.now();
    Timer timer(queue, 100ms, Timer::Repeats::Yes, [&] { firings.push_back(clock.now()); });
    clock.advance(100ms);
    queue.runUntilIdle();
    clock.advance(100ms);
    queue.runUntilIdle();
    // The main thread was away for three and a half intervals: one firing,
    // then the rhythm goes on from the original grid.
    clock.advance(350ms);
    queue.runUntilIdle();
    clock.advance(50ms);
    queue.runUntilIdle();
    ASSERT_EQ(firings.size(), 4u);
    EXPECT_EQ(firings[0] - start, 100ms);
    EXPECT_EQ(firings[1] - start, 200ms);
    EXPECT_EQ(firings[2] - start, 550ms);
    EXPECT_EQ(firings[3] - start, 600ms);
}

TEST_F(TimerTest, InvalidatedOrDestroyedTimersNeverFireAgain)
{
    int fired = 0;
    std::unique_ptr<Timer> timer;
    timer = std::make_unique<Timer>(queue, 10ms, Timer::Repeats::Yes, [&] {
        ++fired;
        timer.reset(); // the action ends its own owner
    });
    clock.advance(10ms);
    queue.runUntilIdle();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(timer, nullptr);

    int other = 0;
    Timer invalidated(queue, 10ms, Timer::Repeats::Yes, [&] { ++other; });
    invalidated.invalidate();
    clock.advance(100ms);
    queue.runUntilIdle();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(other, 0);
}

} // namespace
} // namespace quix::app
