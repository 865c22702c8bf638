// Records whose meaning a replay must not miss: branches written before
// branches carried a version are applied by this module; compactions,
// versioned branches and the records of delegated work are refused until
// their own rules are added, on every road a chat is read by.

#include "Journal/JournalReplay.h"
#include "Journal/JournalReplayAppliers.h"
#include "Journal/ReplayMessages.h"
#include "Journal/tests/ReplayFixtures.h"
#include "QuixTestSupport/Matchers.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ReplayJournal;
using test::ThrowsAgentError;

std::vector<std::string> ids(const std::vector<ChatMessage>& messages)
{
    std::vector<std::string> result;
    for (const ChatMessage& message : messages)
        result.push_back(message.id);
    return result;
}

constexpr const char* recovery = "The parent and child journals disagree. No delegated task was restarted; inspect "
                                 "their saved history before continuing.";

// U1 A1 U2 A2, all in the context.
void writeExchange(ReplayJournal& journal)
{
    journal.append(test::message("U1", "user", "first"));
    journal.append(test::message("A1", "assistant", "one"));
    journal.append(test::message("U2", "user", "second"));
    journal.append(test::message("A2", "assistant", "two"));
}

JSON legacyBranch(std::optional<std::string> from, JSON kept)
{
    JSON record = JSON::makeObject({ { "type", JSON("branch") }, { "keptIds", std::move(kept) } });
    if (from)
        JSON::setMember(record, "fromMessageId", JSON(*from));
    return record;
}

TEST(LegacyBranchReplay, KeepsTheNamedContextAndGoesBackToTheEditedMessage)
{
    ReplayJournal journal;
    writeExchange(journal);
    journal.custom("quix-app.context-recovery.v1", JSON::makeObject({ { "held", true } }));
    journal.record(legacyBranch("U2", JSON::makeArray({ "U1", "A1" })), "B1");
    journal.append(test::message("U3", "user", "second, edited"));

    const JournalReplay replay = journal.replay();
    EXPECT_EQ(ids(replay.history), (std::vector<std::string> { "U1", "A1", "U2", "A2", "B1", "U3" }));
    EXPECT_EQ(ids(replay.visible), (std::vector<std::string> { "U1", "A1", "B1", "U3" }));
    EXPECT_EQ(ids(replay.context), (std::vector<std::string> { "U1", "A1", "U3" }));
    const ChatMessage& marker = replay.history[4];
    EXPECT_EQ(marker.role, "system");
    EXPECT_EQ(marker.kind, "branch");
    EXPECT_EQ(marker.text(), "Edited from here \xC2\xB7 earlier replies stay in the journal");
    EXPECT_EQ(replay.rowSpans.at("B1").kind, JournalCheckpoint::Row::Kind::branch);
    EXPECT_TRUE(JSON::isNull(replay.contextRecovery));
    // The edit opened a version group that the next user message joined.
    EXPECT_EQ(replay.versions.versions("U3"), (std::optional<std::vector<std::string>> { { "U2", "U3" } }));
    // A boundary: the replay captured a checkpoint at the branch.
    ASSERT_TRUE(replay.captured);
    EXPECT_EQ(replay.captured->lastID, "B1");
    EXPECT_EQ(replay.captured->lineage, "B1");
}

