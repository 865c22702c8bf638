// The snapshot of a live chat, read from real sessions: one on a journal in a
// sessions folder and one without a journal.

#include "History/SessionSnapshot.h"

#include "Session/tests/SessionHarness.h"

#include <gtest/gtest.h>

#include <string>

namespace quix::test {
namespace {

class SessionSnapshotTest : public ::testing::Test {
protected:
    JSON snapshotOf(const std::shared_ptr<AgentSession>& session)
    {
        return harness.on(session, [](AgentSession& s) { return sessionSnapshot(s); });
    }

    SessionHarness harness;
};

TEST_F(SessionSnapshotTest, ANewChatOnItsJournalIsIdleWithNothingQueued)
{
    AgentSession::OpenParameters parameters = harness.parameters("chat-1");
    parameters.readOnly = true;
    const std::shared_ptr<AgentSession> session = harness.open(std::move(parameters));
    const JSON snapshot = snapshotOf(session);

    const std::string epoch = session->displayEpoch();
    const JSON expected = JSON::makeObject({
        { "sessionId", JSON("chat-1") },
        { "state", JSON("idle") },
        { "runStatus", JSON("idle") },
        { "settingsPending", JSON(false) },
        { "preflightError", JSON() },
        { "ephemeral", JSON(false) },
        { "keeping", JSON(false) },
        { "keepRequested", JSON(false) },
        { "keepError", JSON() },
        { "queue", JSON(JSON::Array {}) },
        { "steering", JSON(JSON::Array {}) },
        { "queueCount", JSON(0) },
        { "queuePaused", JSON(false) },
        { "continuable", JSON(false) },
        { "queueEdit", JSON() },
        { "queueEditRevision", JSON(0) },
        { "total", JSON(0) },
        { "profileId", JSON("p-1") },
        { "toolMode", JSON("read-only") },
        { "assistantMessageCount", JSON(0) },
        { "latestAssistantMessageId", JSON() },
        { "resumeToken", JSON(epoch + ":0") },
        { "compaction", JSON(JSON::Object {}) },
        { "latestSuccessfulCompaction", JSON() },
        { "commands", JSON(JSON::Array {}) },
    });
    for (const JSONMember& member : JSON::objectMembers(expected).members())
        EXPECT_EQ(JSON::member(snapshot, member.key), member.value) << member.key;

    EXPECT_EQ(JSON::member(snapshot, "path"), JSON((harness.folder.path() / "Sessions" / "chat-1.jsonl").string()));
    EXPECT_EQ(JSON::member(snapshot, "seq"), JSON(session->sequence()));
    EXPECT_EQ(JSON::member(snapshot, "side"), JSON());
    EXPECT_EQ(JSON::member(snapshot, "cost"), harness.on(session, [](AgentSession& s) { return s.costPayload(); }));
    EXPECT_TRUE(JSON::stringValue(JSON::member(snapshot, "commandsRevision"))->starts_with(epoch + ":"));

    const JSON& activity = JSON::member(snapshot, "activity");
    EXPECT_EQ(JSON::member(activity, "version"), JSON(2));
    EXPECT_EQ(JSON::member(activity, "phase"), JSON("idle"));
    EXPECT_EQ(JSON::member(activity, "model"), JSON("model-a"));
    EXPECT_EQ(JSON::member(activity, "pendingFollowUps"), JSON(0));
    EXPECT_EQ(JSON::member(activity, "queueEditHeld"), JSON(false));

    const JSON& metrics = JSON::member(snapshot, "turnMetrics");
    EXPECT_EQ(JSON::member(metrics, "startedAt"), JSON());
    EXPECT_EQ(JSON::member(metrics, "durationMs"), JSON());
    EXPECT_EQ(JSON::member(metrics, "modelMs"), JSON(0));

    // Members that only appear when they apply.
    for (const char* absent : { "stoppedEarly", "costPaused", "errorCode", "reasoningRejection", "subagentStatus" })
        EXPECT_FALSE(JSON::objectMembers(snapshot).contains(absent)) << absent;
}

TEST_F(SessionSnapshotTest, AChatWithoutJournalHasNoPathAndCountsItsRows)
{
    ChatMessage user;
    user.id = "u-1";
    user.role = "user";
    ChatMessage reply;
    reply.id = "a-1";
    reply.role = "assistant";
    const std::shared_ptr<AgentSession> session = harness.openWithHistory({ user, reply }, "side-1");
    const JSON snapshot = snapshotOf(session);

    EXPECT_EQ(JSON::member(snapshot, "path"), JSON());
    EXPECT_EQ(JSON::member(snapshot, "ephemeral"), JSON(true));
    EXPECT_EQ(JSON::member(snapshot, "total"), JSON(2));
    EXPECT_EQ(JSON::member(snapshot, "assistantMessageCount"), JSON(1));
    EXPECT_EQ(JSON::member(snapshot, "latestAssistantMessageId"), JSON("a-1"));
    EXPECT_EQ(JSON::member(snapshot, "toolMode"), JSON("editing"));
}

TEST_F(SessionSnapshotTest, TheNewestCompactionOfTheContextIsShownWithoutItsSourceIds)
{
    ChatMessage summary;
    summary.id = "c-1";
    summary.role = "user";
    summary.kind = "compaction";
    summary.detail = "Compacted";
    summary.compaction = JSON::makeObject({ { "version", JSON(2) }, { "sourceIDs", JSON::makeArray({ JSON("u-0") }) } });
    const std::shared_ptr<AgentSession> session = harness.openWithHistory({ summary }, "side-2");
    const JSON snapshot = snapshotOf(session);

    EXPECT_EQ(JSON::member(snapshot, "latestSuccessfulCompaction"),
        JSON::makeObject({ { "id", JSON("c-1") }, { "detail", JSON("Compacted") },
            { "operation", JSON::makeObject({ { "version", JSON(2) } }) } }));
}

} // namespace
} // namespace quix::test

