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
