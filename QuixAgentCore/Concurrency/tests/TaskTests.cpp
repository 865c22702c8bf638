#include "Concurrency/Task.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Clock.h"
#include "Concurrency/WakeSignal.h"
#include "QuixTestSupport/Matchers.h"
#include "TestLoop.h"
#include "Values/AgentError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace quix {
namespace {

using namespace std::chrono_literals;
using test::runUntilIdle;

// Coroutine lambdas capture nothing (a closure dies before its coroutine);
// they take what they need as parameters.

struct ReportedError {
    std::string taskName;
    std::exception_ptr error;
};

// Installs a recording task error handler for the test's duration.
class RecordedTaskErrors {
public:
    RecordedTaskErrors()
        : previous_(setTaskErrorHandler([this](std::string_view name, std::exception_ptr error) {
            reported.push_back({ std::string(name), std::move(error) });
        }))
    {
    }
    ~RecordedTaskErrors() { setTaskErrorHandler(std::move(previous_)); }

    std::vector<ReportedError> reported;

private:
    TaskErrorHandler previous_;
};

TEST(Task, ErrorEscapingATaskIsReportedWithTheTaskName)
{
    asio::io_context context;
    RecordedTaskErrors errors;

    auto task = spawnTask(context.get_executor(), []() -> asio::awaitable<void> {
        throw AgentError("command_failed", "Command failed: disk full");
        co_return;
    }(), "command");
    runUntilIdle(context);

    ASSERT_EQ(errors.reported.size(), 1u);
    EXPECT_EQ(errors.reported[0].taskName, "command");
    EXPECT_THAT([&] { std::rethrow_exception(errors.reported[0].error); },
        test::ThrowsAgentError("command_failed", "Command failed: disk full"));
    EXPECT_TRUE(task.isFinished());
}

TEST(Task, DefaultReportIsOneFixedLineWithoutTheErrorText)
{
    asio::io_context context;
    spawnTask(context.get_executor(), []() -> asio::awaitable<void> {
        throw std::runtime_error("secret-token-123");
        co_return;
    }(), "flush");

    testing::internal::CaptureStderr();
    runUntilIdle(context);
    const std::string written = testing::internal::GetCapturedStderr();

    EXPECT_EQ(written, "Task flush ended with an unexpected error; no payload logged\n");
}

TEST(Task, EndingByCancellationIsNotReported)
{
    asio::io_context context;
    RecordedTaskErrors errors;
    VirtualClock clock;

    auto task = spawnTask(context.get_executor(), [](Clock* clock) -> asio::awaitable<void> {
        co_await clock->sleepFor(1h);
    }(&clock), "sleeper");
    runUntilIdle(context);
    task.cancel();
    runUntilIdle(context);

    EXPECT_TRUE(task.isFinished());
    EXPECT_TRUE(errors.reported.empty());
}

struct Progress {
    bool started { false };
    bool cancelledInSleep { false };
    bool cancelledAgain { false };
    bool ranAfterCancellation { false };
    bool finished { false };
};

TEST(Task, CancelThrowsCancelledInsideTheAwaitedOperation)
{
    asio::io_context context;
    VirtualClock clock;
    Progress progress;

    auto task = spawnTask(context.get_executor(), [](Clock* clock, Progress* progress) -> asio::awaitable<void> {
        try {
            co_await clock->sleepFor(1h);
        } catch (const Cancelled&) {
            progress->cancelledInSleep = true;
        }
        // Not a cancellation point: the task goes on until it waits again.
        progress->ranAfterCancellation = true;
        try {
            co_await clock->sleepFor(1s);
        } catch (const Cancelled&) {
            progress->cancelledAgain = true;
        }
    }(&clock, &progress), "sleeper");
    runUntilIdle(context);
    ASSERT_EQ(clock.sleeperCount(), 1u);

    task.cancel();
    runUntilIdle(context);

    EXPECT_TRUE(progress.cancelledInSleep);
    EXPECT_TRUE(progress.ranAfterCancellation);
    EXPECT_TRUE(progress.cancelledAgain);
    EXPECT_EQ(clock.sleeperCount(), 0u);
    EXPECT_TRUE(task.isFinished());
}

TEST(Task, BodyStartsOnlyAfterSpawnTaskReturned)
{
    asio::io_context context;
    Progress progress;

    auto task = spawnTask(context.get_executor(), [](Progress* progress) -> asio::awaitable<void> {
        progress->started = true;
        co_return;
    }(&progress), "quick");

    EXPECT_FALSE(progress.started);
    EXPECT_FALSE(task.isFinished());
    runUntilIdle(context);
    EXPECT_TRUE(progress.started);
    EXPECT_TRUE(task.isFinished());
}

TEST(Task, CancelledBeforeItStartsFailsItsFirstCheck)
{
    asio::io_context context;
    Progress progress;

    auto task = spawnTask(context.get_executor(), [](Progress* progress) -> asio::awaitable<void> {
        progress->started = true;
        co_await checkCancellation();
        progress->finished = true;
    }(&progress), "early");
    task.cancel();
    runUntilIdle(context);

    EXPECT_TRUE(progress.started);
    EXPECT_FALSE(progress.finished);
    EXPECT_TRUE(task.isFinished());
}

TEST(Task, JoinReturnsWhenTheTaskEndsAndCancelAfterwardsDoesNothing)
{
    asio::io_context context;
    WakeSignal signal;
    Progress progress;

    auto worker = spawnTask(context.get_executor(), [](WakeSignal* signal) -> asio::awaitable<void> {
        co_await signal->wait();
    }(&signal), "worker");
    auto joiner = spawnTask(context.get_executor(), [](TaskHandle worker, Progress* progress) -> asio::awaitable<void> {
        co_await worker.join();
        progress->finished = true;
    }(worker, &progress), "joiner");
    runUntilIdle(context);
    EXPECT_FALSE(progress.finished);

    signal.notifyAll();
    runUntilIdle(context);
    EXPECT_TRUE(progress.finished);
    EXPECT_TRUE(worker.isFinished());

    worker.cancel();
    runUntilIdle(context);
    EXPECT_TRUE(worker.isFinished());
}

TEST(Task, JoinIsNotCutShortByCancellingTheJoiner)
{
    asio::io_context context;
    WakeSignal signal;
    Progress progress;

    auto worker = spawnTask(context.get_executor(), [](WakeSignal* signal) -> asio::awaitable<void> {
        co_await signal->wait();
    }(&signal), "worker");
    auto joiner = spawnTask(context.get_executor(), [](TaskHandle worker, Progress* progress) -> asio::awaitable<void> {
        co_await worker.join();
        progress->finished = true;
    }(worker, &progress), "joiner");
    runUntilIdle(context);
    joiner.cancel();
    runUntilIdle(context);
    EXPECT_FALSE(joiner.isFinished());

    signal.notifyAll();
    runUntilIdle(context);
    EXPECT_TRUE(progress.finished);
    EXPECT_TRUE(joiner.isFinished());
}

TEST(Task, EmptyHandleIsFinished)
{
    TaskHandle handle;
    EXPECT_TRUE(handle.isEmpty());
    EXPECT_TRUE(handle.isFinished());
    handle.cancel();
}

} // namespace
} // namespace quix