namespace quix::test {
namespace {

ChatMessage rowMessage(std::string id, std::string role)
{
    ChatMessage message(std::move(role), { textContentPart("text of " + id) });
    message.id = std::move(id);
    return message;
}

// Four turns: u-1 a-1 ... u-4 a-4.
std::vector<ChatMessage> fourTurns()
{
    std::vector<ChatMessage> messages;
    for (int turn = 1; turn <= 4; ++turn) {
        messages.push_back(rowMessage("u-" + std::to_string(turn), "user"));
        messages.push_back(rowMessage("a-" + std::to_string(turn), "assistant"));
    }
    return messages;
}

bool has(const JSON& object, std::string_view key)
{
    return JSON::objectMembers(object).contains(key);
}

class SessionSnapshotRowsTest : public ::testing::Test {
protected:
    JSON snapshot(JSON params)
    {
        return harness.on(session, [&params](AgentSession& s) { return sessionSnapshot(s, params); });
    }

    SessionHarness harness;
    std::shared_ptr<AgentSession> session = harness.openWithHistory(fourTurns(), "rows-1");
};

TEST_F(SessionSnapshotRowsTest, ParamsThatAreNoObjectGiveEverythingWithTheNewestThreeTurns)
{
    const JSON full = snapshot(JSON("not an object"));
    const auto& rows = JSON::arrayElements(JSON::member(full, "messages"));
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(JSON::member(rows.front(), "id"), JSON("u-2"));
    EXPECT_EQ(JSON::member(full, "before"), JSON(2));
    EXPECT_EQ(JSON::member(full, "historyFollows"), JSON("a-1"));
    EXPECT_EQ(JSON::member(full, "historyOlder"), JSON::makeObject({
        { "incarnation", JSON(session->displayEpoch()) },
        { "lineage", JSON("root") },
        { "entry", JSON("u-2") },
    }));
    EXPECT_EQ(JSON::member(full, "historyIncarnation"), JSON(session->displayEpoch()));
    EXPECT_EQ(JSON::member(full, "displayRevision"), JSON(session->displayEpoch() + ":0"));
    for (const char* key : { "commands", "commandsRevision", "cost", "turnMetrics" })
        EXPECT_TRUE(has(full, key)) << key;
    EXPECT_FALSE(has(full, "messageDelta"));
    EXPECT_FALSE(has(full, "displayObservedAt"));
}

TEST_F(SessionSnapshotRowsTest, WithoutRowsTheMarkersFollowTheCachedProjectionUntilItIsDropped)
{
    const JSON none = JSON::makeObject({ { "includeMessages", JSON(false) } });
    EXPECT_FALSE(has(snapshot(none), "before")) << "nothing was projected yet";
    (void)snapshot(JSON::makeObject({}));
    const JSON cached = snapshot(none);
    EXPECT_FALSE(has(cached, "messages"));
    EXPECT_EQ(JSON::member(cached, "before"), JSON(2));
    harness.on(session, [](AgentSession& s) { s.invalidateDisplay(std::nullopt, false); });
    EXPECT_FALSE(has(snapshot(none), "before"));
}

TEST_F(SessionSnapshotRowsTest, AnObservedChangeIsReportedOnceWithTheRowsThatCarryIt)
{
    const JSON first = snapshot(JSON::makeObject({}));
    harness.on(session, [](AgentSession& s) {
        s.markRecentRowsChanged("a-4", 250.5);
        s.markRecentRowsChanged("a-4", 900);
    });
    const JSON current = snapshot(JSON::makeObject({ { "includeMessages", JSON(false) } }));
    const std::string revision = *JSON::stringValue(JSON::member(current, "displayRevision"));
    EXPECT_NE(JSON::member(first, "displayRevision"), JSON(revision)) << "the change raised the revision";

    const JSON delta = snapshot(JSON::makeObject({
        { "displayRevision", JSON::member(first, "displayRevision") },
        { "messageDelta", JSON(true) },
    }));
    ASSERT_TRUE(has(delta, "messageDelta"));
    const auto& changed = JSON::arrayElements(JSON::member(JSON::member(delta, "messageDelta"), "rows"));
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(JSON::member(changed[0], "id"), JSON("a-4"));
    EXPECT_EQ(JSON::member(delta, "displayObservedAt"), JSON(250.5));

    const JSON again = snapshot(JSON::makeObject({}));
    EXPECT_TRUE(has(again, "messages"));
    EXPECT_FALSE(has(again, "displayObservedAt"));
}

TEST_F(SessionSnapshotRowsTest, MetricsCanBeDeclined)
{
    const JSON lean = snapshot(JSON::makeObject({ { "includeMetrics", JSON(false) } }));
    for (const char* key : { "context", "turnMetrics", "cost" })
        EXPECT_FALSE(has(lean, key)) << key;
    EXPECT_TRUE(has(lean, "messages"));
}

} // namespace
} // namespace quix::test

