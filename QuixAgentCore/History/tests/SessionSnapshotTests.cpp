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
