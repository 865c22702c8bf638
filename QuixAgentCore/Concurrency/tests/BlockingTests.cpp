#include "Concurrency/Blocking.h"

#include "Concurrency/Actor.h"
#include "Concurrency/EventLoop.h"
#include "QuixTestSupport/Matchers.h"
#include "Values/AgentError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace quix {
namespace {

TEST(RunBlocking, ReturnsTheValueFromTheLoop)
{
    EventLoop loop(2);
    Actor actor(loop.executor());

    const std::string value = runBlocking(loop.executor(), actor.onStrand([](Actor* actor) -> asio::awaitable<std::string> {
        co_return actor->isOnStrand() && EventLoop::isLoopThread() ? "on the actor" : "elsewhere";
    }(&actor)));

    EXPECT_EQ(value, "on the actor");
    EXPECT_FALSE(EventLoop::isLoopThread());
}

TEST(RunBlocking, RethrowsTheError)
{
    EventLoop loop(2);
    EXPECT_THAT(
        [&] {
            runBlocking(loop.executor(), []() -> asio::awaitable<int> {
                throw AgentError("invalid_params", "Invalid params");
                co_return 0;
            }());
        },
        test::ThrowsAgentError("invalid_params", "Invalid params"));
    EXPECT_THAT(
        [&] {
            runBlocking(loop.executor(), []() -> asio::awaitable<void> {
                throw AgentError("host_busy", "Too many concurrent commands");
                co_return;
            }());
        },
        test::ThrowsAgentError("host_busy", "Too many concurrent commands"));
}

} // namespace
} // namespace quix