namespace quix::test {
namespace {

TEST_F(SessionSnapshotTest, TheActivityNamesEachRunningToolOnceAndAtMostSixteen)
{
    const std::shared_ptr<AgentSession> session = harness.openWithHistory({}, "tools-1");
    harness.on(session, [](AgentSession& s) {
        auto state = [](const std::string& name, const char* word) {
            return JSON::makeObject({ { "name", JSON(name) }, { "state", JSON(word) } });
        };
        s.storeToolState("c-a", state("bash", "running"));
        s.storeToolState("c-b", state("bash", "running"));
        s.storeToolState("c-c", state("grep", "completed"));
        for (int index = 0; index < 20; ++index)
            s.storeToolState("c-" + std::to_string(index), state("tool-" + std::to_string(100 + index), "running"));
    });
    const JSON names = JSON::member(JSON::member(snapshotOf(session), "activity"), "toolNames");
    const auto& list = JSON::arrayElements(names);
    ASSERT_EQ(list.size(), 16u) << JSON::encodedText(names);
    EXPECT_EQ(list.front(), JSON("bash"));
    EXPECT_EQ(list[1], JSON("tool-100"));
    EXPECT_EQ(list.back(), JSON("tool-114"));
}

} // namespace
} // namespace quix::test

namespace quix::test {
namespace {

class SnapshotGroupsTest : public ::testing::Test {
protected:
    JSON snapshot(const std::shared_ptr<AgentSession>& session, JSON params = JSON(JSON::Object {}))
    {
        return harness.on(session, [&params](AgentSession& s) { return sessionSnapshot(s, params); });
    }
    static bool has(const JSON& object, std::string_view key) { return JSON::objectMembers(object).contains(key); }

