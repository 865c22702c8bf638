#include "Accounting/RequestPermit.h"

#include "Concurrency/Blocking.h"
#include "Concurrency/Cancelled.h"
#include "Concurrency/EventLoop.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

TEST(RequestPermit, CancelRunsTheCancellationOutsideTheLock)
{
    RequestPermit permit("A-1");
    EXPECT_EQ(permit.attemptID(), "A-1");
    int ran = 0;
    // The cancellation may look at the permit again: the lock is released.
    permit.setCancellation([&] {
        ran += 1;
        EXPECT_TRUE(permit.isCancelled());
    });
    permit.cancel();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(permit.isCancelled());
}

TEST(RequestPermit, ASecondComerStillCancels)
{
    // Cancelled first: the cancellation runs as soon as it is installed.
    RequestPermit early;
    early.cancel();
    int ran = 0;
    early.setCancellation([&] { ran += 1; });
    EXPECT_EQ(ran, 1);

    // Cleared: a late cancel only sets the flag.
    RequestPermit cleared;
    cleared.setCancellation([&] { ran += 1; });
    cleared.clearCancellation();
    cleared.cancel();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(cleared.isCancelled());
}

TEST(RequestPermit, CheckCancelledThrowsForACancelledPermit)
{
    EventLoop loop { 1 };
    auto permit = std::make_shared<RequestPermit>("A-1");
    EXPECT_NO_THROW(runBlocking(loop.executor(), permit->checkCancelled()));
    permit->cancel();
    EXPECT_THROW(runBlocking(loop.executor(), permit->checkCancelled()), Cancelled);
}

} // namespace
} // namespace quix
