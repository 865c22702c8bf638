#include "Concurrency/CompletionSignal.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Task.h"
#include "QuixTestSupport/Waiting.h"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace quix {
namespace {

using test::runUntilIdle;

enum class Outcome { waiting, woken, cancelled };

asio::awaitable<void> waitFor(std::shared_ptr<CompletionSignal> signal, Outcome* outcome)
{
    try {
        co_await signal->wait();
        *outcome = Outcome::woken;
    } catch (const Cancelled&) {
        *outcome = Outcome::cancelled;
    }
}

asio::awaitable<void> waitToEnd(std::shared_ptr<CompletionSignal> signal, bool* ended)
{
    co_await signal->waitToEnd();
    *ended = true;
}

TEST(CompletionSignal, APlainThreadWakesEveryWaiterAndLaterWaitsReturnAtOnce)
{
    asio::io_context context;
    auto signal = std::make_shared<CompletionSignal>(context.get_executor());
    std::vector<Outcome> outcomes(3, Outcome::waiting);
    for (auto& outcome : outcomes)
        spawnTask(context.get_executor(), waitFor(signal, &outcome), "waiter");
    runUntilIdle(context);
    EXPECT_EQ(outcomes, std::vector<Outcome>(3, Outcome::waiting));

    std::thread setter([signal] {
        signal->set();
        signal->set(); // idempotent
    });
    setter.join();
    runUntilIdle(context);
    EXPECT_EQ(outcomes, std::vector<Outcome>(3, Outcome::woken));

    Outcome late = Outcome::waiting;
    spawnTask(context.get_executor(), waitFor(signal, &late), "late waiter");
    runUntilIdle(context);
    EXPECT_EQ(late, Outcome::woken) << "the event is remembered";
}

TEST(CompletionSignal, ACancelledWaitThrowsWhileWaitToEndOutlastsTheCancellation)
{
    asio::io_context context;
    auto signal = std::make_shared<CompletionSignal>(context.get_executor());
    Outcome outcome = Outcome::waiting;
    bool ended = false;
    const TaskHandle waiter = spawnTask(context.get_executor(), waitFor(signal, &outcome), "waiter");
    const TaskHandle ender = spawnTask(context.get_executor(), waitToEnd(signal, &ended), "ender");
    runUntilIdle(context);

    waiter.cancel();
    ender.cancel();
    runUntilIdle(context);
    EXPECT_EQ(outcome, Outcome::cancelled);
    EXPECT_FALSE(ended) << "waitToEnd holds on until the event";

    signal->set();
    runUntilIdle(context);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(ender.isFinished());
}

} // namespace
} // namespace quix
