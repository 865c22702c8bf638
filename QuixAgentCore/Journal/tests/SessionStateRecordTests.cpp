#include "Journal/SessionStateRecord.h"

#include "Conversation/CommandReceipts.h"
#include "Journal/SessionJournal.h"
#include "Journal/tests/DurableWait.h"
#include "Journal/tests/JournalFixtures.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::ThrowsAgentError;

JSON receipt(int turn, const std::string& status = "accepted")
{
    return JSON::makeObject({
        { "commandId", "c" + std::to_string(turn) },
        { "turnId", "t" + std::to_string(turn) },
        { "status", status },
        { "state", "idle" },
    });
}

SessionStateFields idleSession()
{
    SessionStateFields fields;
    fields.steeringMode = "one-at-a-time";
    fields.followUpMode = "one-at-a-time";
    return fields;
}

TEST(SessionStateData, AnIdleSessionWritesOnlyTheAlwaysMembers)
{
    JSON data = SessionStateRecord::stateData(idleSession());
    EXPECT_EQ(JSON::encodedData(data),
        R"({"active":false,"commands":[],"errorCode":null,"errorMessage":null,"followUpMode":"one-at-a-time",)"
        R"("queue":[],"queuePaused":false,"runStatus":"idle","steering":[],"steeringMode":"one-at-a-time",)"
        R"("timing":{"modelMs":null,"toolMs":null}})");
}

