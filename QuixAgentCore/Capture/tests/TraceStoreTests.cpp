#include "Capture/TraceStore.h"

#include "HeldSink.h"
#include "ManualLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace quix {
namespace {

using test::HeldSink;
using test::runUntilIdle;
using test::start;

TraceStore::PendingCounts pending(asio::io_context& context, const std::shared_ptr<TraceStore>& store)
{
    TraceStore::PendingCounts counts;
    (void)start(context, [](std::shared_ptr<TraceStore> store, TraceStore::PendingCounts* counts) -> asio::awaitable<void> {
        *counts = co_await store->pending();
    }(store, &counts));
    runUntilIdle(context);
    return counts;
}

TEST(TraceStore, OffersPacketsOneAtATimeInOrderAndCountsWhatWaits)
{
    asio::io_context context;
    HeldSink held;
    auto store = TraceStore::create(context.get_executor(), held.sink());
    for (const char* name : { "a", "b", "c" })
        (void)start(context, store->enqueue(JSON::makeObject({ { "type", JSON(name) } }), "attempt", TraceStore::Stage::begin));
    runUntilIdle(context);
    ASSERT_EQ(held.offered.size(), 1u);
    const std::int64_t each = static_cast<std::int64_t>(JSON::encodedData(JSON::makeObject({ { "type", JSON("a") } })).size());
    EXPECT_EQ(pending(context, store).packets, 3);
    EXPECT_EQ(pending(context, store).bytes, 3 * each);

    auto delivered = start(context, store->delivered());
    runUntilIdle(context);
    EXPECT_FALSE(*delivered);

    held.respond(true);
    runUntilIdle(context);
    EXPECT_EQ(pending(context, store).packets, 2);
    held.respond(false);
    runUntilIdle(context);
    held.respond(true);
    runUntilIdle(context);
    ASSERT_EQ(held.offered.size(), 3u);
    EXPECT_EQ(JSON::member(held.offered[2], "type"), JSON("c"));
    EXPECT_TRUE(*delivered);
    EXPECT_EQ(pending(context, store).packets, 0);
    EXPECT_EQ(pending(context, store).bytes, 0);
}

TEST(TraceStore, DeliveredReturnsAtOnceWithoutADrain)
{
    asio::io_context context;
    HeldSink held;
    auto store = TraceStore::create(context.get_executor(), held.sink());
    auto delivered = start(context, store->delivered());
    runUntilIdle(context);
    EXPECT_TRUE(*delivered);
}

TEST(TraceStore, StopDeliveryReportsWhatWaitsAndDiscardsIt)
{
    asio::io_context context;
    HeldSink held;
    auto store = TraceStore::create(context.get_executor(), held.sink());
    for (int i = 0; i < 5; ++i)
        (void)start(context, store->enqueue(JSON(std::string(8'000, 'x')), "attempt", TraceStore::Stage::bytes));
    runUntilIdle(context);

    TraceStore::PendingCounts stopped;
    (void)start(context, [](std::shared_ptr<TraceStore> store, TraceStore::PendingCounts* stopped) -> asio::awaitable<void> {
        *stopped = co_await store->stopDelivery();
    }(store, &stopped));
    runUntilIdle(context);
    EXPECT_EQ(stopped.packets, 5);
    EXPECT_EQ(stopped.bytes, 5 * 8'002);

    auto delivered = start(context, store->delivered());
    held.respond(false);
    runUntilIdle(context);
    EXPECT_TRUE(*delivered);
    EXPECT_EQ(held.offered.size(), 1u);
    (void)start(context, store->enqueue(JSON("late"), "attempt", TraceStore::Stage::finish));
    runUntilIdle(context);
    EXPECT_EQ(pending(context, store).packets, 0);
    EXPECT_EQ(held.offered.size(), 1u);
}

TEST(TraceStore, KeepsOrderAcrossTheCompactionOfTakenSlots)
{
    asio::io_context context;
    HeldSink held;
    auto store = TraceStore::create(context.get_executor(), held.sink());
    for (int i = 0; i < 300; ++i)
        (void)start(context, store->enqueue(JSON(i), "attempt", TraceStore::Stage::events));
    runUntilIdle(context);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(held.offered.size(), static_cast<std::size_t>(i + 1));
        EXPECT_EQ(held.offered[i], JSON(i));
        held.respond(true);
        runUntilIdle(context);
    }
    EXPECT_EQ(pending(context, store).packets, 0);
}

} // namespace
} // namespace quix