    SessionHarness harness;
};

TEST_F(SnapshotGroupsTest, TheTaskPresentationIsSentAgainOnlyWhenTheTasksChange)
{
    const std::shared_ptr<AgentSession> session = harness.openWithHistory({}, "tasks-1");
    const JSON first = snapshot(session);
    const std::string revision = *JSON::stringValue(JSON::member(first, "taskPresentationRevision"));
    EXPECT_EQ(revision, session->displayEpoch() + ":1");
    const JSON& idle = JSON::member(first, "taskPresentation");
    EXPECT_EQ(JSON::member(idle, "sessionID"), JSON("tasks-1"));
    EXPECT_EQ(JSON::member(idle, "timeline"), JSON("root"));
    EXPECT_FALSE(has(idle, "active"));
    EXPECT_EQ(JSON::member(idle, "completion"), JSON::makeObject({ { "revision", JSON(0) } }));

    const JSON held = JSON::makeObject({ { "taskPresentationRevision", JSON(revision) } });
    const JSON same = snapshot(session, held);
    EXPECT_FALSE(has(same, "taskPresentation"));
    EXPECT_FALSE(has(same, "taskPresentationRevision"));

    harness.on(session, [](AgentSession& s) { s.beginTaskPresentation("turn-1"); });
    const JSON running = snapshot(session, held);
    EXPECT_EQ(JSON::member(running, "taskPresentationRevision"), JSON(session->displayEpoch() + ":2"));
    const JSON& active = JSON::member(JSON::member(running, "taskPresentation"), "active");
    EXPECT_EQ(JSON::member(active, "rootID"), JSON("turn-1"));
    EXPECT_EQ(JSON::member(active, "phase"), JSON("preparing"));
    EXPECT_EQ(JSON::member(active, "preparingCalls"), JSON(0));

    harness.on(session, [](AgentSession& s) { s.writeTaskTerminal("completed", std::nullopt, std::nullopt); });
    const JSON done = snapshot(session);
    const JSON& tasks = JSON::member(done, "taskPresentation");
    EXPECT_FALSE(has(tasks, "active"));
    EXPECT_EQ(JSON::member(tasks, "completion"),
        JSON::makeObject({ { "revision", JSON(1) }, { "outcome", JSON("completed") } }));
    EXPECT_EQ(JSON::arrayElements(JSON::member(tasks, "recent")).size(), 1u);
    EXPECT_EQ(JSON::member(done, "taskPresentationRevision"), JSON(session->displayEpoch() + ":3"));
}

TEST_F(SnapshotGroupsTest, TheRequestObservationGroupFollowsItsRevision)
{
    const std::shared_ptr<AgentSession> session = harness.openWithHistory({}, "observed-1");
    const JSON first = snapshot(session);
    const std::string revision = session->displayEpoch() + ":" + std::to_string(session->observationRevision());
    EXPECT_EQ(JSON::member(first, "contextObservationRevision"), JSON(revision));
    EXPECT_TRUE(has(first, "requestObservation"));
    EXPECT_TRUE(has(first, "lastRequestObservation"));

    const JSON held = snapshot(session, JSON::makeObject({ { "contextObservationRevision", JSON(revision) } }));
    for (const char* key : { "contextObservationRevision", "requestObservation", "lastRequestObservation" })
        EXPECT_FALSE(has(held, key)) << key;

    harness.on(session, [](AgentSession& s) { s.resetRequestObservation(); });
    EXPECT_TRUE(has(snapshot(session, JSON::makeObject({ { "contextObservationRevision", JSON(revision) } })),
        "contextObservationRevision"));
}

TEST_F(SnapshotGroupsTest, TheMonitoringPageBelongsToTheSessionsEpoch)
{
    const std::shared_ptr<AgentSession> session = harness.openWithHistory({}, "monitored-1");
    const JSON page = JSON::member(snapshot(session), "monitoring");
    EXPECT_EQ(JSON::member(page, "epoch"), JSON(session->displayEpoch()));
    EXPECT_EQ(page, harness.on(session, [](AgentSession& s) {
        return s.monitoring().page(std::nullopt, std::nullopt, s.displayEpoch());
    }));
    // A cursor of another epoch reads as the start; a non-integral one as absent.
    const JSON other = JSON::member(snapshot(session,
        JSON::makeObject({ { "monitoringCursor", JSON(5) }, { "monitoringEpoch", JSON("elsewhere") } })), "monitoring");
    EXPECT_EQ(other, page);
    const JSON fractional = JSON::member(snapshot(session,
        JSON::makeObject({ { "monitoringCursor", JSON(0.5) }, { "monitoringEpoch", JSON(session->displayEpoch()) } })), "monitoring");
    EXPECT_EQ(fractional, page);
}

TEST(FamilySnapshotMembers, EachMemberAppearsWhenTheSubagentStateHoldsIt)
{
    const JSON family = JSON::makeObject({
        { "ownerID", JSON("root-1") },
        { "revision", JSON(7) },
        { "turns", JSON::makeObject({ { "child-1", JSON::makeObject({ { "turn", JSON(2) }, { "status", JSON("running") } }) } }) },
        { "messages", JSON::makeObject({
            { "m-1", JSON::makeObject({ { "disposition", JSON("pending") }, { "type", JSON("note") }, { "recipientChildID", JSON("child-1") } }) },
            { "m-2", JSON::makeObject({ { "disposition", JSON("pending") }, { "type", JSON("note") } }) },
            { "m-3", JSON::makeObject({ { "disposition", JSON("pending") }, { "author", JSON("parent") } }) },
            { "m-4", JSON::makeObject({ { "disposition", JSON("delivered") }, { "author", JSON("parent") } }) },
        }) },
    });
    const JSON origin = JSON::makeObject({ { "version", JSON(1) } });
    struct Case {
        const char* name;
        std::string sessionID;
        JSON coding;
        JSON expected;
    };
    const Case cases[] = {
        { "a chat without subagents", "root-1", JSON::makeObject({ { "plans", JSON(JSON::Object {}) } }), JSON(JSON::Object {}) },
        { "a child without family or status", "child-1", JSON::makeObject({ { "origin", origin } }),
            JSON::makeObject({ { "subagentStatus", JSON("interrupted") } }) },
        { "a child with its own status", "child-1", JSON::makeObject({ { "origin", origin }, { "status", JSON("completed") } }),
            JSON::makeObject({ { "subagentStatus", JSON("completed") } }) },
        { "a child turn in the family", "child-1",
            JSON::makeObject({ { "origin", origin }, { "status", JSON("completed") }, { "family", family } }),
            JSON::makeObject({
                { "subagentStatus", JSON("running") },
                { "subagentTurn", JSON(2) },
                { "subagentDeliveryState", JSON("pending") },
                { "familyWaiting", JSON(false) },
                // m-1 names it; m-3 is the parent's to a child.
                { "agentInboxPending", JSON(2) },
            }) },
        { "the root with plans", "root-1",
            JSON::makeObject({ { "plans", JSON::makeObject({ { "p-1", JSON(JSON::Object {}) } }) }, { "family", family } }),
            JSON::makeObject({
                { "familyWaiting", JSON(false) },
                // m-2 goes to the owner.
                { "agentInboxPending", JSON(1) },
                { "subagentsRevision", JSON("E:1:0:7:0") },
            }) },
    };
    for (const Case& c : cases) {
        SubagentJournalState state;
        state.coding = c.coding;
        EXPECT_EQ(JSON::encodedText(familySnapshotMembers(c.sessionID, "E", state)), JSON::encodedText(c.expected)) << c.name;
    }

    // The child's result delivered: its disposition.
    JSON delivered = family;
    JSON::setMember(delivered, "messages", JSON::makeObject({ { "result:child-1:2", JSON::makeObject({ { "disposition", JSON("taken") } }) } }));
    SubagentJournalState state;
    state.coding = JSON::makeObject({ { "origin", origin }, { "family", delivered } });
    EXPECT_EQ(JSON::member(familySnapshotMembers("child-1", "E", state), "subagentDeliveryState"), JSON("taken"));
}

} // namespace
} // namespace quix::test

