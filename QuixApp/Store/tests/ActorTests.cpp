// The store as an actor: calls run on the store's own thread, one after
// another, and hand back their value or error.

#include "Store/MetadataStoreActor.h"

#include "Concurrency/Blocking.h"
#include "Concurrency/EventLoop.h"
#include "QuixTestSupport/TempDir.h"

#include <gtest/gtest.h>

#include <thread>

namespace quix::app {
namespace {

TEST(MetadataStoreActorTests, CallsRunOnTheStoresThreadAndReturnTheirOutcome)
{
    quix::test::TempDir temp;
    EventLoop loop(2);
    MetadataStoreActor actor(temp.path() / "desktop.sqlite");
    const std::thread::id caller = std::this_thread::get_id();
    const auto [value, thread] = runBlocking(loop.executor(), actor.perform([](MetadataStore& store) {
        store.upsertRecord("selection", "main", JSON("chosen"), 0, true);
        return std::pair { *store.readRecord("selection", "main"), std::this_thread::get_id() };
    }));
    EXPECT_EQ(value, JSON("chosen"));
    EXPECT_NE(thread, caller);
    EXPECT_THROW(runBlocking(loop.executor(),
                     actor.perform([](MetadataStore& store) { store.upsertRecord("chat", "x", JSON(1), 0, true); })),
        StoreError);
}

} // namespace
} // namespace quix::app
