#include "Journal/JournalReplay.h"

#include "Journal/JournalFormat.h"
#include "Journal/ReplayMessages.h"
#include "Journal/SessionJournal.h"
#include "Journal/tests/ReplayFixtures.h"
#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix {
namespace {

using test::ReplayJournal;
using test::ThrowsAgentError;

// A message as a journal gives it back.
ChatMessage journaled(const ChatMessage& message)
{
    return ChatMessage::decodeJournalMessage(message.id, message.journalMessage(0));
}

std::vector<std::string> ids(const std::vector<ChatMessage>& messages)
{
    std::vector<std::string> result;
    for (const ChatMessage& message : messages)
        result.push_back(message.id);
    return result;
}

TEST(JournalReplay, AJournalOfHeaderAndMarkerReplaysToAnEmptyChat)
{
    ReplayJournal journal;
    JournalReplay replay = journal.replay();
    EXPECT_TRUE(replay.history.empty());
    EXPECT_TRUE(replay.visible.empty());
    EXPECT_TRUE(replay.context.empty());
    EXPECT_EQ(replay.coveredBytes, journal.bytes().size());
    EXPECT_FALSE(replay.captured);
    EXPECT_FALSE(replay.stateRecord);
    EXPECT_FALSE(replay.resumed);
}

TEST(JournalReplay, MessagesBuildHistoryRowsContextCountersAndSpans)
{
    ReplayJournal journal;
    ChatMessage ask = test::message("U1", "user", "question");
    ChatMessage ledger = test::card("L1", "requestLedger");
    ChatMessage reply = test::message("A1", "assistant", "answer");
    reply.requestAttemptIDs = std::vector<std::string> { "att-1" };
    ledger.requestAttemptIDs = std::vector<std::string> { "att-1" };
    journal.append(ask);
    journal.append(ledger);
    journal.append(reply);

    JournalReplay replay = journal.replay();
    EXPECT_EQ(ids(replay.history), (std::vector<std::string> { "U1", "L1", "A1" }));
    EXPECT_EQ(ids(replay.visible), (std::vector<std::string> { "U1", "L1", "A1" }));
    // Presentation cards are shown, never sent to the model.
    EXPECT_EQ(ids(replay.context), (std::vector<std::string> { "U1", "A1" }));
    EXPECT_EQ(replay.assistantMessageCount, 2);
    EXPECT_EQ(replay.latestAssistantMessageID, "A1");
    EXPECT_EQ(replay.pendingRequestLinks.at("att-1"), (std::vector<std::string> { "L1", "A1" }));

    const std::vector<std::string> lines = test::splitLines(journal.bytes());
    const auto& span = replay.rowSpans.at("A1");
    EXPECT_EQ(span.kind, JournalCheckpoint::Row::Kind::message);
    EXPECT_EQ(span.length, static_cast<std::int64_t>(lines[4].size()));
    EXPECT_EQ(journal.bytes().substr(span.offset, lines[4].size()), lines[4]);
    EXPECT_EQ(replay.history[2], journaled(reply));
}

TEST(JournalReplay, MessageIdsMustBeStringsOfOneTo4096Bytes)
{
    struct Case {
        const char* name;
        JSON id;
        bool accepted;
    };
    const Case cases[] = {
        { "empty", JSON(""), false },
        { "number", JSON(7), false },
        { "4,097 bytes", JSON(std::string(4097, 'a')), false },
        { "4,096 bytes", JSON(std::string(4096, 'a')), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JournalReplayConsumer consumer("S1", std::nullopt, std::nullopt, false, test::standardAppliers());
        JSON record = JSON::makeObject({
            { "type", "message" },
            { "id", c.id },
            { "parentId", JSON() },
            { "message", test::message("x", "user", "hi").journalMessage(0) },
        });
        const std::string line = JSON::encodedData(record);
        if (c.accepted) {
            consumer.consume(line, 0);
            EXPECT_EQ(consumer.r.history.size(), 1u);
            continue;
        }
        EXPECT_THAT([&] { consumer.consume(line, 0); }, ThrowsAgentError("invalid_params", "Invalid message id"));
    }
}

TEST(JournalReplay, PresentationUpdatesReviseOnlyCardsInTheHistory)
{
    ReplayJournal journal;
    ChatMessage reply = test::message("A1", "assistant", "answer");
    ChatMessage ledger = test::card("L1", "requestLedger", 1);
    ledger.responseTimeline->finish("completed");
    journal.append(reply);
    journal.append(ledger);

    ChatMessage revisedReply = reply;
    revisedReply.detail = "changed";
    journal.presentationUpdate(revisedReply); // a plain reply: ignored
    ChatMessage unknown = test::card("L9", "requestLedger");
    journal.presentationUpdate(unknown); // not in the history: ignored
    ChatMessage first = ledger;
    first.detail = "first revision";
    journal.presentationUpdate(first);
    ChatMessage second = ledger;
    second.detail = "second revision";
    second.replayEligible = true;
    journal.presentationUpdate(second);

    JournalReplay replay = journal.replay();
    ASSERT_EQ(replay.history.size(), 2u);
    EXPECT_EQ(replay.history[0], journaled(reply));
    EXPECT_EQ(replay.history[1].detail, "second revision");
    // A revised card is never replayed to the model, whatever it says.
    EXPECT_FALSE(replay.history[1].replayEligible);
    EXPECT_EQ(replay.visible[1], replay.history[1]);
    EXPECT_FALSE(replay.rowSpans.contains("L9"));

    const std::vector<std::string> lines = test::splitLines(journal.bytes());
    const auto& span = replay.rowSpans.at("L1");
    EXPECT_EQ(span.kind, JournalCheckpoint::Row::Kind::update);
    EXPECT_EQ(journal.bytes().substr(span.offset, static_cast<std::size_t>(span.length)), lines.back());
}

TEST(JournalReplay, APresentationUpdateNeedsAValidIdentity)
{
    JournalReplayConsumer consumer("S1", std::nullopt, std::nullopt, false, test::standardAppliers());
    const std::string line = JSON::encodedData(JSON::makeObject({
        { "type", "custom" },
        { "customType", "quix-app.presentation.update.v1" },
        { "data", JSON::makeObject({ { "id", "a/b" } }) },
        { "id", "R1" },
    }));
    EXPECT_THAT([&] { consumer.consume(line, 0); }, ThrowsAgentError("invalid_identity", "Invalid identity"));
}

JSON terminalTask(int root, const std::string& detail = "done")
{
    TaskPresentationRecord task("root-" + std::to_string(root), "exec", 1000, 1000);
    task.endedAt = 2000;
    task.outcome = "completed";
    task.detail = detail;
    return task.jsonValue();
}

TEST(JournalReplay, TerminalTaskRecordsKeepTheNewest64WithoutRepeats)
{
    ReplayJournal journal;
    for (int root = 1; root <= 65; ++root)
        journal.custom("quix-app.task-terminal.v1", terminalTask(root));
    journal.custom("quix-app.task-terminal.v1", terminalTask(10, "again"));

    JournalReplay replay = journal.replay();
    ASSERT_EQ(replay.recentTaskPresentations.size(), 64u);
    EXPECT_EQ(replay.recentTaskPresentations.front().rootID, "root-2");
    EXPECT_EQ(replay.recentTaskPresentations.back().rootID, "root-10");
    EXPECT_EQ(replay.recentTaskPresentations.back().detail, "again");
}

TEST(JournalReplay, ATerminalTaskRecordMustBeValidEvidence)
{
    TaskPresentationRecord running("root", "exec", 1000, 1000);
    JournalReplayConsumer consumer("S1", std::nullopt, std::nullopt, false, test::standardAppliers());
    const std::string line = JSON::encodedData(JSON::makeObject({
        { "type", "custom" },
        { "customType", "quix-app.task-terminal.v1" },
        { "data", running.jsonValue() },
        { "id", "T1" },
    }));
    EXPECT_THAT([&] { consumer.consume(line, 0); }, ThrowsAgentError("session_damaged", "Invalid task completion evidence"));
}

TEST(JournalReplay, RecoveryReasoningAndOriginRecordsSetTheirFields)
{
    ReplayJournal journal;
    journal.custom("quix-app.context-recovery.v1", JSON::makeObject({ { "step", 1 } }));
    journal.custom("quix-app.compaction-failure.v1", JSON::makeObject({ { "fingerprint", "f1" }, { "taskRootId", "r1" } }));
    journal.custom("quix-app.compaction-failure.v1", JSON::makeObject({ { "other", 1 } }));
    journal.custom("quix-app.reasoning-withheld.v1",
        JSON::makeObject({ { "route", "route-a" }, { "replies", JSON::makeArray({ "A2", 3, "A1" }) } }));
    journal.custom("quix-app.reasoning-withheld.v1", JSON::makeObject({ { "route", "route-b" } }));
    journal.custom("quix-app.reasoning-withheld.v1", JSON::makeObject({ { "replies", JSON::makeArray({ "A9" }) } }));
    journal.custom("quix-app.side-origin.v1", JSON::makeObject({ { "parentSessionId", "P1" } }));

    JournalReplay replay = journal.replay();
    // A failure without a fingerprint clears it; one without a task keeps the task.
    EXPECT_FALSE(replay.failedCompactionFingerprint);
    EXPECT_EQ(replay.suppressedCompactionTask, "r1");
    EXPECT_EQ(replay.reasoningWithheld.at("route-a"), (std::set<std::string> { "A1", "A2" }));
    EXPECT_TRUE(replay.reasoningWithheld.at("route-b").empty());
    EXPECT_EQ(replay.reasoningWithheld.size(), 2u);
    // A side origin leaves recovery as it was.
    EXPECT_EQ(JSON::encodedData(replay.contextRecovery), R"({"step":1})");
    EXPECT_EQ(JSON::encodedData(replay.parentInfo), R"({"parentSessionId":"P1"})");

    journal.custom("quix-app.fork-origin.v1", JSON::makeObject({ { "parentSessionId", "P2" }, { "relationship", "fork" } }));
    JournalReplay forked = journal.replay();
    EXPECT_TRUE(JSON::isNull(forked.contextRecovery));
    EXPECT_TRUE(JSON::isNull(forked.compactionState));
    EXPECT_EQ(JSON::stringValue(JSON::member(forked.parentInfo, "parentSessionId")), "P2");
}

TEST(JournalReplay, RecordsWithoutAnApplierChangeNothing)
{
    ReplayJournal journal;
    journal.append(test::message("U1", "user", "hi"));
    JournalReplay before = journal.replay();
    journal.custom("quix-app.someday.v9", JSON::makeObject({ { "x", 1 } }));
    journal.record(JSON::makeObject({ { "type", "mystery" } }), "M1");
    JournalReplay after = journal.replay();
    EXPECT_TRUE(test::sameState(before, after));
    EXPECT_FALSE(after.captured);
}

TEST(JournalReplay, InstalledAppliersTakeTheirRecordsAndBoundaries)
{
    ReplayJournal journal;
    journal.append(test::message("U1", "user", "hi"));
    journal.append(test::message("A1", "assistant", "hello"));
    journal.record(JSON::makeObject({ { "type", "branch" }, { "nativeState", JSON() } }), "B1");
    journal.custom("quix-app.budget-attempt.v1", JSON::makeObject({ { "usd", 0.5 } }));

    auto appliers = std::make_shared<JournalReplayAppliers>(JournalReplayAppliers::standard());
    int familySeen = 0;
    appliers->setFamilyObserver([&](JournalReplayConsumer&, const ReplayRecord&) { ++familySeen; });
    appliers->setAccountingObserver([](JournalReplayConsumer& consumer, const ReplayRecord& input) {
        if (JSON::stringValue(JSON::member(input.record, "customType")) != "quix-app.budget-attempt.v1")
            return JournalReplayAppliers::Claim::No;
        consumer.r.spend.add(JSON::member(input.record, "data"));
        return JournalReplayAppliers::Claim::Yes;
    });
    appliers->setEntryApplier("branch",
        [](JournalReplayConsumer& consumer, const ReplayRecord& input) {
            consumer.r.visible.push_back(ReplayMessages::branchMarker("B1"));
            consumer.r.history.push_back(ReplayMessages::branchMarker("B1"));
            consumer.setRowSpan("B1", JournalCheckpoint::Row::Kind::branch, input.line, input.offset);
        },
        JournalReplayAppliers::Boundary::Yes);

    JournalReplay replay = journal.replay(JournalReplay::Resume::No, appliers);
    EXPECT_EQ(familySeen, 5); // every parsed record: marker, two messages, branch, budget
    EXPECT_TRUE(replay.spendTracked);
    EXPECT_DOUBLE_EQ(replay.spend.usd, 0.5);
    EXPECT_EQ(ids(replay.visible), (std::vector<std::string> { "U1", "A1", "B1" }));
    ASSERT_TRUE(replay.captured);
    EXPECT_EQ(replay.captured->lastID, "B1");
    EXPECT_EQ(replay.captured->lineage, "B1");
}

TEST(JournalReplay, ANativeContextRecordSetsContextAndTheCompleteBoundary)
{
    ReplayJournal journal;
    for (const char* id : { "U1", "A1", "U2", "A2" })
        journal.append(test::message(id, id[0] == 'U' ? "user" : "assistant", id));
    journal.nativeContext({ "U1", "A1" }, std::vector<std::string> { "U1", "A1" });

    JournalReplay replay = journal.replay();
    EXPECT_EQ(ids(replay.context), (std::vector<std::string> { "U1", "A1" }));
    EXPECT_EQ(ids(replay.visible), (std::vector<std::string> { "U1", "A1" }));
    EXPECT_EQ(ids(replay.history), (std::vector<std::string> { "U1", "A1", "U2", "A2" }));
    ASSERT_TRUE(replay.captured);
    EXPECT_EQ(replay.captured->context, (std::vector<std::string> { "U1", "A1" }));
    EXPECT_EQ(replay.captured->rows.size(), 2u);
    EXPECT_EQ(replay.captured->rowsBefore, 0);

    // A message dropped from the rows is still in the history, so it may be named again.
    journal.nativeContext({ "U1", "A1", "U2" });
    EXPECT_EQ(ids(journal.replay().context), (std::vector<std::string> { "U1", "A1", "U2" }));
}

TEST(JournalReplay, ANativeContextRecordIsRefusedWhenItContradictsTheChat)
{
    const std::string preserved = ". History is preserved; inspect or recover a copy before continuing.";
    struct Case {
        const char* name;
        JSON data;
        const char* code;
        std::string message;
    };
    const Case cases[] = {
        { "unknown id", JSON::makeObject({ { "ids", JSON::makeArray({ "U1", "Z9" }) } }), "session_damaged",
            "Unknown context reference" },
        { "visible rows not the boundary",
            JSON::makeObject({ { "ids", JSON::makeArray({ "U1" }) }, { "visibleIDs", JSON::makeArray({ "U1", "A1" }) } }),
            "session_damaged", "Fork timeline does not match the complete boundary" },
        { "ids missing", JSON::makeObject({}), "session_damaged", "Missing ordered context identities" + preserved },
        { "repeated id", JSON::makeObject({ { "ids", JSON::makeArray({ "U1", "U1" }) } }), "session_damaged",
            "Duplicate checkpoint reference" + preserved },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplayJournal journal;
        journal.append(test::message("U1", "user", "q"));
        journal.append(test::message("A1", "assistant", "a"));
        journal.custom("quix-app.native.context.v1", c.data);
        EXPECT_THAT([&] { (void)journal.replay(); }, ThrowsAgentError(c.code, c.message));
    }
}

TEST(JournalReplay, FinishingClosesPresentationWorkThatNeverEnded)
{
    ReplayJournal journal;
    ChatMessage compaction = test::card("E1", "execution", 3);
    ChatMessage request = test::card("L1", "requestLedger", 5);
    ChatMessage finished = test::card("L2", "requestLedger", 7);
    finished.responseTimeline->finish("completed");
    ChatMessage bare = test::card("E2", "execution");
    for (const ChatMessage& message : { compaction, request, finished, bare })
        journal.append(message);

    JournalReplay replay = journal.replay();
    ASSERT_EQ(replay.history.size(), 4u);
    EXPECT_EQ(replay.history[0].detail, "Compaction interrupted \xC2\xB7 no terminal receipt");
    EXPECT_EQ(replay.history[0].responseTimeline->terminal, "interrupted");
    EXPECT_EQ(replay.history[0].responseTimeline->coverage, "partial");
    EXPECT_EQ(replay.history[1].detail, "Request interrupted \xC2\xB7 no terminal receipt");
    EXPECT_EQ(replay.history[2], journaled(finished));
    EXPECT_EQ(replay.history[3].detail, "Compaction interrupted \xC2\xB7 no terminal receipt");
    EXPECT_FALSE(replay.history[3].responseTimeline);
    EXPECT_EQ(replay.visible, replay.history);
    EXPECT_EQ(replay.presentationOrdinal, 7);
}

TEST(JournalReplay, EmptyLinesAreSkippedAndNotCovered)
{
    ReplayJournal journal;
    journal.append(test::message("U1", "user", "hi"));
    journal.close();
    const std::uint64_t end = test::readFile(journal.path()).size();
    test::appendFile(journal.path(), "\n\n");
    journal.reopen();
    JournalReplay replay = journal.replay();
    EXPECT_EQ(replay.history.size(), 1u);
    EXPECT_EQ(replay.coveredBytes, end);
}

TEST(JournalReplay, ARebindSeenTwiceIsListedOnce)
{
    ReplayJournal journal;
    journal.writer().rebind(test::binding("m2"), SessionJournal::Sync::No);
    const std::vector<std::string> lines = test::splitLines(journal.bytes());
    const std::uint64_t offset = lines[0].size() + lines[1].size() + 2;
    JournalReplayConsumer consumer("S1", std::nullopt, std::nullopt, false, test::standardAppliers());
    consumer.consume(lines[2], offset);
    consumer.consume(lines[2], offset);
    ASSERT_EQ(consumer.rebinds.size(), 1u);
    EXPECT_EQ(consumer.rebinds[0].offset, offset);
    EXPECT_EQ(consumer.rebinds[0].sha256, JournalCheckpoint::lineDigest(lines[2]));
}

TEST(JournalReplay, AFinishedCopyLeavesAKeptConsumerToBeFedFurther)
{
    ReplayJournal journal;
    journal.append(test::card("L1", "requestLedger"));
    JournalReplayConsumer consumer = JournalReplay::replay(
        journal.writer(), "S1", journal.journalBinding(), false, JournalReplay::Resume::No, test::standardAppliers());
    const std::uint64_t covered = consumer.r.coveredBytes;

    JournalReplay finished = consumer.finish();
    EXPECT_TRUE(finished.history[0].detail);
    EXPECT_FALSE(consumer.r.history[0].detail);
    EXPECT_EQ(consumer.r.coveredBytes, covered);

    ChatMessage later = test::message("U2", "user", "later");
    journal.append(later);
    const std::string line = test::splitLines(journal.bytes()).back();
    consumer.consume(line, covered);
    EXPECT_EQ(consumer.r.coveredBytes, journal.bytes().size());
    EXPECT_EQ(std::move(consumer).finish().history.size(), 2u);
}

TEST(JournalReplay, AFileChangedUnderTheWriterEndsTheReplay)
{
    ReplayJournal journal;
    journal.append(test::message("U1", "user", "hi"));
    test::appendFile(journal.path(), test::messageLine("U2", "\"U1\"") + "\n");
    EXPECT_THAT([&] { (void)journal.replay(); },
        ThrowsAgentError("session_damaged", "The source journal changed while it was being read"));
}

} // namespace
} // namespace quix