namespace quix::test {
namespace {

// The newest compaction is looked up once per state of the context: a
// compaction adopted after a snapshot shows in the next one, with the same
// count of messages in the context as before.
TEST(SnapshotCompaction, ACompactionAdoptedAfterASnapshotShowsInTheNext)
{
    SessionHarness harness;
    ChatMessage user("user", { textContentPart("question") });
    user.id = "u-1";
    ChatMessage reply("assistant", { textContentPart("answer") });
    reply.id = "a-1";
    const std::shared_ptr<AgentSession> session = harness.openWithHistory({ user, reply }, "compacted-1");
    const auto latest = [&] {
        return harness.on(session, [](AgentSession& s) {
            return JSON::member(sessionSnapshot(s, JSON(JSON::Object {})), "latestSuccessfulCompaction");
        });
    };
    EXPECT_EQ(latest(), JSON());

    ChatMessage summary("user", { textContentPart("summary") });
    summary.id = "c-1";
    summary.kind = "compaction";
    summary.detail = "Compacted";
    summary.compaction = JSON::makeObject({ { "version", JSON(2) } });
    harness.on(session, [&summary, &reply](AgentSession& s) {
        s.adoptCompactionCheckpoint(JSON(), summary, { reply }, JSON(JSON::Object {}));
    });
    ASSERT_EQ(harness.on(session, [](AgentSession& s) { return s.context().size(); }), 2u);
    EXPECT_EQ(latest(), JSON::makeObject({ { "id", JSON("c-1") }, { "detail", JSON("Compacted") },
                            { "operation", JSON::makeObject({ { "version", JSON(2) } }) } }));
}

} // namespace
} // namespace quix::test