TEST(LegacyBranchReplay, WithoutItsFromRowTheTranscriptKeepsTheKeptRows)
{
    struct Case {
        const char* name;
        std::optional<std::string> from;
    };
    const Case cases[] = { { "no from message", std::nullopt }, { "a from message not shown", "gone" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplayJournal journal;
        writeExchange(journal);
        journal.record(legacyBranch(c.from, JSON::makeArray({ "U1", "A2" })), "B1");

        const JournalReplay replay = journal.replay();
        EXPECT_EQ(ids(replay.visible), (std::vector<std::string> { "U1", "A2", "B1" }));
        EXPECT_EQ(ids(replay.context), (std::vector<std::string> { "U1", "A2" }));
        // The ledger hears of the edit even when its message is not shown.
        EXPECT_EQ(replay.versions.awaiting, c.from);
    }
}

TEST(LegacyBranchReplay, ItsNativeStateIsTheNewestState)
{
    ReplayJournal journal;
    writeExchange(journal);
    journal.state({ test::receipt(1) });
    JSON branch = legacyBranch("U2", JSON::makeArray({ "U1", "A1" }));
    JSON::setMember(branch, "nativeState", JSON::parse(R"({"commands":[],"runStatus":"failed"})"));
    journal.record(std::move(branch), "B1");

    const JournalReplay replay = journal.replay();
    ASSERT_TRUE(replay.stateRecord);
    EXPECT_EQ(JSON::stringValue(JSON::member(*replay.stateRecord, "runStatus")), "failed");
    ASSERT_TRUE(replay.stateSource);
    EXPECT_EQ(replay.stateSource->key, "nativeState");
}

TEST(LegacyBranchReplay, RefusesBadReferences)
{
    const std::string damaged = "Branch references missing, abandoned or reordered messages";
    const std::string preserved = ". History is preserved; inspect or recover a copy before continuing.";
    struct Case {
        const char* name;
        JSON record;
        std::string id;
        const char* code;
        std::string message;
    };
    const Case cases[] = {
        { "reordered", legacyBranch("U2", JSON::makeArray({ "A1", "U1" })), "B1", "session_damaged", damaged },
        { "never journaled", legacyBranch("U2", JSON::makeArray({ "U1", "X9" })), "B1", "session_damaged", damaged },
        { "repeated", legacyBranch("U2", JSON::makeArray({ "U1", "U1" })), "B1", "session_damaged",
            "Duplicate checkpoint reference" + preserved },
        { "not a list", legacyBranch("U2", JSON("U1")), "B1", "session_damaged",
            "Missing ordered context identities" + preserved },
        { "bad branch id", legacyBranch("U2", JSON::makeArray({ "U1" })), "a/b", "invalid_identity", "Invalid identity" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplayJournal journal;
        writeExchange(journal);
        // An abandoned message: in the history, no longer in the context.
        journal.record(legacyBranch("U2", JSON::makeArray({ "U1", "A1", "U2", "A2" })), "B0");
        journal.record(c.record, c.id);
        EXPECT_THAT([&] { (void)journal.replay(); }, ThrowsAgentError(c.code, c.message));
    }

    ReplayJournal abandoned;
    writeExchange(abandoned);
    abandoned.record(legacyBranch("U2", JSON::makeArray({ "U1", "A1" })), "B0");
    abandoned.record(legacyBranch("U1", JSON::makeArray({ "U1", "A2" })), "B1");
    EXPECT_THAT([&] { (void)abandoned.replay(); }, ThrowsAgentError("session_damaged", damaged));
}

TEST(ReplayRefusals, CompactionsAndVersionedBranchesAreRefusedNeverSkipped)
{
    struct Case {
        const char* name;
        JSON record;
        std::string message;
    };
    const Case cases[] = {
        { "compaction", JSON::makeObject({ { "type", "compaction" }, { "summary", "s" } }),
            "This chat holds a compacted context that this host cannot replay yet. Its journal was not changed." },
        { "versioned branch",
            JSON::makeObject({ { "type", "branch" }, { "nativeBranchVersion", 2 }, { "keptIds", JSON::makeArray({ "U1" }) } }),
            "This chat holds an edit that this host cannot replay yet. Its journal was not changed." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplayJournal journal;
        writeExchange(journal);
        journal.record(c.record, "R1");
        const std::string before = journal.bytes();
        EXPECT_THAT([&] { (void)journal.replay(); }, ThrowsAgentError("session_unsupported", c.message));
        EXPECT_EQ(journal.bytes(), before);
    }
}

TEST(ReplayRefusals, RecordsOfDelegatedWorkAreRefusedUntilTheFamilyRulesAreAdded)
{
    const char* types[] = {
        "quix-app.agent-delivery.v1",
        "quix-app.agent-fork-seed.v1",
        "quix-app.agent-message.v1",
        "quix-app.agent-names.v1",
        "quix-app.agent-operation.v1",
        "quix-app.family-run.v1",
        "quix-app.subagent-call.v1",
        "quix-app.subagent-origin.v1",
        "quix-app.subagent-state.v1",
        "quix-app.subagent-terminal.v1",
        "quix-app.subagent-turn.v1",
        "quix-app.subagent-turn-state.v1",
        "quix-app.subagent-turn-terminal.v1",
    };
    auto withFamily = std::make_shared<JournalReplayAppliers>(JournalReplayAppliers::standard());
    int seen = 0;
    withFamily->setFamilyObserver([&](JournalReplayConsumer&, const ReplayRecord&) { ++seen; });
    EXPECT_FALSE(JournalReplayAppliers::standard().appliesFamilyRecords());
    EXPECT_TRUE(withFamily->appliesFamilyRecords());
    for (const char* type : types) {
        SCOPED_TRACE(type);
        ReplayJournal journal;
        writeExchange(journal);
        journal.custom(type, JSON::makeObject({ { "x", 1 } }));
        EXPECT_THAT([&] { (void)journal.replay(); }, ThrowsAgentError("subagent_recovery", recovery));
        EXPECT_NO_THROW((void)journal.replay(JournalReplay::Resume::No, withFamily));
    }
    EXPECT_GT(seen, 0);
}

TEST(ReplayRefusals, ACheckpointHoldingFamilyStateIsRefusedLikeTheFullReplay)
{
    // A set that knows one plan record stands in for the delegation rules.
    auto withFamily = std::make_shared<JournalReplayAppliers>(JournalReplayAppliers::standard());
    withFamily->setFamilyObserver([](JournalReplayConsumer& consumer, const ReplayRecord& input) {
        if (JSON::stringValue(JSON::member(input.record, "customType")) == "quix-app.subagent-call.v1")
            JSON::setMember(consumer.r.subagents, "plans", JSON::makeObject({ { "call-1", JSON::makeObject({}) } }));
    });
    ReplayJournal journal;
    writeExchange(journal);
    journal.custom("quix-app.subagent-call.v1", JSON::makeObject({ { "callId", "call-1" } }));
    journal.nativeContext({ "U1", "A1", "U2", "A2" });
    journal.append(test::message("U3", "user", "after the checkpoint"));
    const JournalReplay made = journal.replay(JournalReplay::Resume::No, withFamily);
    ASSERT_TRUE(made.captured);
    JournalCheckpoint::write(*made.captured, journal.path());

    journal.reopen(JournalCheckpoint::read(journal.path()));
    ASSERT_TRUE(journal.writer().resumedFrom());
    EXPECT_THAT([&] { (void)journal.replay(JournalReplay::Resume::Yes); }, ThrowsAgentError("subagent_recovery", recovery));
    EXPECT_THAT([&] { (void)journal.replay(JournalReplay::Resume::No); }, ThrowsAgentError("subagent_recovery", recovery));
    // With the family rules the checkpoint is used as it was.
    EXPECT_TRUE(journal.replay(JournalReplay::Resume::Yes, withFamily).resumed);
}

TEST(ReplayRefusals, EmptyFamilyStateInACheckpointIsNoFamily)
{
    EXPECT_FALSE(JournalReplayAppliers::holdsFamilyState(JSON()));
    EXPECT_FALSE(JournalReplayAppliers::holdsFamilyState(JSON::makeObject({})));
    EXPECT_FALSE(JournalReplayAppliers::holdsFamilyState(
        JSON::makeObject({ { "plans", JSON::makeObject({}) }, { "callOrder", JSON::makeArray({}) }, { "origin", JSON() } })));
    EXPECT_TRUE(JournalReplayAppliers::holdsFamilyState(JSON::makeObject({ { "status", "running" } })));
    EXPECT_TRUE(JournalReplayAppliers::holdsFamilyState(
        JSON::makeObject({ { "origin", JSON::makeObject({ { "link", JSON::makeObject({}) } }) } })));
}

} // namespace
} // namespace quix
