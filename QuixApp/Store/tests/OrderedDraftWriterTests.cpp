// The ordered draft writer: supersession, preparations, cancellation and
// the store's ordered writes.

#include "StoreFixture.h"

namespace quix::app::test {
namespace {

using Key = OrderedDraftWriter::Key;
using Payload = OrderedDraftWriter::Payload;

TEST(OrderedDraftWriterKeyTests, KeysOfRecords)
{
    EXPECT_EQ(Key::parse("draft", "c"), (Key { "c", Payload::draft }));
    EXPECT_EQ(Key::parse("anchor", "c"), (Key { "c", Payload::anchor }));
    EXPECT_EQ(Key::parse("anchor-deleted", "c"), (Key { "c", Payload::anchor }));
    EXPECT_EQ(Key::parse("draft-conflict:c", "x"), (Key { "c", Payload::conflict }));
    EXPECT_EQ(Key::parse("pending:c", "x"), (Key { "c", Payload::submission }));
    EXPECT_EQ(Key::parse("chat", "c"), std::nullopt);
    EXPECT_EQ(Key::parse("topic", "c"), std::nullopt);
}

TEST_F(StoreFixture, TheNewerSaveWinsWhicheverArrivesFirst)
{
    OrderedDraftWriter& writer = store().draftWriter();
    const Key key { "C", Payload::draft };
    int cancelledA = 0;
    auto a = writer.issueTicket(key);
    {
        auto guard = writer.lock();
        EXPECT_FALSE(writer.attachCancellation(a, [&] { cancelledA += 1; }));
    }
    auto b = writer.issueTicket(key);
    EXPECT_EQ(cancelledA, 1);
    store().performInOrder(key, b, [&] { store().saveComposerDraft(draft("C", "B")); });
    EXPECT_STORE_ERROR(store().performInOrder(key, a, [&] { store().saveComposerDraft(draft("C", "A")); }), staleRevision);
    EXPECT_EQ(store().readDraft("C")->value.draft->text, "B");
    EXPECT_EQ(cancelledA, 1);
}

TEST_F(StoreFixture, PreparedTicketsSupersedeOnlyWhenTheyBegin)
{
    OrderedDraftWriter& writer = store().draftWriter();
    const Key key { "C", Payload::anchor };
    auto pending = writer.issueTicket(key);
    auto p1 = writer.prepareTicket(key);
    auto p2 = writer.prepareTicket(key);
    writer.beginTicket(p2, key);
    EXPECT_STORE_ERROR(writer.beginTicket(p1, key), staleRevision);
    EXPECT_STORE_ERROR(writer.beginTicket(pending, key), staleRevision);

    auto q1 = writer.prepareTicket(key);
    auto q2 = writer.prepareTicket(key);
    writer.beginTicket(q1, key);
    writer.beginTicket(q2, key);
}

TEST_F(StoreFixture, IssuingCancelsPendingThenPreparedInOrder)
{
    OrderedDraftWriter& writer = store().draftWriter();
    const Key key { "C", Payload::draft };
    std::vector<std::string> order;
    auto pending = writer.issueTicket(key);
    auto p1 = writer.prepareTicket(key);
    auto p2 = writer.prepareTicket(key);
    {
        auto guard = writer.lock();
        writer.attachCancellation(p2, [&] { order.push_back("p2"); });
        writer.attachCancellation(pending, [&] { order.push_back("pending"); });
        writer.attachCancellation(p1, [&] { order.push_back("p1"); });
    }
    (void)writer.issueTicket(key);
    EXPECT_EQ(order, (std::vector<std::string> { "pending", "p1", "p2" }));
    {
        auto guard = writer.lock();
        // A superseded ticket says so; retiring twice changes nothing.
        EXPECT_TRUE(writer.attachCancellation(p1, [] { }));
        writer.retireTicket(p1);
        writer.retireTicket(p1);
    }
}

TEST_F(StoreFixture, ATicketOfAnotherKeyIsRefused)
{
    auto ticket = store().draftWriter().issueTicket(Key { "C", Payload::draft });
    EXPECT_STORE_ERROR(store().draftWriter().beginTicket(ticket, Key { "D", Payload::draft }), staleRevision);
}

TEST_F(StoreFixture, AWriteOfTheHeldKeyRunsAtOnce)
{
    const Key key { "C", Payload::submission };
    store().saveIntent("pending:C", intent("C", "i1", "x"));
    store().performInOrder(key, nullptr, [&] {
        // Nested inside the write of the same key: no ticket, no refusal.
        store().deleteRecordInOrder("pending:C", "i1");
    });
    EXPECT_EQ(store().readIntent("pending:C", "i1"), std::nullopt);
}

TEST_F(StoreFixture, ABodyErrorRetiresTheTicket)
{
    const Key key { "C", Payload::draft };
    auto ticket = store().draftWriter().issueTicket(key);
    EXPECT_THROW(store().performInOrder(key, ticket, [] { throw std::runtime_error("body"); }), std::runtime_error);
    // The next write of the key is not held up by the failed one.
    store().performInOrder(key, nullptr, [&] { store().saveComposerDraft(draft("C", "after")); });
    EXPECT_EQ(store().readDraft("C")->value.draft->text, "after");
}

} // namespace
} // namespace quix::app::test
