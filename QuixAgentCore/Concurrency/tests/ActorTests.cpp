#include "Concurrency/Actor.h"

#include "Concurrency/AsyncGate.h"
#include "Concurrency/Blocking.h"
#include "Concurrency/Cancelled.h"
#include "Concurrency/Clock.h"
#include "Concurrency/EventLoop.h"
#include "Concurrency/Task.h"
#include "Concurrency/WakeSignal.h"
#include "QuixTestSupport/Waiting.h"
#include "QuixTestSupport/Matchers.h"
#include "Values/AgentError.h"

#include <asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quix {
namespace {

using namespace std::chrono_literals;
using test::runUntilIdle;

// Lambda coroutines below capture nothing: a closure dies at the end of the
// full expression that calls it, while its coroutine frame lives on. What a
// coroutine needs comes in as parameters, which the frame copies.

// Counts with a plain integer: only safe if every step of every body runs on
// the strand, one at a time.
class Counter : public Actor {
public:
    explicit Counter(asio::any_io_executor executor)
        : Actor(std::move(executor))
    {
    }

    // Reads, leaves the strand for another actor, and writes back: two
    // bodies running at once would lose updates only if a step ran off the
    // strand or in parallel with another.
    asio::awaitable<int> add(Actor* elsewhere, int amount)
    {
        co_return co_await onStrand(addOnStrand(elsewhere, amount));
    }

    int steps { 0 };
    int total { 0 };
    int offStrandSteps { 0 };
    int overlappingSteps { 0 };

private:
    asio::awaitable<int> addOnStrand(Actor* elsewhere, int amount)
    {
        for (int i = 0; i < amount; ++i) {
            step();
            co_await elsewhere->onStrand(touch(elsewhere));
            step();
            ++total;
        }
        co_return total;
    }

    static asio::awaitable<void> touch(Actor* actor)
    {
        EXPECT_TRUE(actor->isOnStrand());
        co_return;
    }

    void step()
    {
        if (!isOnStrand())
            ++offStrandSteps;
        if (inside_)
            ++overlappingSteps;
        inside_ = true;
        ++steps;
        inside_ = false;
    }

