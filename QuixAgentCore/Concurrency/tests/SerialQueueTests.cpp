#include "Concurrency/SerialQueue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quix {
namespace {

TEST(SerialQueue, RunsBlocksInPostingOrderAndSyncWaitsForThem)
{
    SerialQueue queue("quix.native.stdout");
    std::vector<int> order; // touched only by the queue's thread until sync()
    bool ranOnQueue = true;
    for (int i = 0; i < 1000; ++i)
        queue.post([&, i] {
            ranOnQueue = ranOnQueue && queue.isCurrent();
            order.push_back(i);
        });
    queue.sync();

    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_TRUE(ranOnQueue);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, ThrowingBlockIsLoggedWithoutItsTextAndTheQueueGoesOn)
{
    SerialQueue queue("test");
    bool ranAfter = false;
    testing::internal::CaptureStderr();
    queue.post([] { throw std::runtime_error("frame contents"); });
    queue.post([&] { ranAfter = true; });
    queue.sync();
    const std::string written = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(ranAfter);
    EXPECT_EQ(written, "Serial queue block threw an exception; no payload logged\n");
}

TEST(SerialQueue, DestructionRunsWhatWasPosted)
{
    int ran = 0;
    {
        SerialQueue queue("test");
        for (int i = 0; i < 10; ++i)
            queue.post([&] { ++ran; });
    }
    EXPECT_EQ(ran, 10);
}

} // namespace
} // namespace quix