TEST(SessionStateData, OptionalMembersFollowTheirRules)
{
    struct Case {
        const char* name;
        std::function<void(SessionStateFields&)> change;
        const char* key;
        std::optional<JSON> value; // none: the member is absent
    };
    TaskPresentationRecord task("root-1", "exec-1", 12.5, std::nullopt);
    const Case cases[] = {
        { "active from the run task", [](auto& f) { f.hasRunTask = true; }, "active", JSON(true) },
        { "explicit active wins", [](auto& f) { f.hasRunTask = true; f.active = false; }, "active", JSON(false) },
        { "known times", [](auto& f) { f.cumulativeModelMs = 1200.5; f.cumulativeToolMs = 30; }, "timing",
            JSON::makeObject({ { "modelMs", 1200.5 }, { "toolMs", 30 } }) },
        { "run error", [](auto& f) { f.errorCode = "provider_error"; f.errorMessage = "It failed."; }, "errorMessage",
            JSON("It failed.") },
        { "delivering", [](auto& f) { f.delivering = SessionStateFields::Delivering { "steering", JSON::makeObject({ { "turnId", "t1" } }) }; },
            "delivering",
            JSON::makeObject({ { "lane", "steering" }, { "submission", JSON::makeObject({ { "turnId", "t1" } }) } }) },
        { "open edit", [](auto& f) { f.queueEdit = JSON::makeObject({ { "editId", "e1" } }); }, "queueEdit",
            JSON::makeObject({ { "editId", "e1" } }) },
        { "open edit that could not be encoded", [](auto& f) { f.queueEdit = JSON(nullptr); }, "queueEdit", JSON(nullptr) },
        { "no open edit", [](auto&) {}, "queueEdit", std::nullopt },
        { "edit outcomes", [](auto& f) { f.queueEditOutcomes = JSON::Array { JSON("o1") }; }, "queueEditOutcomes",
            JSON::Array { JSON("o1") } },
        { "sequence without revision", [](auto& f) { f.queueEditSequence = 7; }, "queueEditSequence", std::nullopt },
        { "sequence with revision", [](auto& f) { f.queueEditSequence = 7; f.queueEditRevision = 2; },
            "queueEditSequence", JSON(7) },
        { "revision", [](auto& f) { f.queueEditRevision = 2; }, "queueEditRevision", JSON(2) },
        { "forgotten revision", [](auto& f) { f.queueEditForgottenRevision = 3; }, "queueEditForgottenRevision",
            JSON(3) },
        { "skill turn without its error", [](auto& f) { f.skillUpdatedTurnID = "t1"; f.errorCode = "other"; },
            "skillUpdatedTurnId", std::nullopt },
        { "skill turn with its error", [](auto& f) { f.skillUpdatedTurnID = "t1"; f.errorCode = "skill_updated"; },
            "skillUpdatedTurnId", JSON("t1") },
        { "rejection without its error", [](auto& f) { f.reasoningRejection = JSON("r"); }, "reasoningRejection",
            std::nullopt },
        { "rejection with its error", [](auto& f) { f.reasoningRejection = JSON("r"); f.errorCode = "reasoning_rejected"; },
            "reasoningRejection", JSON("r") },
        { "reasoning retry", [](auto& f) { f.reasoningRetry = JSON::makeObject({ { "x", 1 } }); }, "reasoningRetry",
            JSON::makeObject({ { "x", 1 } }) },
        { "cost paused", [](auto& f) { f.costPaused = true; }, "costPaused", JSON(true) },
        { "cost resume pending", [](auto& f) { f.costResumePending = true; }, "costPaused", JSON(true) },
        { "not paused", [](auto&) {}, "costPaused", std::nullopt },
        { "pending compaction", [](auto& f) { f.costPendingCompaction = true; }, "costPendingCompaction", JSON(true) },
        { "focus with its compaction", [](auto& f) { f.costPendingCompaction = true; f.costPendingCompactionFocus = "tests"; },
            "costPendingCompactionFocus", JSON("tests") },
        { "focus alone", [](auto& f) { f.costPendingCompactionFocus = "tests"; }, "costPendingCompactionFocus",
            std::nullopt },
        { "pending calls", [](auto& f) { f.costPendingCalls = { "call-1", "call-2" }; }, "costPendingCalls",
            JSON::Array { JSON("call-1"), JSON("call-2") } },
        { "paused members", [](auto& f) { f.costPausedMembers = { "s2" }; }, "costPausedMembers", JSON::Array { JSON("s2") } },
        { "pending side pauses", [](auto& f) { f.costPendingSidePauses = { "s3" }; }, "costPendingSidePauses",
            JSON::Array { JSON("s3") } },
        { "no pending calls", [](auto&) {}, "costPendingCalls", std::nullopt },
        { "pending membership", [](auto& f) { f.costPendingMembership = SessionStateFields::PendingMembership { "s4", true }; },
            "costPendingMembership", JSON::makeObject({ { "id", "s4" }, { "paused", true } }) },
        { "task presentation", [&](auto& f) { f.taskPresentation = task; }, "taskPresentation", task.jsonValue() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionStateFields fields = idleSession();
        c.change(fields);
        JSON data = SessionStateRecord::stateData(fields);
        const JSON* member = JSON::objectMembers(data).find(c.key);
        if (!c.value) {
            EXPECT_FALSE(member);
            continue;
        }
        ASSERT_TRUE(member);
        EXPECT_EQ(*member, *c.value);
    }
}

TEST(SessionStateData, KeepsTheNewest128Receipts)
{
    SessionStateFields fields = idleSession();
    for (int i = 0; i < 200; ++i)
        fields.commands.push_back(receipt(i));
    const JSON data = SessionStateRecord::stateData(fields);
    const JSON::Array& commands = JSON::arrayElements(JSON::member(data, "commands"));
    ASSERT_EQ(commands.size(), 128u);
    EXPECT_EQ(commands.front(), receipt(72));
    EXPECT_EQ(commands.back(), receipt(199));
}

TEST(SessionStateData, LimitsTheQueueTo8MiB)
{
    // One queued submission whose text fills the data to an exact size.
    auto withSize = [](std::int64_t size) {
        SessionStateFields fields = idleSession();
        fields.queue.push_back(JSON::makeObject({ { "text", "" } }));
        const std::int64_t base = JSON::encodedSize(SessionStateRecord::stateData(fields));
        fields.queue[0] = JSON::makeObject({ { "text", std::string(static_cast<std::size_t>(size - base), 'x') } });
        return fields;
    };
    SessionStateFields exact = withSize(8'388'608);
    EXPECT_EQ(JSON::encodedSize(SessionStateRecord::stateData(exact)), 8'388'608);
    EXPECT_THAT([&] { (void)SessionStateRecord::stateData(withSize(8'388'609)); },
        ThrowsAgentError("queue_limit", "Queued content exceeds 8 MiB"));
    // The task presentation is not counted.
    exact.taskPresentation = TaskPresentationRecord("root-1", "exec-1", 1, std::nullopt);
    EXPECT_GT(JSON::encodedSize(SessionStateRecord::stateData(exact)), 8'388'608);
}

class StateRecordWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SessionJournal::Hooks hooks;
        hooks.beforeAppend = [this](const JSON&) {
            if (failNextAppend) {
                failNextAppend = false;
                throw std::runtime_error("no space");
            }
        };
        journal = SessionJournal::create(dir.path() / "s1.jsonl", "s1", dir.path(), test::binding("A"),
            SessionJournal::Marker::V1, std::move(hooks));
    }

    // The data of every state record in the journal, in order.
    std::vector<JSON> stateRecords() const
    {
        std::vector<JSON> records;
        for (const auto& line : test::splitLines(test::readFile(journal->url()))) {
            JSON value = JSON::parse(line);
            if (JSON::member(value, "customType") == JSON("quix-app.native.state.v1"))
                records.push_back(JSON::member(value, "data"));
        }
        return records;
    }

    std::vector<std::string> stateLines() const
    {
        std::vector<std::string> lines;
        for (const auto& line : test::splitLines(test::readFile(journal->url()))) {
            if (line.starts_with(R"({"customType":"quix-app.native.state.v1",)"))
                lines.push_back(line);
        }
        return lines;
    }

    test::TempDir dir;
    std::unique_ptr<SessionJournal> journal;
    bool failNextAppend { false };
    SessionStateFields fields { idleSession() };
    JournaledCommands journaled;
};

