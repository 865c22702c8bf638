#include "Journal/JournalReplay.h"

#include "Journal/ReplayMessages.h"
#include "Journal/tests/ReplayFixtures.h"
#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix {
namespace {

using test::ReplayJournal;
using test::receipt;

// A state record's canonical line, as the session writes it.
std::string stateLine(const std::string& id, JSON data)
{
    return JSON::encodedData(JSON::makeObject({
        { "customType", "quix-app.native.state.v1" },
        { "data", std::move(data) },
        { "id", id },
        { "parentId", JSON() },
        { "timestamp", "2026-03-05T09:04:00Z" },
        { "type", "custom" },
    }));
}

JSON stateData(JSON::Array commands, const std::string& runStatus, bool delta = false)
{
    JSON data = JSON::makeObject({ { "commands", JSON(std::move(commands)) }, { "runStatus", runStatus } });
    if (delta)
        JSON::setMember(data, "commandsDelta", true);
    return data;
}

JournalReplay consumeAll(const std::vector<std::string>& lines,
    std::shared_ptr<const JournalReplayAppliers> appliers = test::standardAppliers())
{
    JournalReplayConsumer consumer("S1", std::nullopt, std::nullopt, false, std::move(appliers));
    std::uint64_t offset = 0;
    for (const std::string& line : lines) {
        consumer.consume(line, offset);
        offset += line.size() + 1;
    }
    return std::move(consumer).finish();
}

// Appliers with a branch rule that only records its native state, the part of
// a branch that the state records care about.
std::shared_ptr<const JournalReplayAppliers> withBranchStates()
{
    auto appliers = std::make_shared<JournalReplayAppliers>(JournalReplayAppliers::standard());
    appliers->setEntryApplier("branch",
        [](JournalReplayConsumer& consumer, const ReplayRecord& input) {
            consumer.noteBranchState(JSON::member(input.record, "nativeState"), input.line, input.offset);
        },
        JournalReplayAppliers::Boundary::No);
    return appliers;
}

TEST(ReplayedSessionState, TheNewestStateTakesTheReceiptsOfItsFullBaseAndEveryDeltaAfterIt)
{
    ReplayJournal journal;
    journal.custom("quix-app.native.state.v1", stateData({ receipt(1), receipt(2) }, "idle"));
    journal.custom("quix-app.native.state.v1", stateData({ receipt(2, "done") }, "running", true));
    journal.custom("quix-app.native.state.v1", stateData({ receipt(3) }, "running", true));
    journal.custom("quix-app.native.state.v1", stateData({ receipt(1, "removed") }, "failed", true));

    JournalReplay replay = journal.replay();
    ASSERT_TRUE(replay.stateRecord);
    EXPECT_EQ(JSON::encodedData(*replay.stateRecord),
        JSON::encodedData(stateData({ receipt(1, "removed"), receipt(2, "done"), receipt(3) }, "failed")));
    ASSERT_TRUE(replay.stateSource);
    const std::vector<std::string> lines = test::splitLines(journal.bytes());
    EXPECT_EQ(replay.stateSource->line, lines.back());
    EXPECT_EQ(replay.stateSource->key, "data");
    EXPECT_EQ(replay.stateSource->offset, journal.bytes().size() - lines.back().size() - 1);
}

TEST(ReplayedSessionState, TheSessionsOwnStateWritesReplayToTheLastDataWritten)
{
    ReplayJournal journal;
    JSON::Array commands;
    JSON written;
    for (int turn = 1; turn <= 70; ++turn) {
        commands.push_back(receipt(turn));
        written = journal.state(commands, turn % 2 ? "running" : "idle");
    }
    JournalReplay replay = journal.replay();
    ASSERT_TRUE(replay.stateRecord);
    EXPECT_TRUE(JSON::equals(*replay.stateRecord, written));
}

TEST(ReplayedSessionState, ABranchStateIsAFullBaseForTheDeltasAfterIt)
{
    const std::string branch = JSON::encodedData(JSON::makeObject({
        { "type", "branch" },
        { "id", "B1" },
        { "parentId", "S0" },
        { "nativeState", stateData({ receipt(5) }, "idle") },
    }));
    const std::vector<std::string> lines = {
        stateLine("S0", stateData({ receipt(1), receipt(2) }, "idle")),
        branch,
        stateLine("S2", stateData({ receipt(6) }, "running", true)),
    };
    JournalReplay replay = consumeAll(lines, withBranchStates());
    ASSERT_TRUE(replay.stateRecord);
    EXPECT_EQ(JSON::encodedData(*replay.stateRecord), JSON::encodedData(stateData({ receipt(5), receipt(6) }, "running")));
    ASSERT_TRUE(replay.stateSource);
    EXPECT_EQ(replay.stateSource->key, "data");
    EXPECT_EQ(replay.stateSource->line, lines[2]);

    // The branch itself, when newest, is the state source under "nativeState".
    JournalReplay atBranch = consumeAll({ lines[0], lines[1] }, withBranchStates());
    EXPECT_EQ(atBranch.stateSource->key, "nativeState");
    EXPECT_EQ(atBranch.stateSource->line, lines[1]);
}

TEST(ReplayedSessionState, AStateRecordInAnotherKeyOrderIsParsedAndCountsTheSame)
{
    // Not canonical, so not recognised by its first bytes.
    auto reordered = [](const std::string& id, const JSON& data) {
        return R"({"type":"custom","customType":"quix-app.native.state.v1","id":")" + id + R"(","data":)"
            + JSON::encodedData(data) + "}";
    };
    JSON stringDelta = stateData({ receipt(9) }, "idle");
    JSON::setMember(stringDelta, "commandsDelta", "true");
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        JSON::Array commands;
    };
    const Case cases[] = {
        { "a parsed delta",
            { stateLine("S0", stateData({ receipt(1) }, "idle")), reordered("S1", stateData({ receipt(2) }, "idle", true)) },
            { receipt(1), receipt(2) } },
        // Only the boolean true marks a delta; this record is a full list.
        { "a delta flag that is a string", { stateLine("S0", stateData({ receipt(1) }, "idle")), reordered("S1", stringDelta) },
            { receipt(9) } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JournalReplay replay = consumeAll(c.lines);
        ASSERT_TRUE(replay.stateRecord);
        EXPECT_EQ(JSON::encodedData(JSON::member(*replay.stateRecord, "commands")), JSON::encodedData(JSON(c.commands)));
        EXPECT_TRUE(JSON::isNull(JSON::member(*replay.stateRecord, "commandsDelta")));
    }
}

TEST(ReplayedSessionState, OnlyTheNewestStateLineAndItsReceiptChainAreDecoded)
{
    const std::string cutOff = stateLine("S1", stateData({ receipt(1) }, "idle")).substr(0, 60);
    // The newest line is damaged: the finish fails with the parser's error.
    try {
        (void)consumeAll({ stateLine("S0", stateData({}, "idle")), cutOff });
        ADD_FAILURE() << "expected a parse error";
    } catch (const AgentError& error) {
        EXPECT_EQ(error.code, "invalid_json");
        EXPECT_TRUE(error.message.starts_with("Invalid JSON: "));
    }
    // Superseded by a full record, the damaged line is never read.
    JournalReplay replay = consumeAll({ cutOff, stateLine("S2", stateData({ receipt(2) }, "idle")) });
    ASSERT_TRUE(replay.stateRecord);
    EXPECT_EQ(JSON::stringValue(JSON::member(*replay.stateRecord, "runStatus")), "idle");
}

TEST(ReplayedSessionState, AJournalWithoutStateRecordsHasNoState)
{
    ReplayJournal journal;
    journal.append(test::message("U1", "user", "hi"));
    JournalReplay replay = journal.replay();
    EXPECT_FALSE(replay.stateRecord);
    EXPECT_FALSE(replay.stateSource);
}

TEST(ReplayedSessionState, TheCapturedCheckpointCarriesTheReceiptsOfItsMoment)
{
    ReplayJournal journal;
    journal.append(test::message("U1", "user", "hi"));
    journal.custom("quix-app.native.state.v1", stateData({ receipt(1) }, "idle"));
    journal.custom("quix-app.native.state.v1", stateData({ receipt(2) }, "idle", true));
    journal.nativeContext({ "U1" });
    journal.custom("quix-app.native.state.v1", stateData({ receipt(3) }, "idle", true));

    JournalReplay replay = journal.replay();
    ASSERT_TRUE(replay.captured);
    JSON helper = JSON::parse(replay.captured->helper);
    EXPECT_EQ(JSON::encodedData(JSON::member(helper, "commands")), JSON::encodedData(JSON::makeArray({ receipt(1), receipt(2) })));
    EXPECT_EQ(JSON::integerValue(JSON::member(helper, "presentationOrdinal")), 0);
    // The newest state is after the capture; the captured one is the delta before it.
    ASSERT_TRUE(replay.captured->state);
    EXPECT_EQ(replay.captured->stateKey, "data");
}

JournalCheckpoint checkpointWith(std::vector<std::string> rowIDs, std::optional<std::string> lineage, std::string helper)
{
    JournalCheckpoint checkpoint;
    checkpoint.sessionID = "S1";
    checkpoint.last = JournalCheckpoint::Check { 100, 20, std::string(64, '0') };
    checkpoint.lastID = "X";
    std::uint64_t offset = 10;
    for (std::string& id : rowIDs) {
        checkpoint.rows.push_back(JournalCheckpoint::Row { id, JournalCheckpoint::Row::Kind::message, offset, 5 });
        offset += 6;
    }
    checkpoint.rowsBefore = 4;
    checkpoint.context = { checkpoint.rows.front().id };
    checkpoint.lineage = std::move(lineage);
    checkpoint.assistantMessageCount = 3;
    checkpoint.latestAssistantMessageID = "A9";
    checkpoint.helper = std::move(helper);
    return checkpoint;
}

RestoredCheckpoint restoredRows(const JournalCheckpoint& checkpoint, std::optional<JSON> state = std::nullopt)
{
    RestoredCheckpoint restored;
    for (const JournalCheckpoint::Row& row : checkpoint.rows)
        restored.rows.push_back(test::message(row.id, "user", row.id));
    restored.context = { restored.rows.front() };
    restored.stateData = std::move(state);
    return restored;
}

TEST(ReplayedSessionState, AdoptionTakesOverRowsCountersAndHelper)
{
    const std::string helper = JSON::encodedData(JSON::makeObject({
        { "spend", JSON::makeObject({ { "usd", 1.5 }, { "reported", 2 }, { "unreported", -4 } }) },
        { "spendTracked", "yes" },
        { "presentationOrdinal", 2.5 },
        { "failedCompactionFingerprint", "fp" },
        { "reasoningWithheld", JSON::makeObject({ { "route", JSON::makeArray({ "A1", 7 }) } }) },
        { "parentInfo", JSON::makeObject({ { "parentSessionId", "P" } }) },
        { "subagents", JSON() },
    }));
    JournalCheckpoint checkpoint = checkpointWith({ "R1", "R2" }, std::string("B0"), helper);
    checkpoint.rebinds = std::vector<JournalCheckpoint::Check> { { 50, 5, std::string(64, 'b') } };
    JournalReplayConsumer consumer("S1", std::nullopt, std::nullopt, false, test::standardAppliers());
    consumer.adoptCheckpoint(checkpoint, restoredRows(checkpoint));

    const JournalReplay& r = consumer.r;
    EXPECT_TRUE(r.resumed);
    EXPECT_EQ(r.resumedFrom, checkpoint);
    EXPECT_EQ(r.coveredBytes, 121u);
    EXPECT_EQ(r.history.size(), 2u);
    EXPECT_EQ(r.visible, r.history);
    EXPECT_EQ(r.context.size(), 1u);
    EXPECT_EQ(r.rowSpans.at("R2"), checkpoint.rows[1]);
    EXPECT_EQ(r.olderRows, 4);
    EXPECT_EQ(r.assistantMessageCount, 3);
    EXPECT_EQ(r.latestAssistantMessageID, "A9");
    EXPECT_EQ(consumer.rebinds, *checkpoint.rebinds);
    EXPECT_EQ(consumer.older, (JournalReplayConsumer::Older { JournalReplayConsumer::Older::Kind::marker, "B0" }));
    // Undecodable members fall back to their defaults.
    EXPECT_FALSE(r.spendTracked);
    EXPECT_EQ(consumer.ordinalMax, 0);
    EXPECT_EQ(r.spend, (SessionSpend { 1.5, 2, 0 }));
    EXPECT_EQ(r.failedCompactionFingerprint, "fp");
    EXPECT_EQ(r.reasoningWithheld.at("route"), (std::set<std::string> { "A1" }));
    EXPECT_TRUE(JSON::isObject(r.subagents));
    EXPECT_EQ(JSON::stringValue(JSON::member(r.parentInfo, "parentSessionId")), "P");
}

TEST(ReplayedSessionState, ALineageAmongTheRestoredRowsIsUnknownAndDropsALaterCapture)
{
    JournalCheckpoint checkpoint = checkpointWith({ "R1", "B1", "R2" }, std::string("B1"), "{}");
    JournalReplayConsumer consumer("S1", JournalCheckpoint::Check { 0, 1, "h" }, JournalCheckpoint::Check { 2, 1, "m" }, false, test::standardAppliers());
    consumer.adoptCheckpoint(checkpoint, restoredRows(checkpoint));
    EXPECT_EQ(consumer.older.kind, JournalReplayConsumer::Older::Kind::unknown);

    // A boundary without a branch among the rows after it cannot say where the
    // lineage lies, so it captures nothing.
    const std::string context = JSON::encodedData(JSON::makeObject({
        { "type", "custom" },
        { "customType", "quix-app.native.context.v1" },
        { "data", JSON::makeObject({ { "ids", JSON::makeArray({ "R2" }) } }) },
        { "id", "C1" },
    }));
    consumer.consume(context, consumer.r.coveredBytes);
    EXPECT_FALSE(consumer.r.captured);
    EXPECT_FALSE(consumer.capturedReceipts);
}

TEST(ReplayedSessionState, ACaptureAfterResumingCountsTheOlderRowsAndKeepsTheLineage)
{
    JournalCheckpoint checkpoint = checkpointWith({ "R1", "R2" }, std::string("B0"), "{}");
    JournalReplayConsumer consumer("S1", JournalCheckpoint::Check { 0, 1, "h" }, JournalCheckpoint::Check { 2, 1, "m" }, false, test::standardAppliers());
    consumer.adoptCheckpoint(checkpoint, restoredRows(checkpoint));
    const std::string context = JSON::encodedData(JSON::makeObject({
        { "type", "custom" },
        { "customType", "quix-app.native.context.v1" },
        { "data", JSON::makeObject({ { "ids", JSON::makeArray({ "R2" }) } }) },
        { "id", "C1" },
    }));
    consumer.consume(context, consumer.r.coveredBytes);
    ASSERT_TRUE(consumer.r.captured);
    EXPECT_EQ(consumer.r.captured->rowsBefore, 4 + 1);
    EXPECT_EQ(consumer.r.captured->lineage, "B0");
}

TEST(ReplayedSessionState, ARestoredDeltaStateTakesItsBaseFromTheHelper)
{
    // The helper holds the full list as it stood after that delta was written.
    const std::string helper
        = JSON::encodedData(JSON::makeObject({ { "commands", JSON::makeArray({ receipt(1), receipt(2, "done") }) } }));
    JournalCheckpoint checkpoint = checkpointWith({ "R1" }, std::nullopt, helper);
    JournalReplayConsumer consumer("S1", std::nullopt, std::nullopt, false, test::standardAppliers());
    consumer.adoptCheckpoint(checkpoint, restoredRows(checkpoint, stateData({ receipt(2, "done") }, "idle", true)));
    JournalReplay replay = consumer.finish();
    ASSERT_TRUE(replay.stateRecord);
    EXPECT_EQ(JSON::encodedData(*replay.stateRecord),
        JSON::encodedData(stateData({ receipt(1), receipt(2, "done") }, "idle")));
    EXPECT_EQ(consumer.older.kind, JournalReplayConsumer::Older::Kind::none);
}

TEST(ReplayedSessionState, AResumedReplayKeepsThePresentationOrdinalOfItsCheckpoint)
{
    JournalCheckpoint checkpoint = checkpointWith({ "R1" }, std::nullopt, R"({"presentationOrdinal":42})");
    JournalReplayConsumer consumer("S1", std::nullopt, std::nullopt, false, test::standardAppliers());
    consumer.adoptCheckpoint(checkpoint, restoredRows(checkpoint));
    EXPECT_EQ(consumer.finish().presentationOrdinal, 42);
}

TEST(ReplayedSessionState, ARestoredAwaitedVersionIsJoinedByTheNextUserMessage)
{
    JournalCheckpoint checkpoint = checkpointWith({ "U1" }, std::nullopt, "{}");
    checkpoint.versions.expectVersion("U1");
    JournalReplayConsumer consumer("S1", std::nullopt, std::nullopt, false, test::standardAppliers());
    consumer.adoptCheckpoint(checkpoint, restoredRows(checkpoint));
    const std::string line = JSON::encodedData(JSON::makeObject({
        { "type", "message" },
        { "id", "U2" },
        { "message", test::message("U2", "user", "edited").journalMessage(0) },
    }));
    consumer.consume(line, consumer.r.coveredBytes);
    EXPECT_EQ(consumer.r.versions.versions("U2"), (std::vector<std::string> { "U1", "U2" }));
}

TEST(ReplayedSessionState, SetRebindsReplacesTheCapturedCheckpointsList)
{
    ReplayJournal journal;
    journal.append(test::message("U1", "user", "hi"));
    journal.nativeContext({ "U1" });
    JournalReplayConsumer consumer = JournalReplay::replay(journal.writer(), "S1", journal.journalBinding(), false,
        JournalReplay::Resume::No, test::standardAppliers());
    ASSERT_TRUE(consumer.r.captured);
    consumer.setRebinds({ JournalCheckpoint::Check { 9, 1, "d" } });
    EXPECT_EQ(consumer.r.captured->rebinds, (std::vector<JournalCheckpoint::Check> { { 9, 1, "d" } }));
    consumer.setRebinds({});
    EXPECT_FALSE(consumer.r.captured->rebinds);
}

} // namespace
} // namespace quix
