#include "Concurrency/WakeSignal.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Task.h"
#include "QuixTestSupport/Waiting.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace quix {
namespace {

using test::runUntilIdle;

// Waits `rounds` times, counting each wake-up in `wakes[index]`.
asio::awaitable<void> waitRounds(WakeSignal* signal, int rounds, std::vector<int>* wakes, std::size_t index)
{
    for (int i = 0; i < rounds; ++i) {
        try {
            co_await signal->wait();
            ++(*wakes)[index];
        } catch (const Cancelled&) {
            (*wakes)[index] = -1;
            co_return;
        }
    }
}

TEST(WakeSignal, ResumesEachCurrentWaiterExactlyOnce)
{
    asio::io_context context;
    WakeSignal signal;
    std::vector<int> wakes(3, 0);
    for (std::size_t i = 0; i < wakes.size(); ++i)
        spawnTask(context.get_executor(), waitRounds(&signal, 2, &wakes, i), "waiter");
    runUntilIdle(context);
    ASSERT_EQ(signal.waiterCount(), 3u);

    signal.notifyAll();
    runUntilIdle(context);
    EXPECT_EQ(wakes, (std::vector<int> { 1, 1, 1 }));
    EXPECT_EQ(signal.waiterCount(), 3u); // each waits again, for the next notification

    signal.notifyAll();
    runUntilIdle(context);
    EXPECT_EQ(wakes, (std::vector<int> { 2, 2, 2 }));
    EXPECT_EQ(signal.waiterCount(), 0u);

    // Not remembered: nobody was waiting, so nothing happens later either.
    signal.notifyAll();
    runUntilIdle(context);
    EXPECT_EQ(wakes, (std::vector<int> { 2, 2, 2 }));
}

TEST(WakeSignal, CancelledWaiterLeavesAndTheOthersStillWake)
{
    asio::io_context context;
    WakeSignal signal;
    std::vector<int> wakes(3, 0);
    std::vector<TaskHandle> tasks;
    for (std::size_t i = 0; i < wakes.size(); ++i)
        tasks.push_back(spawnTask(context.get_executor(), waitRounds(&signal, 1, &wakes, i), "waiter"));
    runUntilIdle(context);

    tasks[0].cancel();
    runUntilIdle(context);
    EXPECT_EQ(signal.waiterCount(), 2u);

    signal.notifyAll();
    runUntilIdle(context);
    EXPECT_EQ(wakes, (std::vector<int> { -1, 1, 1 }));
}

} // namespace
} // namespace quix
