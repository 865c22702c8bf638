#include "Session/AgentSession.h"

#include "SessionHarness.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::Change;
using test::SessionHarness;

TEST(AgentSessionEvents, NumbersEventsFromOneAndReportsEachChange)
{
    SessionHarness h;
    auto session = h.openWithHistory();
    h.on(session, [](AgentSession& s) {
        s.publishEvent("configured", JSON::Object {});
        s.publishEvent("queue.changed", JSON::makeObject({ { "count", JSON(2) } }));
    });
    EXPECT_EQ(h.changes, (std::vector<Change> { { "s-1", 1 }, { "s-1", 2 } }));
    const std::deque<JSON> events = h.on(session, [](AgentSession& s) { return s.events(); });
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(JSON::encodedText(events[0]), R"({"payload":{},"seq":1,"type":"configured"})");
    EXPECT_EQ(JSON::encodedText(events[1]), R"({"payload":{"count":2},"seq":2,"type":"queue.changed"})");
    EXPECT_EQ(h.on(session, [](AgentSession& s) { return s.sequence(); }), 2);
}

TEST(AgentSessionEvents, TrimsTheLogToTheNewest4096PastThe4608th)
{
    SessionHarness h;
    auto session = h.openWithHistory();
    h.on(session, [](AgentSession& s) {
        for (int i = 0; i < 4608; ++i)
            s.publishEvent("tick", JSON::Object {});
    });
    EXPECT_EQ(h.on(session, [](AgentSession& s) { return s.events().size(); }), 4608u);
    h.on(session, [](AgentSession& s) { s.publishEvent("tick", JSON::Object {}); });
    const std::deque<JSON> events = h.on(session, [](AgentSession& s) { return s.events(); });
    ASSERT_EQ(events.size(), 4096u);
    EXPECT_EQ(JSON::integerValue(JSON::member(events.front(), "seq")), 514);
    EXPECT_EQ(JSON::integerValue(JSON::member(events.back(), "seq")), 4609);
    EXPECT_EQ(h.changes.back(), (Change { "s-1", 4609 }));
}

TEST(AgentSessionEvents, OnlyCostSpendReachesTheChildCostObserverBeforeTheChangeHandler)
{
    SessionHarness h;
    auto session = h.openWithHistory();
    std::vector<std::string> order;
    h.on(session, [&order](AgentSession& s) {
        s.setChildCostObserver([&order](const JSON& payload) { order.push_back("observer " + JSON::encodedText(payload)); });
    });
    h.changes.clear();
    const JSON spend = JSON::makeObject({ { "usd", JSON(0.5) } });
    h.on(session, [&spend](AgentSession& s) {
        s.publishEvent("cost.spend", spend);
        s.publishEvent("cost.spend.total", spend);
        s.publishEvent("cost", spend);
    });
    EXPECT_EQ(order, (std::vector<std::string> { R"(observer {"usd":0.5})" }));
    EXPECT_EQ(h.changes.size(), 3u);

    // Without an observer the event is logged like any other.
    auto plain = h.openWithHistory({}, "s-2");
    h.on(plain, [&spend](AgentSession& s) { s.publishEvent("cost.spend", spend); });
    EXPECT_EQ(h.on(plain, [](AgentSession& s) { return s.sequence(); }), 1);
}

TEST(AgentSessionEvents, RecordsTheActivityPhaseOnlyWhenItChanges)
{
    SessionHarness h;
    auto session = h.openWithHistory();
    h.on(session, [](AgentSession& s) {
        s.publishEvent("a", JSON::Object {});
        s.publishEvent("b", JSON::Object {});
        s.setModelActive(true);
        s.publishEvent("c", JSON::Object {});
        s.stopRun(false);
    });
    std::vector<std::string> phases;
    for (const JSON& record : h.on(session, [](AgentSession& s) { return s.monitoring().records(); }))
        phases.push_back(JSON::stringValue(JSON::member(record, "phase")).value_or("<none>"));
    // The stop's event sees the session paused.
    EXPECT_EQ(phases, (std::vector<std::string> { "idle", "model", "paused" }));
}

TEST(AgentSessionEvents, KeepsTheNewest96ActivityRecords)
{
    SessionHarness h;
    auto session = h.openWithHistory();
    // Each event sees the other phase than the one before, so each adds a
    // record: 250 in all, at the times 0 to 249.
    h.on(session, [](AgentSession& s) {
        for (int index = 0; index < 250; ++index) {
            s.setModelActive(index % 2 == 1);
            s.recordMonitoringPhase(s.monitoringPhase(), index);
        }
    });
    const auto records = h.on(session, [](AgentSession& s) { return s.monitoring().records(); });
    ASSERT_EQ(records.size(), 96u);
    EXPECT_EQ(JSON::member(records.front(), "observedAt"), JSON(154));
    EXPECT_EQ(JSON::member(records.front(), "phase"), JSON("idle"));
    EXPECT_EQ(JSON::member(records.back(), "observedAt"), JSON(249));
    EXPECT_EQ(JSON::member(records.back(), "phase"), JSON("model"));
}

TEST(AgentSessionEvents, ChangedContextInputsAreNotedOnlyWithoutARun)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    const auto before = h.on(session, [](AgentSession& s) { return std::make_pair(s.contextMutation(), s.sequence()); });

    auto run = h.startScriptedRun(session);
    h.on(session, [](AgentSession& s) { s.noteContextInputsChanged(); });
    const auto running = h.on(session, [](AgentSession& s) { return s.contextMutation(); });
    EXPECT_EQ(running, before.first);
    const std::deque<JSON> duringRun = h.on(session, [](AgentSession& s) { return s.events(); });
    for (const JSON& event : duringRun)
        EXPECT_NE(JSON::stringValue(JSON::member(event, "type")), "context.inputs-changed");

    h.finish(run);
    const auto idle = h.on(session, [](AgentSession& s) { return std::make_pair(s.contextMutation(), s.sequence()); });
    h.on(session, [](AgentSession& s) { s.noteContextInputsChanged(); });
    h.on(session, [&](AgentSession& s) {
        EXPECT_EQ(s.contextMutation(), idle.first + 1);
        EXPECT_EQ(s.contextResetReason(), "input-changed");
        EXPECT_EQ(s.sequence(), idle.second + 1);
        EXPECT_EQ(JSON::encodedText(s.events().back()),
            R"({"payload":{},"seq":)" + std::to_string(idle.second + 1) + R"(,"type":"context.inputs-changed"})");
    });
}

} // namespace
} // namespace quix