    bool inside_ { false };
};

TEST(Actor, EveryStepOfEveryBodyRunsOnTheStrand)
{
    EventLoop loop(4);
    Counter counter(loop.executor());
    Actor elsewhere(loop.executor());

    constexpr int callers = 8;
    constexpr int perCaller = 200;
    runBlocking(loop.executor(), [](asio::any_io_executor executor, Counter* counter, Actor* elsewhere) -> asio::awaitable<void> {
        std::vector<TaskHandle> tasks;
        for (int i = 0; i < callers; ++i)
            tasks.push_back(spawnTask(executor, [](Counter* counter, Actor* elsewhere) -> asio::awaitable<void> {
                co_await counter->add(elsewhere, perCaller);
            }(counter, elsewhere), "adder"));
        for (auto& task : tasks)
            co_await task.join();
    }(loop.executor(), &counter, &elsewhere));

    EXPECT_EQ(counter.total, callers * perCaller);
    EXPECT_EQ(counter.steps, 2 * callers * perCaller);
    EXPECT_EQ(counter.offStrandSteps, 0);
    EXPECT_EQ(counter.overlappingSteps, 0);
}

struct Observed {
    bool before { false };
    bool after { false };
    bool cancelled { false };
    bool callerCancelled { false };
};

TEST(Actor, BodyStaysOnTheStrandAfterBeingWokenFromAnotherThread)
{
    EventLoop loop(4);
    Actor actor(loop.executor());
    VirtualClock clock;
    Observed onStrand;

    auto task = spawnTask(loop.executor(), actor.onStrand([](Actor* actor, Clock* clock, Observed* onStrand) -> asio::awaitable<void> {
        onStrand->before = actor->isOnStrand();
        co_await clock->sleepFor(1s);
        onStrand->after = actor->isOnStrand();
    }(&actor, &clock, &onStrand)), "sleeper");
    ASSERT_TRUE(test::waitUntil([&] { return clock.sleeperCount() > 0; }));
    clock.advance(1s); // resumes the body from the test's thread
    runBlocking(loop.executor(), task.join());

    EXPECT_TRUE(onStrand.before);
    EXPECT_TRUE(onStrand.after);
}

TEST(Actor, ReturnsTheBodysValueAndRethrowsItsError)
{
    asio::io_context context;
    Actor actor(context.get_executor());
    int value = 0;
    std::exception_ptr error;

    spawnTask(context.get_executor(), [](Actor* actor, int* value, std::exception_ptr* error) -> asio::awaitable<void> {
        *value = co_await actor->onStrand([]() -> asio::awaitable<int> { co_return 42; }());
        try {
            co_await actor->onStrand([]() -> asio::awaitable<void> {
                throw AgentError("session_missing", "No such session");
                co_return;
            }());
        } catch (...) {
            *error = std::current_exception();
        }
    }(&actor, &value, &error), "caller");
    runUntilIdle(context);

    EXPECT_EQ(value, 42);
    EXPECT_THAT([&] { std::rethrow_exception(error); }, test::ThrowsAgentError("session_missing", "No such session"));
}

TEST(Actor, CancellingTheCallerCancelsTheWaitInsideTheBody)
{
    asio::io_context context;
    Actor actor(context.get_executor());
    WakeSignal signal;
    Observed seen;

    auto task = spawnTask(context.get_executor(), [](Actor* actor, WakeSignal* signal, Observed* seen) -> asio::awaitable<void> {
        try {
            co_await actor->onStrand([](WakeSignal* signal, Observed* seen) -> asio::awaitable<void> {
                try {
                    co_await signal->wait();
                } catch (const Cancelled&) {
                    seen->cancelled = true;
                    throw;
                }
            }(signal, seen));
        } catch (const Cancelled&) {
            seen->callerCancelled = true;
        }
    }(&actor, &signal, &seen), "caller");
    runUntilIdle(context);
    ASSERT_EQ(signal.waiterCount(), 1u);

    task.cancel();
    runUntilIdle(context);

    EXPECT_TRUE(seen.cancelled);
    EXPECT_TRUE(seen.callerCancelled);
    EXPECT_EQ(signal.waiterCount(), 0u);
    EXPECT_TRUE(task.isFinished());
}

TEST(Actor, BodyEnteredByAnAlreadyCancelledTaskStartsCancelled)
{
    asio::io_context context;
    Actor actor(context.get_executor());
    VirtualClock clock;
    Observed seen;

    auto task = spawnTask(context.get_executor(), [](Actor* actor, Clock* clock, Observed* seen) -> asio::awaitable<void> {
        try {
            co_await clock->sleepFor(1s);
        } catch (const Cancelled&) {
        }
        // The way a flush still runs its last step after its sleep was cut
        // short: the body runs, and sees the cancellation at its first check.
        co_await actor->onStrand([](Observed* seen) -> asio::awaitable<void> {
            seen->before = true;
            seen->cancelled = co_await isCancelled();
            co_await checkCancellation();
            seen->after = true;
        }(seen));
    }(&actor, &clock, &seen), "flush");
    runUntilIdle(context);
    task.cancel();
    runUntilIdle(context);

    EXPECT_TRUE(seen.before);
    EXPECT_TRUE(seen.cancelled);
    EXPECT_FALSE(seen.after);
    EXPECT_TRUE(task.isFinished());
}

struct HopEndings {
    std::atomic<int> bodiesCancelled { 0 };
    std::atomic<int> callersCancelled { 0 };
    std::atomic<int> other { 0 };
};

// The body: queues for a gate the test holds, so it can only end by its
// cancellation (or, when that went missing, once the test lets go).
asio::awaitable<void> waitBehindGate(AsyncGate* gate, HopEndings* endings)
{
    try {
        auto guard = co_await gate->acquire();
        co_await checkCancellation();
    } catch (const Cancelled&) {
        ++endings->bodiesCancelled;
        throw;
    }
}

asio::awaitable<void> hopIn(Actor* actor, AsyncGate* gate, HopEndings* endings)
{
    try {
        co_await actor->onStrand(waitBehindGate(gate, endings));
    } catch (const Cancelled&) {
        ++endings->callersCancelled;
    } catch (...) {
        ++endings->other;
    }
}

asio::awaitable<void> cancelAll(const std::vector<TaskHandle>* tasks)
{
    for (const auto& task : *tasks)
        task.cancel();
    co_return;
}

TEST(Actor, CallersCancelledByTheActorWhileTheyHopInSeeCancelled)
{
    // Cancelled from the actor's strand, a caller's cancellation is forwarded
    // to the actor's strand at once, which may be before the hopped body's
    // first step there: the body must start cancelled, and the caller must
    // see Cancelled, never Asio's operation_aborted.
    constexpr int count = 2000;
    EventLoop loop(4);
    Actor actor(loop.executor());
    AsyncGate gate;
    HopEndings endings;
    std::optional<AsyncGate::Guard> held;
    held.emplace(runBlocking(loop.executor(), gate.acquire()));

    std::vector<TaskHandle> callers;
    for (int i = 0; i < count; ++i)
        callers.push_back(spawnTask(loop.executor(), hopIn(&actor, &gate, &endings), "caller"));
    runBlocking(actor.strand(), cancelAll(&callers));
    held.reset();
    for (const auto& caller : callers)
        runBlocking(loop.executor(), caller.join());

    EXPECT_EQ(endings.callersCancelled, count);
    EXPECT_EQ(endings.bodiesCancelled, count);
    EXPECT_EQ(endings.other, 0);
}

} // namespace
} // namespace quix
