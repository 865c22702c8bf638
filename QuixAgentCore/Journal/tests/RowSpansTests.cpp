#include "Journal/RowSpans.h"

#include "Journal/ReplayMessages.h"
#include "Journal/SessionJournal.h"
#include "Journal/tests/ReplayFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix {
namespace {

using test::ReplayJournal;
using Row = JournalCheckpoint::Row;

RowSpans::RefreshInputs inputsFor(const JournalReplay& replay)
{
    RowSpans::RefreshInputs inputs;
    inputs.sessionID = "S1";
    inputs.isPresentationCard = [history = replay.history](const std::string& id) {
        for (const ChatMessage& message : history) {
            if (message.id == id)
                return message.kind == "execution" || message.kind == "requestLedger";
        }
        return false;
    };
    inputs.visible = nullptr;
    inputs.assistantMessageCount = replay.assistantMessageCount;
    inputs.latestAssistantMessageID = replay.latestAssistantMessageID;
    inputs.versions = replay.versions;
    inputs.journaledCommands = { test::receipt(1) };
    return inputs;
}

class RowSpanRefresh : public ::testing::Test {
protected:
    void SetUp() override
    {
        journal_.append(test::message("U1", "user", "question"));
        journal_.append(test::card("L1", "requestLedger"));
        index_.spansScannedTo = journal_.writer().bytes();
    }

    bool refresh()
    {
        replay_ = journal_.replay();
        RowSpans::RefreshInputs inputs = inputsFor(replay_);
        inputs.visible = &replay_.visible;
        inputs.context = &replay_.context;
        inputs.journaledCommandsUncertain = uncertain_;
        inputs.olderRows = 10;
        inputs.checkpointLineage = "B-old";
        return RowSpans::refreshCheckpoint(journal_.writer(), index_, inputs);
    }

    ReplayJournal journal_;
    RowSpanIndex index_;
    JournalReplay replay_;
    bool uncertain_ { false };
};

TEST_F(RowSpanRefresh, IndexesNewLinesAndWritesACheckpointFromThem)
{
    // Spans of the rows before the scan start come from the session's replay.
    index_.rowSpans = journal_.replay().rowSpans;
    journal_.append(test::message("A1", "assistant", "answer"));
    ChatMessage revised = test::card("L1", "requestLedger");
    revised.detail = "revised";
    journal_.presentationUpdate(revised);
    journal_.presentationUpdate(test::message("A1", "assistant", "a reply is never revised"));
    journal_.state({ test::receipt(1) });
    journal_.record(JSON::makeObject({ { "type", "branch" }, { "keptIds", JSON::makeArray({ "U1", "A1" }) },
                        { "nativeState", JSON() } }),
        "B1");

    ASSERT_TRUE(refresh());
    const std::vector<std::string> lines = test::splitLines(journal_.bytes());
    EXPECT_EQ(index_.spansScannedTo, journal_.bytes().size());
    EXPECT_EQ(index_.rowSpans.at("A1").kind, Row::Kind::message);
    EXPECT_EQ(index_.rowSpans.at("L1"), (Row { "L1", Row::Kind::update, index_.rowSpans.at("L1").offset,
                                              static_cast<std::int64_t>(lines[5].size()) }));
    EXPECT_EQ(index_.rowSpans.at("B1").kind, Row::Kind::branch);
    // A branch without native state leaves the state where it was.
    ASSERT_TRUE(index_.liveStateSource);
    EXPECT_EQ(index_.liveStateSource->line, lines[7]);
    EXPECT_EQ(index_.liveStateSource->key, "data");

    std::optional<JournalCheckpoint> written = JournalCheckpoint::read(journal_.path());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->lastID, "B1");
    EXPECT_EQ(written->rowsBefore, 10);
    // The branch's own marker row is the newest branch shown.
    EXPECT_EQ(written->lineage, "B1");
    EXPECT_EQ(written->rows.size(), 3u);
    EXPECT_EQ(JSON::encodedData(JSON::member(JSON::parse(written->helper), "commands")),
        JSON::encodedData(JSON::makeArray({ test::receipt(1) })));
    EXPECT_EQ(written->state->offset, index_.liveStateSource->offset);
}