TEST_F(StateRecordWriteTest, AtMost64DeltasFollowAFullList)
{
    journaled.wholeCommandsDue = true;
    for (int i = 0; i < 67; ++i) {
        fields.commands.push_back(receipt(i));
        JSON data = SessionStateRecord::write(journal.get(), fields, journaled, false);
        EXPECT_EQ(JSON::member(data, "commands"), JSON(fields.commands));
        EXPECT_FALSE(JSON::objectMembers(data).contains("commandsDelta"));
    }
    const auto records = stateRecords();
    ASSERT_EQ(records.size(), 67u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const bool full = i == 0 || i == 65;
        EXPECT_EQ(JSON::member(records[i], "commandsDelta"), full ? JSON(nullptr) : JSON(true));
        if (!full) {
            EXPECT_EQ(JSON::member(records[i], "commands"), JSON(JSON::Array { receipt(static_cast<int>(i)) }));
        }
    }
    EXPECT_EQ(journaled.commandChangeRecords, 1);
    EXPECT_EQ(journaled.journaledCommands, fields.commands);

    // A reader rebuilds the receipts from the last full list and the deltas after it.
    const auto lines = stateLines();
    std::vector<std::string> changes(lines.begin() + 66, lines.end());
    EXPECT_EQ(CommandReceipts::resolve(CommandReceipts::Base::line(lines[65]), changes), fields.commands);
}

TEST_F(StateRecordWriteTest, AFailedAppendMakesTheNextRecordFull)
{
    fields.commands = { receipt(1) };
    (void)SessionStateRecord::write(journal.get(), fields, journaled, false);
    fields.commands.push_back(receipt(2));
    (void)SessionStateRecord::write(journal.get(), fields, journaled, false);
    ASSERT_EQ(journaled.commandChangeRecords, 2);

    fields.commands.push_back(receipt(3));
    failNextAppend = true;
    EXPECT_THROW((void)SessionStateRecord::write(journal.get(), fields, journaled, false), std::runtime_error);
    EXPECT_TRUE(journaled.wholeCommandsDue);
    EXPECT_TRUE(journaled.journaledCommandsUncertain);
    EXPECT_EQ(journaled.journaledCommands, (JSON::Array { receipt(1), receipt(2) }));

    (void)SessionStateRecord::write(journal.get(), fields, journaled, false);
    const auto records = stateRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(JSON::member(records[2], "commandsDelta"), JSON(nullptr));
    EXPECT_EQ(JSON::member(records[2], "commands"), JSON(fields.commands));
    EXPECT_FALSE(journaled.wholeCommandsDue);
    EXPECT_FALSE(journaled.journaledCommandsUncertain);
    EXPECT_EQ(journaled.commandChangeRecords, 0);
}

