// Until the delegation rules are added to a program's journal appliers, a
// chat holding delegated work is refused on every road it opens by, and a
// delegated child is refused before its journal is made.

#include "Session/AgentSession.h"

#include "Journal/JournalCheckpoint.h"
#include "Journal/JournalReplay.h"
#include "JournalFixture.h"
#include "QuixTestSupport/Matchers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace quix {
namespace {

using test::JournalAppender;
using test::SessionHarness;
using test::ThrowsAgentError;

constexpr const char* recovery = "The parent and child journals disagree. No delegated task was restarted; inspect "
                                 "their saved history before continuing.";

JSON childOrigin(const std::string& childID)
{
    return JSON::makeObject({
        { "link", JSON::makeObject({
                      { "version", JSON(1) },
                      { "delegationID", JSON("d-1") },
                      { "childSessionID", JSON(childID) },
                      { "budgetOwnerSessionID", JSON("parent-1") },
                      { "call", JSON::makeObject({
                                    { "parentSessionID", JSON("parent-1") },
                                    { "assistantMessageID", JSON("a-1") },
                                    { "toolCallID", JSON("call-1") },
                                }) },
                      { "parentTurnID", JSON("t-1") },
                      { "parentExecutionID", JSON("e-1") },
                      { "depth", JSON(1) },
                  }) },
        { "description", JSON("task") },
    });
}

std::string readBytes(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

TEST(AgentSessionFamilyRefusal, ANewChildIsRefusedBeforeItsJournalIsMade)
{
    SessionHarness h;
    AgentSession::OpenParameters p = h.parameters("child-1");
    p.childOrigin = childOrigin("child-1");
    EXPECT_THAT([&] { (void)h.open(std::move(p)); }, ThrowsAgentError("subagent_recovery", recovery));
    EXPECT_FALSE(std::filesystem::exists(test::journalFile(h, "child-1")));
    EXPECT_FALSE(std::filesystem::exists(h.folder.path() / "Sessions" / "child-1.jsonl.lock"));
}

TEST(AgentSessionFamilyRefusal, AChatThatDelegatedWorkIsRefusedWithAndWithoutItsCheckpoint)
{
    SessionHarness h;
    const std::filesystem::path file = test::createChat(h);
    {
        JournalAppender appender(file);
        appender.message(test::message("U1", "user", "delegate this"));
        appender.append(JSON::makeObject({
            { "type", JSON("custom") },
            { "customType", JSON("quix-app.subagent-call.v1") },
            { "data", JSON::makeObject({ { "callId", JSON("call-1") } }) },
        }));
        appender.append(JSON::makeObject({
            { "type", JSON("custom") },
            { "customType", JSON("quix-app.native.context.v1") },
            { "data", JSON::makeObject({ { "ids", JSON::makeArray({ "U1" }) } }) },
        }));
        appender.message(test::message("U2", "user", "after the checkpoint"));

        // The sidecar a build with the delegation rules would have written.
        auto withFamily = test::sessionJournalAppliers([](JournalReplayAppliers& appliers) {
            appliers.setFamilyObserver([](JournalReplayConsumer& consumer, const ReplayRecord& input) {
                if (JSON::stringValue(JSON::member(input.record, "customType")) == "quix-app.subagent-call.v1")
                    JSON::setMember(consumer.r.subagents, "plans", JSON::makeObject({ { "call-1", JSON::makeObject({}) } }));
            });
        });
        const JournalReplay replay = JournalReplay::replayAndFinish(appender.journal(), "s-1",
            SessionHarness::defaultProfile().binding(), false, JournalReplay::Resume::No, withFamily);
        ASSERT_TRUE(replay.captured);
        JournalCheckpoint::write(*replay.captured, file);
    }

    for (const bool withSidecar : { true, false }) {
        SCOPED_TRACE(withSidecar ? "checkpointed" : "full replay");
        if (!withSidecar)
            JournalCheckpoint::remove(file);
        ASSERT_EQ(JournalCheckpoint::read(file).has_value(), withSidecar);
        const std::string before = readBytes(file);
        AgentSession::OpenParameters p = h.parameters();
        p.journalPath = file.string();
        EXPECT_THAT([&] { (void)h.open(std::move(p)); }, ThrowsAgentError("subagent_recovery", recovery));
        EXPECT_EQ(readBytes(file), before);
    }
}

} // namespace
} // namespace quix
