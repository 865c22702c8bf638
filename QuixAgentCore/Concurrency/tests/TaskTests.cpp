#include "Concurrency/Task.h"

#include "Concurrency/Actor.h"
#include "Concurrency/AsyncGate.h"
#include "Concurrency/Blocking.h"
#include "Concurrency/Cancelled.h"
#include "Concurrency/Clock.h"
#include "Concurrency/EventLoop.h"
#include "Concurrency/WakeSignal.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/Waiting.h"
#include "Values/AgentError.h"

#include <asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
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

// Installs a recording task error handler for the test's duration. Tasks on
// a multi-thread loop may report at the same time; read `reported` once
// they have all ended.
class RecordedTaskErrors {
public:
    RecordedTaskErrors()
        : previous_(setTaskErrorHandler([this](std::string_view name, std::exception_ptr error) {
            std::lock_guard guard(lock_);
            reported.push_back({ std::string(name), std::move(error) });
        }))
    {
    }
    ~RecordedTaskErrors() { setTaskErrorHandler(std::move(previous_)); }

    std::vector<ReportedError> reported;

private:
    std::mutex lock_;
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

// How the tasks of a spawn-and-cancel run ended. Atomic: on a multi-thread
// loop they end on several threads.
struct Endings {
    std::atomic<int> cancelled { 0 };
    std::atomic<int> completed { 0 };
};

// Queues for a gate the test holds, then checks for cancellation. A task
// cancelled at any moment after spawnTask() returned must end here with
// Cancelled. Once the test lets go of the gate, a task whose cancellation
// went missing takes the gate and completes instead of waiting forever, so a
// fault shows as a count, not as a hang.
asio::awaitable<void> waitBehindGate(AsyncGate* gate, Endings* endings)
{
    try {
        auto guard = co_await gate->acquire();
        co_await checkCancellation();
        ++endings->completed;
    } catch (const Cancelled&) {
        ++endings->cancelled;
        throw;
    }
}

asio::awaitable<void> holdGate(AsyncGate* gate, std::optional<AsyncGate::Guard>* held)
{
    held->emplace(co_await gate->acquire());
}

asio::awaitable<void> joinAll(const std::vector<TaskHandle>* tasks)
{
    for (const auto& task : *tasks)
        co_await task.join();
}

// Spawns `count` tasks on `executor` and cancels each right away, from
// wherever the caller runs.
void spawnAndCancel(asio::any_io_executor executor, int count, AsyncGate* gate, Endings* endings,
    std::vector<TaskHandle>* tasks)
{
    for (int i = 0; i < count; ++i) {
        auto task = spawnTask(executor, waitBehindGate(gate, endings), "spawned");
        task.cancel();
        tasks->push_back(std::move(task));
    }
}

asio::awaitable<void> spawnAndCancelOnTheLoop(asio::any_io_executor executor, int count, AsyncGate* gate,
    Endings* endings, std::vector<TaskHandle>* tasks)
{
    spawnAndCancel(std::move(executor), count, gate, endings, tasks);
    co_return;
}

TEST(Task, CancelledRightAfterSpawnEndsCancelledOnAMultiThreadLoop)
{
    constexpr int count = 3000;
    enum class From { TestThread, Actor };
    struct Case {
        const char* name;
        bool onActorStrand;
        From from;
    };
    const Case cases[] = {
        { "plain loop executor, from the test thread", false, From::TestThread },
        { "actor's strand, from the test thread", true, From::TestThread },
        { "plain loop executor, from an actor", false, From::Actor },
        { "the spawning actor's own strand", true, From::Actor },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedTaskErrors errors;
        EventLoop loop(4);
        Actor actor(loop.executor());
        AsyncGate gate;
        Endings endings;
        std::vector<TaskHandle> tasks;
        std::optional<AsyncGate::Guard> held;
        runBlocking(loop.executor(), holdGate(&gate, &held));

        const asio::any_io_executor executor = c.onActorStrand ? asio::any_io_executor(actor.strand()) : loop.executor();
        if (c.from == From::TestThread)
            spawnAndCancel(executor, count, &gate, &endings, &tasks);
        else
            runBlocking(actor.strand(), spawnAndCancelOnTheLoop(executor, count, &gate, &endings, &tasks));
        held.reset();
        runBlocking(loop.executor(), joinAll(&tasks));

        EXPECT_EQ(endings.cancelled, count);
        EXPECT_EQ(endings.completed, 0);
        EXPECT_TRUE(errors.reported.empty());
    }
}

TEST(Task, CancelledRightAfterSpawnEndsCancelledOnAHandDrivenLoop)
{
    constexpr int count = 2000;
    struct Case {
        const char* name;
        // Spawns and cancels the tasks; `context` is run afterwards.
        std::function<void(asio::io_context&, Actor&, AsyncGate&, Endings&, std::vector<TaskHandle>&)> spawn;
    };
    const Case cases[] = {
        { "plain executor, from the test thread",
            [](asio::io_context& context, Actor&, AsyncGate& gate, Endings& endings, std::vector<TaskHandle>& tasks) {
                spawnAndCancel(context.get_executor(), count, &gate, &endings, &tasks);
            } },
        { "the spawning actor's own strand",
            [](asio::io_context&, Actor& actor, AsyncGate& gate, Endings& endings, std::vector<TaskHandle>& tasks) {
                spawnTask(actor.strand(), spawnAndCancelOnTheLoop(actor.strand(), count, &gate, &endings, &tasks),
                    "spawner");
            } },
        // The cancellation reaches each task on its strand before the task's
        // first step: Asio's own first frame of the task is still waiting
        // there, and must not turn it into an error.
        { "cancelled by its strand before it starts",
            [](asio::io_context&, Actor& actor, AsyncGate& gate, Endings& endings, std::vector<TaskHandle>& tasks) {
                asio::post(actor.strand(), [&tasks] {
                    for (const auto& task : tasks)
                        task.cancel();
                });
                for (int i = 0; i < count; ++i)
                    tasks.push_back(spawnTask(actor.strand(), waitBehindGate(&gate, &endings), "spawned"));
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedTaskErrors errors;
        asio::io_context context;
        Actor actor(context.get_executor());
        AsyncGate gate;
        Endings endings;
        std::vector<TaskHandle> tasks;
        std::optional<AsyncGate::Guard> held;
        spawnTask(context.get_executor(), holdGate(&gate, &held), "holder");
        runUntilIdle(context);
        ASSERT_TRUE(held.has_value());

        c.spawn(context, actor, gate, endings, tasks);
        runUntilIdle(context);
        held.reset();
        runUntilIdle(context);

        ASSERT_EQ(tasks.size(), static_cast<std::size_t>(count));
        for (const auto& task : tasks)
            EXPECT_TRUE(task.isFinished());
        EXPECT_EQ(endings.cancelled, count);
        EXPECT_EQ(endings.completed, 0);
        EXPECT_TRUE(errors.reported.empty());
    }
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