TEST_F(StateRecordWriteTest, AChangeNoDeltaExpressesIsWrittenFull)
{
    fields.commands = { receipt(1), receipt(2) };
    journaled.wholeCommandsDue = true;
    (void)SessionStateRecord::write(journal.get(), fields, journaled, false);
    fields.commands = { receipt(1, "done"), receipt(2) };
    (void)SessionStateRecord::write(journal.get(), fields, journaled, false);
    fields.commands = { receipt(2) };
    (void)SessionStateRecord::write(journal.get(), fields, journaled, false);

    const auto records = stateRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(JSON::member(records[1], "commands"), JSON(JSON::Array { receipt(1, "done") }));
    EXPECT_EQ(JSON::member(records[1], "commandsDelta"), JSON(true));
    EXPECT_EQ(JSON::member(records[2], "commands"), JSON(JSON::Array { receipt(2) }));
    EXPECT_EQ(JSON::member(records[2], "commandsDelta"), JSON(nullptr));
}

// The synchronization is deferred to the journal's sync worker: the record is
// durable once the worker answers for it, and a record that is not to be
// synchronized asks for nothing.
TEST_F(StateRecordWriteTest, SynchronizesUnlessARunAsksNotTo)
{
    struct Case {
        const char* name;
        bool hasRunTask;
        bool sync;
        bool synchronized;
    };
    const Case cases[] = {
        { "no run task", false, false, true },
        { "run task", true, false, false },
        { "run task, asked to", true, true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        journal->synchronize();
        const auto before = journal->synchronizations();
        fields.hasRunTask = c.hasRunTask;
        (void)SessionStateRecord::write(journal.get(), fields, journaled, c.sync);
        if (c.synchronized)
            EXPECT_TRUE(test::awaitDurable(*journal));
        else
            (void)JournalSyncWorker::settleAll();
        EXPECT_EQ(journal->synchronizations() - before, c.synchronized ? 1 : 0);
        EXPECT_EQ(journal->isUnsynced(), !c.synchronized);
    }
}

TEST_F(StateRecordWriteTest, WritesTheRecordEnvelope)
{
    (void)SessionStateRecord::write(journal.get(), fields, journaled, false);
    const auto lines = stateLines();
    ASSERT_EQ(lines.size(), 1u);
    JSON record = JSON::parse(lines[0]);
    EXPECT_EQ(JSON::member(record, "type"), JSON("custom"));
    EXPECT_EQ(JSON::member(record, "id").stringIfAny()->size(), 36u);
    EXPECT_EQ(JSON::member(record, "id"), JSON(*journal->tail()));
}

TEST_F(StateRecordWriteTest, WithoutAJournalOnlyBuildsTheData)
{
    fields.commands = { receipt(1) };
    JSON data = SessionStateRecord::write(nullptr, fields, journaled, true);
    EXPECT_EQ(data, SessionStateRecord::stateData(fields));
    EXPECT_TRUE(journaled.journaledCommands.empty());
    EXPECT_TRUE(stateRecords().empty());
}

TEST_F(StateRecordWriteTest, AnOversizedQueueWritesNothing)
{
    fields.queue.push_back(JSON(std::string(8'388'608, 'x')));
    const auto size = journal->bytes();
    EXPECT_THAT([&] { (void)SessionStateRecord::write(journal.get(), fields, journaled, true); },
        ThrowsAgentError("queue_limit", "Queued content exceeds 8 MiB"));
    EXPECT_EQ(journal->bytes(), size);
    EXPECT_FALSE(journaled.wholeCommandsDue);
}

TEST(JournaledCommands, ABranchStateCarriesTheFullList)
{
    JournaledCommands journaled { { receipt(1) }, true, 12, true };
    journaled.branchStateWritten({ receipt(1), receipt(2) });
    EXPECT_EQ(journaled.journaledCommands, (JSON::Array { receipt(1), receipt(2) }));
    EXPECT_FALSE(journaled.wholeCommandsDue);
    EXPECT_FALSE(journaled.journaledCommandsUncertain);
    EXPECT_EQ(journaled.commandChangeRecords, 0);
    journaled.appendFailed();
    EXPECT_TRUE(journaled.wholeCommandsDue);
    EXPECT_TRUE(journaled.journaledCommandsUncertain);
}

TEST(CheckpointHelper, BuildsTheHelperObject)
{
    CheckpointHelperFields fields;
    fields.spend = { 1.25, 3, 1 };
    fields.presentationOrdinal = 42;
    EXPECT_EQ(JSON::encodedData(SessionStateRecord::checkpointHelper(fields)),
        R"({"accounting":null,"compactionState":null,"contextRecovery":null,"failedCompactionFingerprint":null,)"
        R"("parentInfo":null,"presentationOrdinal":42,"spend":{"reported":3,"unreported":1,"usd":1.25},)"
        R"("spendTracked":false,"subagents":null})");

    fields.accounting = JSON::makeObject({ { "attempts", JSON::Array {} } });
    fields.parentInfo = JSON::makeObject({ { "parentSessionId", "p1" }, { "relationship", "fork" } });
    fields.failedCompactionFingerprint = "fp";
    fields.suppressedCompactionTask = "root-9";
    fields.reasoningWithheld = { { "route-b", { "r2", "r1" } }, { "route-a", { "r3" } } };
    fields.hasSubagentOrigin = true;
    JSON helper = SessionStateRecord::checkpointHelper(fields);
    EXPECT_EQ(JSON::member(helper, "suppressedCompactionTask"), JSON("root-9"));
    EXPECT_EQ(JSON::encodedData(JSON::member(helper, "reasoningWithheld")), R"({"route-a":["r3"],"route-b":["r1","r2"]})");
    EXPECT_EQ(JSON::member(helper, "subagentEffortVersion"), JSON(1));
    EXPECT_EQ(JSON::member(helper, "subagentCodexVersion"), JSON(4));
    EXPECT_EQ(JSON::member(helper, "failedCompactionFingerprint"), JSON("fp"));
    EXPECT_EQ(JSON::member(helper, "parentInfo"), fields.parentInfo);
    EXPECT_FALSE(JSON::objectMembers(helper).contains("commands"));

    for (auto flag : { &CheckpointHelperFields::hasFamilyState, &CheckpointHelperFields::hasSubagentPlans }) {
        CheckpointHelperFields one;
        one.*flag = true;
        EXPECT_EQ(JSON::member(SessionStateRecord::checkpointHelper(one), "subagentCodexVersion"), JSON(4));
    }
}

TEST(PresentationUpdate, RevisesOnlyPresentationRows)
{
    const JSON message = JSON::makeObject({ { "role", "assistant" }, { "content", JSON::Array {} } });
    struct Case {
        const char* name;
        std::optional<std::string> kind;
        bool written;
    };
    const Case cases[] = {
        { "execution", "execution", true },
        { "request ledger", "requestLedger", true },
        { "compaction", "compaction", false },
        { "no kind", std::nullopt, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto payload = SessionStateRecord::presentationUpdate("m1", c.kind, message);
        ASSERT_EQ(payload.has_value(), c.written);
        if (!payload)
            continue;
        EXPECT_EQ(*payload,
            JSON::makeObject({
                { "type", "custom" },
                { "customType", "quix-app.presentation.update.v1" },
                { "data", JSON::makeObject({ { "id", "m1" } }) },
                { "message", message },
            }));
    }
}

TEST(PresentationUpdate, IsAppendedAndSynchronizedWithoutARun)
{
    test::TempDir dir;
    auto journal = SessionJournal::create(dir.path() / "s1.jsonl", "s1", dir.path(), test::binding("A"));
    const JSON message = JSON::makeObject({ { "role", "assistant" }, { "content", JSON::Array {} } });
    const auto size = journal->bytes();
    EXPECT_FALSE(SessionStateRecord::writePresentationUpdate(*journal, "m1", "compaction", message, false));
    EXPECT_EQ(journal->bytes(), size);

    EXPECT_TRUE(SessionStateRecord::writePresentationUpdate(*journal, "m1", "execution", message, true));
    EXPECT_TRUE(journal->isUnsynced());
    EXPECT_TRUE(SessionStateRecord::writePresentationUpdate(*journal, "m2", "requestLedger", message, false));
    EXPECT_TRUE(test::awaitDurable(*journal));
    EXPECT_FALSE(journal->isUnsynced());
    JSON last = JSON::parse(test::splitLines(test::readFile(journal->url())).back());
    EXPECT_EQ(JSON::member(last, "customType"), JSON("quix-app.presentation.update.v1"));
    EXPECT_EQ(JSON::member(JSON::member(last, "data"), "id"), JSON("m2"));
    EXPECT_EQ(JSON::member(last, "message"), message);
}

} // namespace
} // namespace quix