TEST_F(RowSpanRefresh, WithoutABranchShownTheCheckpointKeepsTheLineageItWasOpenedWith)
{
    index_.rowSpans = journal_.replay().rowSpans;
    journal_.append(test::message("A1", "assistant", "answer"));
    journal_.nativeContext({ "U1", "A1" });

    ASSERT_TRUE(refresh());
    std::optional<JournalCheckpoint> written = JournalCheckpoint::read(journal_.path());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->lineage, "B-old");
}

TEST_F(RowSpanRefresh, WritesNothingWithoutNewLinesOrWhileReceiptsAreUncertain)
{
    EXPECT_FALSE(refresh());
    EXPECT_FALSE(std::filesystem::exists(JournalCheckpoint::sidecarPath(journal_.path())));

    journal_.append(test::message("A1", "assistant", "answer"));
    uncertain_ = true;
    EXPECT_FALSE(refresh());
    EXPECT_TRUE(index_.rowSpans.contains("A1"));
    EXPECT_EQ(index_.spansScannedTo, journal_.bytes().size());
    EXPECT_FALSE(std::filesystem::exists(JournalCheckpoint::sidecarPath(journal_.path())));
}

TEST_F(RowSpanRefresh, ABranchWithNativeStateBecomesTheStateSource)
{
    const std::string state = R"({"commands":[],"runStatus":"idle"})";
    journal_.record(JSON::makeObject({ { "type", "branch" }, { "keptIds", JSON::makeArray({ "U1" }) },
                        { "nativeState", JSON::parse(state) } }),
        "B1");
    refresh();
    ASSERT_TRUE(index_.liveStateSource);
    EXPECT_EQ(index_.liveStateSource->key, "nativeState");
}

// --- Restoring ------------------------------------------------------------------------

// A journal of a few rows with a checkpoint built from its replay; the helper
// text is the test's.
struct RestoreCase {
    ReplayJournal journal;
    JournalReplay replay;
    JournalCheckpoint checkpoint;

    explicit RestoreCase(const std::string& helper, bool deltaState = false)
    {
        journal.append(test::message("U1", "user", "q"));
        journal.append(test::message("A1", "assistant", "a"));
        JSON data = JSON::makeObject({ { "commands", JSON::makeArray({}) }, { "runStatus", "idle" } });
        if (deltaState)
            JSON::setMember(data, "commandsDelta", true);
        journal.custom("quix-app.native.state.v1", data);
        journal.nativeContext({ "U1", "A1" });
        replay = journal.replay();
        checkpoint = *replay.captured;
        checkpoint.helper = helper;
    }

    std::optional<RestoredCheckpoint> restore(const JournalReplayAppliers& appliers = *test::standardAppliers())
    {
        return RowSpans::restoreFromCheckpoint(checkpoint, journal.path(), appliers);
    }
};

TEST(RowSpanRestore, RebuildsRowsContextAndState)
{
    RestoreCase c(R"({"accounting":{},"subagents":{}})");
    std::optional<RestoredCheckpoint> restored = c.restore();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->rows, c.replay.visible);
    EXPECT_EQ(restored->context, c.replay.context);
    ASSERT_TRUE(restored->stateData);
    EXPECT_EQ(JSON::stringValue(JSON::member(*restored->stateData, "runStatus")), "idle");
    EXPECT_EQ(restored->stateLine, c.replay.stateSource->line);
}

