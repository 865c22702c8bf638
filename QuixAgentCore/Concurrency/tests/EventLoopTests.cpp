#include "Concurrency/EventLoop.h"

#include "Concurrency/Actor.h"
#include "Concurrency/Blocking.h"
#include "Concurrency/Task.h"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace quix {
namespace {

using namespace std::chrono_literals;

struct Steps {
    int count { 0 };
    int offLoop { 0 };
};

asio::awaitable<void> countStep(Actor* actor, Steps* steps)
{
    ++steps->count;
    if (!actor->isOnStrand() || !EventLoop::isLoopThread())
        ++steps->offLoop;
    co_return;
}

// Hops between two actors, so that work keeps arriving both from the test's
// thread and from the loop's own threads while they spin or sleep. Each task
// has its own `steps`, touched by one step at a time.
asio::awaitable<void> hopBetween(Actor* first, Actor* second, Steps* steps, int hops)
{
    for (int i = 0; i < hops; ++i) {
        Actor* actor = i % 2 == 0 ? first : second;
        co_await actor->onStrand(countStep(actor, steps));
    }
}

TEST(EventLoop, RunsEveryStepOnItsThreadsWhetherItSpinsOrNot)
{
    struct Case {
        const char* name;
        EventLoop::Options options;
        // Asks for a spin before every round.
        bool asks { false };
    };
    const Case cases[] = {
        { "one thread that sleeps at once", { .threadCount = 1, .spinBeforeSleep = 0us } },
        { "one spinning thread", { .threadCount = 1, .spinBeforeSleep = 50us } },
        { "two spinning threads", { .threadCount = 2, .spinBeforeSleep = 50us } },
        // The threads are still spinning when the loop is destroyed.
        { "a spin longer than the test", { .threadCount = 2, .spinBeforeSleep = std::chrono::hours(1) } },
        { "threads that spin when asked, never asked", { .threadCount = 2, .spinBeforeSleep = 50us, .spinWhenAsked = true } },
        { "threads that spin when asked, asked every round",
            { .threadCount = 2, .spinBeforeSleep = 50us, .spinWhenAsked = true }, true },
        // Still spinning when the loop is destroyed.
        { "asked for a spin longer than the test",
            { .threadCount = 2, .spinBeforeSleep = std::chrono::hours(1), .spinWhenAsked = true }, true },
    };
    constexpr int tasks = 4;
    constexpr int hops = 50;
    constexpr int rounds = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventLoop loop(c.options);
        Actor first(loop.executor());
        Actor second(loop.executor());
        std::vector<Steps> steps(tasks);

        // Each round starts from the test's thread, after the loop has had
        // nothing to do.
        for (int round = 0; round < rounds; ++round) {
            if (c.asks)
                loop.keepSpinning();
            runBlocking(loop.executor(), [](asio::any_io_executor executor, Actor* first, Actor* second,
                                             std::vector<Steps>* steps) -> asio::awaitable<void> {
                std::vector<TaskHandle> handles;
                for (auto& taskSteps : *steps)
                    handles.push_back(spawnTask(executor, hopBetween(first, second, &taskSteps, hops), "hops"));
                for (auto& handle : handles)
                    co_await handle.join();
            }(loop.executor(), &first, &second, &steps));
        }

        for (const auto& taskSteps : steps) {
            EXPECT_EQ(taskSteps.count, rounds * hops);
            EXPECT_EQ(taskSteps.offLoop, 0);
        }
    }
}

TEST(EventLoop, SpinningThreadOutlivesAThrowingHandler)
{
    EventLoop loop(EventLoop::Options { .threadCount = 1, .spinBeforeSleep = 50us });
    Actor actor(loop.executor());

    testing::internal::CaptureStderr();
    asio::post(loop.executor(), [] { throw std::runtime_error("secret payload"); });
    // One thread takes handlers in posting order, so the throw came first.
    const bool onActor = runBlocking(loop.executor(), actor.onStrand([](Actor* actor) -> asio::awaitable<bool> {
        co_return actor->isOnStrand();
    }(&actor)));
    const std::string logged = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(onActor);
    EXPECT_EQ(logged, "Event loop handler threw an exception; no payload logged\n");
}

} // namespace
} // namespace quix
