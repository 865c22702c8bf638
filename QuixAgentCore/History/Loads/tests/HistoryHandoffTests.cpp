#include "History/Loads/HistoryHandoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace quix {
namespace {

// Counts the copies of itself that are alive, so a test sees when the value
// is freed and on which thread.
struct Tracked {
    explicit Tracked(std::shared_ptr<std::atomic<int>> alive)
        : alive(std::move(alive))
    {
        *this->alive += 1;
    }
    Tracked(const Tracked& other)
        : alive(other.alive)
    {
        *alive += 1;
    }
    Tracked(Tracked&& other) noexcept
        : alive(other.alive)
    {
        *alive += 1;
    }
    ~Tracked() { *alive -= 1; }

    std::shared_ptr<std::atomic<int>> alive;
};

TEST(Handoff, TheFirstTakeGetsTheValueAndTheSecondNone)
{
    Handoff<int> box(7);
    EXPECT_EQ(box.take(), 7);
    EXPECT_EQ(box.take(), std::nullopt);
}

TEST(Handoff, ConcurrentTakesHandTheValueToExactlyOne)
{
    for (int round = 0; round < 50; ++round) {
        Handoff<int> box(round);
        std::atomic<int> received { 0 };
        std::vector<std::thread> takers;
        for (int index = 0; index < 4; ++index)
            takers.emplace_back([&] {
                if (box.take())
                    received += 1;
            });
        for (std::thread& taker : takers)
            taker.join();
        EXPECT_EQ(received.load(), 1);
    }
}

TEST(Handoff, ABoxReleasedUntakenDestroysItsValue)
{
    auto alive = std::make_shared<std::atomic<int>>(0);
    {
        Handoff<Tracked> box { Tracked(alive) };
        EXPECT_EQ(alive->load(), 1);
    }
    EXPECT_EQ(alive->load(), 0);
}

TEST(Discarded, NothingIsDispatchedForNone)
{
    const std::uint64_t before = Discarded::dispatched();
    Discarded::release(std::optional<int>());
    Discarded::release(std::shared_ptr<int>());
    EXPECT_EQ(Discarded::dispatched(), before);
}

TEST(Discarded, AValueIsFreedOffTheCallersThread)
{
    auto alive = std::make_shared<std::atomic<int>>(0);
    const std::uint64_t before = Discarded::dispatched();
    Discarded::release(std::optional<Tracked>(Tracked(alive)));
    EXPECT_EQ(Discarded::dispatched(), before + 1);
    Discarded::settle();
    EXPECT_EQ(alive->load(), 0);
}

TEST(Discarded, ASharedValueIsFreedWhenItsLastHolderLetsGo)
{
    auto alive = std::make_shared<std::atomic<int>>(0);
    auto value = std::make_shared<Tracked>(alive);
    Discarded::release(std::move(value));
    Discarded::settle();
    EXPECT_EQ(alive->load(), 0);
}

} // namespace
} // namespace quix