TEST(RowSpanRestore, RefusesHelpersThatCannotRestoreThisSession)
{
    struct Case {
        const char* name;
        std::string helper;
        bool restores;
        bool deltaState;
    };
    const Case cases[] = {
        { "empty subagent state, old contract", R"({"accounting":{},"subagents":{},"subagentEffortVersion":2})", true, false },
        { "subagent plans, old contract",
            R"({"accounting":{},"subagents":{"plans":{"p":1}},"subagentEffortVersion":2,"subagentCodexVersion":4})", false, false },
        { "subagent plans, current contract",
            R"({"accounting":{},"subagents":{"plans":{"p":1}},"subagentEffortVersion":1,"subagentCodexVersion":4})", true, false },
        { "accounting that could not be encoded", R"({"accounting":null,"subagents":{}})", false, false },
        { "helper that is not JSON", "{", false, false },
        { "side chat without its budget share",
            R"({"accounting":{},"subagents":{},"parentInfo":{"parentSessionId":"P","relationship":"side"}})", false, false },
        { "side chat with its budget share",
            R"({"accounting":{"unkeyedUSD":0},"subagents":{},"parentInfo":{"parentSessionId":"P"}})", true, false },
        { "fork", R"({"accounting":{},"subagents":{},"parentInfo":{"parentSessionId":"P","relationship":"fork"}})", true, false },
        { "delta state without full receipts", R"({"accounting":{},"subagents":{}})", false, true },
        { "delta state with full receipts", R"({"accounting":{},"subagents":{},"commands":[]})", true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestoreCase restoring(c.helper, c.deltaState);
        EXPECT_EQ(restoring.restore().has_value(), c.restores);
    }
}

TEST(RowSpanRestore, ARowWhoseLineIsAnotherRecordFailsTheWholeRestore)
{
    RestoreCase c(R"({"accounting":{},"subagents":{}})");
    std::swap(c.checkpoint.rows[0].id, c.checkpoint.rows[1].id);
    EXPECT_FALSE(c.restore());
}

TEST(RowSpanRestore, ACompactionAdoptsTheExecutionCardBeforeIt)
{
    ReplayJournal journal;
    ChatMessage before = test::card("E1", "execution", 1);
    before.operationID = "op";
    journal.append(before);
    journal.record(JSON::makeObject({ { "type", "compaction" }, { "operationID", "op" } }), "K1");

    auto appliers = std::make_shared<JournalReplayAppliers>(JournalReplayAppliers::standard());
    appliers->setRowDecoder(Row::Kind::compaction, [](const JSON& record, const Row& row) -> std::optional<ChatMessage> {
        ChatMessage summary = test::message(row.id, "system", "summary");
        summary.kind = "compaction";
        summary.operationID = JSON::stringValue(JSON::member(record, "operationID"));
        return summary;
    });
    const std::vector<std::string> lines = test::splitLines(journal.bytes());
    const std::uint64_t cardOffset = lines[0].size() + lines[1].size() + 2;
    const std::uint64_t compactionOffset = cardOffset + lines[2].size() + 1;

    JournalCheckpoint checkpoint;
    checkpoint.sessionID = "S1";
    checkpoint.rows = { Row { "E1", Row::Kind::message, cardOffset, static_cast<std::int64_t>(lines[2].size()) },
        Row { "K1", Row::Kind::compaction, compactionOffset, static_cast<std::int64_t>(lines[3].size()) } };
    checkpoint.context = { "K1" };
    checkpoint.helper = R"({"accounting":{},"subagents":{}})";
    std::optional<RestoredCheckpoint> restored = RowSpans::restoreFromCheckpoint(checkpoint, journal.path(), *appliers);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->rows[0].detail, "Compaction \xC2\xB7 Checkpoint durably adopted");
    EXPECT_EQ(restored->rows[0].responseTimeline->terminal, "completed");
    EXPECT_EQ(restored->context[0].id, "K1");

    // Without a decoder for compaction rows nothing is restored.
    EXPECT_FALSE(RowSpans::restoreFromCheckpoint(checkpoint, journal.path(), *test::standardAppliers()));
}

} // namespace
} // namespace quix
