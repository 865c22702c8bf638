#include "Branching/SideOriginIndex.h"
#include "Journal/JournalFormat.h"
#include "Journal/JournalReplayAppliers.h"
#include "Session/UnkeyedCostReplay.h"
#include "Session/tests/JournalFixture.h"
#include "Session/tests/SessionHarness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quix {
namespace {

using test::SessionHarness;

JSON parentInformation(std::optional<JSON> relationship = std::nullopt)
{
    JSON info = JSON::makeObject({
        { "parentSessionId", JSON("parent-1") },
        { "cutoffEntryId", JSON("a-1") },
        { "contextRevision", JSON("r1") },
        { "capturedAt", JSON("2026-01-01T00:00:00Z") },
        { "instructionRevision", JSON("i1") },
        { "parentToolMode", JSON("read-only") },
        { "cacheSessionId", JSON("parent-1") },
    });
    if (relationship)
        JSON::setMember(info, "relationship", *relationship);
    return info;
}

std::vector<JSON> journalRecords(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::vector<JSON> records;
    for (std::string line; std::getline(in, line);)
        records.push_back(JSON::parse(line));
    return records;
}

std::string kindOf(const JSON& record)
{
    if (auto custom = JSON::stringValue(JSON::member(record, "customType")))
        return *custom;
    return JSON::stringValue(JSON::member(record, "type")).value_or("?");
}

std::vector<std::string> eventTypes(const AgentSession& session)
{
    std::vector<std::string> types;
    for (const JSON& event : session.events())
        types.push_back(JSON::stringValue(JSON::member(event, "type")).value_or(""));
    return types;
}

long count(const std::vector<std::string>& texts, const std::string& text)
{
    return std::count(texts.begin(), texts.end(), text);
}

std::vector<std::filesystem::path> temporaries(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> found;
    if (!std::filesystem::exists(folder))
        return found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".side-"))
            found.push_back(entry.path());
    return found;
}

// The appliers the host opens chats with: the attempt accounting is
// replayed as well as the costs of the chat as a whole.
std::shared_ptr<const JournalReplayAppliers> hostAppliers()
{
    JournalReplayAppliers appliers = JournalReplayAppliers::standard();
    addAttemptAccountingReplay(appliers);
    addUnkeyedCostObserver(appliers);
    return std::make_shared<const JournalReplayAppliers>(std::move(appliers));
}

class SideConversationTest : public ::testing::Test {
protected:
    void SetUp() override { harness.journalAppliers = hostAppliers(); }

    std::shared_ptr<AgentSession> openSide(JSON parentInfo = parentInformation(), std::string id = "side-1")
    {
        AgentSession::OpenParameters p = harness.parameters(std::move(id));
        p.history = std::vector<ChatMessage> { test::message("u-1", "user", "question"),
            test::message("a-1", "assistant", "answer") };
        p.parentInfo = std::move(parentInfo);
        std::filesystem::create_directories(p.directory);
        return harness.open(std::move(p));
    }

    std::filesystem::path folder() { return harness.folder.path() / "Sessions"; }

    SessionHarness harness;
};

TEST_F(SideConversationTest, KeptSideIsWrittenWholeAndReopensToTheSameState)
{
    auto side = openSide();
    EXPECT_TRUE(harness.on(side, [](AgentSession& s) { return s.ephemeral(); }));

    const JSON reply = harness.on(side, [](AgentSession& s) { return s.closeSide(); });
    const std::filesystem::path saved = folder() / "side_side-1.jsonl";
    EXPECT_EQ(reply,
        JSON::makeObject({ { "accepted", JSON(true) }, { "sessionId", JSON("side-1") },
            { "path", JSON(saved.string()) }, { "ephemeral", JSON(false) } }));
    EXPECT_TRUE(temporaries(folder()).empty());
    harness.on(side, [&](AgentSession& s) {
        EXPECT_FALSE(s.ephemeral());
        EXPECT_EQ(s.journalPath(), saved.string());
        EXPECT_EQ(count(eventTypes(s), "side.kept"), 1);
    });

    const std::vector<JSON> records = journalRecords(saved);
    std::vector<std::string> kinds;
    for (const JSON& record : records)
        kinds.push_back(kindOf(record));
    EXPECT_EQ(kinds,
        (std::vector<std::string> { "session", "quix-app.native.v1", "message", "message",
            "quix-app.native.context.v1", "quix-app.side-origin.v1", "quix-app.cost.v1",
            "quix-app.native.state.v1" }));
    EXPECT_EQ(JSON::member(records[2], "id"), JSON("u-1"));
    EXPECT_EQ(JSON::member(records[4], "data"),
        JSON::makeObject({ { "ids", JSON::makeArray({ JSON("u-1"), JSON("a-1") }) } }));
    EXPECT_EQ(JSON::member(records[5], "data"), parentInformation());
    EXPECT_EQ(JSON::member(records[6], "data"),
        JSON::makeObject({ { "usd", JSON(0) }, { "reported", JSON(0) }, { "unreported", JSON(0) },
            { "source", JSON("carried") } }));

    // Found again as a side of its parent.
    SideOriginIndex::forgetCache();
    const std::optional<SideBudgetRecovery::Origin> origin = SideOriginIndex::origin(saved);
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->parent, "parent-1");

    // A later keep or close only reports.
    EXPECT_EQ(harness.on(side, [](AgentSession& s) { return s.requestSideKeep(false); }),
        JSON::makeObject(
            { { "accepted", JSON(true) }, { "ephemeral", JSON(false) }, { "path", JSON(saved.string()) } }));
    EXPECT_EQ(harness.on(side, [](AgentSession& s) { return s.closeSide(); }), reply);

    // Reopened as an ordinary chat from its journal.
    harness.await(side->close());
    AgentSession::OpenParameters p = harness.parameters("side-1");
    p.journalPath = saved.string();
    auto reopened = harness.open(std::move(p));
    harness.on(reopened, [](AgentSession& s) {
        EXPECT_FALSE(s.ephemeral());
        EXPECT_TRUE(s.isSideChat());
        EXPECT_EQ(s.parentInfo(), parentInformation());
        ASSERT_EQ(s.history().size(), 2u);
        EXPECT_EQ(s.history()[1].id, "a-1");
        EXPECT_EQ(s.context().size(), 2u);
    });
}

TEST_F(SideConversationTest, SideTestDecidesWhoMayClose)
{
    struct Case {
        std::string name;
        JSON parentInfo;
        bool side;
    };
    const std::vector<Case> cases {
        { "plain side", parentInformation(), true },
        { "relationship of another string", parentInformation(JSON("branch")), true },
        { "relationship of a number", parentInformation(JSON(7)), true },
        { "fork", parentInformation(JSON("fork")), false },
        { "no parent", JSON::makeObject({ { "cutoffEntryId", JSON("a-1") } }), false },
        { "parent not a string", JSON::makeObject({ { "parentSessionId", JSON(3) } }), false },
        { "not an object", JSON("parent-1"), false },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = openSide(c.parentInfo, "s-" + std::to_string(++n));
        try {
            const JSON reply = harness.on(session, [](AgentSession& s) { return s.closeSide(); });
            EXPECT_TRUE(c.side);
            EXPECT_EQ(JSON::member(reply, "ephemeral"), JSON(false));
        } catch (const AgentError& error) {
            EXPECT_FALSE(c.side);
            EXPECT_EQ(error.code, "not_side");
            EXPECT_EQ(error.message, "Only side conversations use this operation");
            EXPECT_TRUE(harness.on(session, [](AgentSession& s) { return s.ephemeral(); }));
        }
    }
}

TEST_F(SideConversationTest, ChatThatIsNoSideReportsKeepAndRefusesClose)
{
    auto chat = harness.open(harness.parameters("chat-1"));
    const std::optional<std::string> path = harness.on(chat, [](AgentSession& s) { return s.journalPath(); });
    ASSERT_TRUE(path);
    EXPECT_EQ(harness.on(chat, [](AgentSession& s) { return s.requestSideKeep(true); }),
        JSON::makeObject({ { "accepted", JSON(true) }, { "ephemeral", JSON(false) }, { "path", JSON(*path) } }));
    try {
        (void)harness.on(chat, [](AgentSession& s) { return s.closeSide(); });
        FAIL();
    } catch (const AgentError& error) {
        EXPECT_EQ(error.code, "not_side");
        EXPECT_EQ(error.message, "Only side conversations use this operation");
    }
}

TEST_F(SideConversationTest, FailedKeepLeavesNothingBehindAndTheSideInMemory)
{
    struct Case {
        std::string name;
        std::function<std::function<void()>(const std::filesystem::path& saved)> block;
    };
    const std::vector<Case> cases {
        { "saved name exists",
            [](const std::filesystem::path& saved) -> std::function<void()> {
                std::ofstream(saved) << "someone else's\n";
                return [saved] { std::filesystem::remove(saved); };
            } },
        { "saved name's lock held",
            [](const std::filesystem::path& saved) -> std::function<void()> {
                const int fd = ::open(JournalFormat::lockPath(saved).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
                return [fd] { ::close(fd); };
            } },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "side-" + std::to_string(++n);
        auto side = openSide(parentInformation(), id);
        const std::filesystem::path saved = folder() / ("side_" + id + ".jsonl");
        const std::function<void()> unblock = c.block(saved);
        EXPECT_THROW((void)harness.on(side, [](AgentSession& s) { return s.requestSideKeep(false); }), AgentError);
        EXPECT_TRUE(temporaries(folder()).empty());
        harness.on(side, [](AgentSession& s) {
            EXPECT_TRUE(s.ephemeral());
            EXPECT_FALSE(s.journalPath());
            EXPECT_EQ(s.history().size(), 2u);
            EXPECT_EQ(count(eventTypes(s), "side.kept"), 0);
        });
        unblock();
        const JSON reply = harness.on(side, [](AgentSession& s) { return s.requestSideKeep(false); });
        EXPECT_EQ(JSON::member(reply, "path"), JSON(saved.string()));
    }
}

TEST_F(SideConversationTest, BusySideIsRefusedOrKeptWhenItsRunEnds)
{
    auto side = openSide();
    SessionHarness::ScriptedRun run = harness.startScriptedRun(side);
    try {
        (void)harness.on(side, [](AgentSession& s) { return s.requestSideKeep(false); });
        FAIL();
    } catch (const AgentError& error) {
        EXPECT_EQ(error.code, "session_busy");
        EXPECT_EQ(error.message, "Keep when idle or choose Keep when finished");
    }
    const JSON deferred = JSON::makeObject({ { "accepted", JSON(true) }, { "whenFinished", JSON(true) } });
    EXPECT_EQ(harness.on(side, [](AgentSession& s) { return s.requestSideKeep(true); }), deferred);
    EXPECT_EQ(harness.on(side, [](AgentSession& s) { return s.requestSideKeep(true); }), deferred);
    harness.on(side, [](AgentSession& s) {
        EXPECT_EQ(count(eventTypes(s), "side.keep-requested"), 2);
        EXPECT_TRUE(s.ephemeral());
    });

    harness.finish(run);
    harness.on(side, [&](AgentSession& s) {
        EXPECT_FALSE(s.ephemeral());
        EXPECT_FALSE(s.keepRequested());
        EXPECT_EQ(count(eventTypes(s), "side.kept"), 1);
    });
    EXPECT_TRUE(std::filesystem::exists(folder() / "side_side-1.jsonl"));
}

TEST_F(SideConversationTest, KeepAtRunEndThatFailsIsReportedAndRetriedAtTheNextEnd)
{
    auto side = openSide();
    const std::filesystem::path saved = folder() / "side_side-1.jsonl";
    std::ofstream(saved) << "in the way\n";
    SessionHarness::ScriptedRun run = harness.startScriptedRun(side);
    (void)harness.on(side, [](AgentSession& s) { return s.requestSideKeep(true); });
    harness.finish(run);
    harness.on(side, [](AgentSession& s) {
        EXPECT_TRUE(s.ephemeral());
        EXPECT_TRUE(s.keepRequested());
        EXPECT_EQ(s.errorMessage(), std::string(AgentSession::sideKeepFailedText));
        EXPECT_EQ(count(eventTypes(s), "side.keep-failed"), 1);
    });
    EXPECT_TRUE(temporaries(folder()).empty());

    std::filesystem::remove(saved);
    SessionHarness::ScriptedRun next = harness.startScriptedRun(side);
    harness.finish(next);
    harness.on(side, [](AgentSession& s) {
        EXPECT_FALSE(s.ephemeral());
        EXPECT_EQ(count(eventTypes(s), "side.kept"), 1);
    });
}

TEST_F(SideConversationTest, BusyEphemeralSideIsKeptAtOnceByCloseWithAnActiveState)
{
    auto side = openSide();
    SessionHarness::ScriptedRun run = harness.startScriptedRun(side);
    const JSON reply = harness.on(side, [](AgentSession& s) { return s.closeSide(); });
    EXPECT_EQ(JSON::member(reply, "ephemeral"), JSON(false));
    const std::vector<JSON> records = journalRecords(folder() / "side_side-1.jsonl");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(kindOf(records.back()), "quix-app.native.state.v1");
    EXPECT_EQ(JSON::member(JSON::member(records.back(), "data"), "active"), JSON(true));
    harness.finish(run);
}

TEST_F(SideConversationTest, SideJoinsItsParentsBudgetAndLeavesItsPauseAccountingWhenItCloses)
{
    auto parent = harness.open(harness.parameters("parent-1"));
    auto side = openSide();
    harness.await(AgentSession::joinSideBudget(side, parent));
    EXPECT_EQ(harness.on(side, [](AgentSession& s) { return s.sideBudgetIDs(); }), std::vector<std::string> { "parent-1" });
    EXPECT_EQ(harness.on(parent, [](AgentSession& p) { return p.sideBudgetMembers(); }),
        (std::map<std::string, std::vector<std::string>> { { "side-1", { "parent-1" } } }));

    // The side reported its pause to its root, which holds it as a member.
    const CostPauseGeneration generation
        = harness.on(side, [](AgentSession& s) { return s.costPauseClock()->generation(); });
    EXPECT_TRUE(harness.on(parent, [&](AgentSession& p) { return p.acceptSidePause("side-1", generation, true); }));
    EXPECT_EQ(harness.on(parent, [](AgentSession& p) { return p.costPausedMembers(); }),
        std::vector<std::string> { "side-1" });

    harness.await(side->close());
    harness.on(parent, [](AgentSession& p) {
        EXPECT_TRUE(p.costPausedMembers().empty());
        EXPECT_FALSE(p.costPaused());
    });
}

TEST_F(SideConversationTest, SideOfAnotherParentDoesNotJoin)
{
    auto parent = harness.open(harness.parameters("parent-2"));
    auto side = openSide();
    std::optional<AgentError> refusal;
    harness.await([](std::shared_ptr<AgentSession> side, std::shared_ptr<AgentSession> parent,
                      std::optional<AgentError>* refusal) -> asio::awaitable<void> {
        try {
            co_await AgentSession::joinSideBudget(side, parent);
        } catch (const AgentError& error) {
            *refusal = error;
        }
    }(side, parent, &refusal));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->code, "accounting_damaged");
    EXPECT_EQ(refusal->message, "Attempt accounting is inconsistent; no further family requests may be sent");
    EXPECT_TRUE(harness.on(side, [](AgentSession& s) { return s.sideBudgetIDs(); }).empty());
    EXPECT_TRUE(harness.on(parent, [](AgentSession& p) { return p.sideBudgetMembers(); }).empty());
}

TEST_F(SideConversationTest, KeptSpendIsCarriedBesideItsAttemptsAndReopensToTheSameSpend)
{
    auto side = openSide();
    const auto admission = [](const char* attemptID, const char* state) {
        return JSON::makeObject({
            { "attemptId", JSON(attemptID) },
            { "sourceSessionId", JSON("side-1") },
            { "budgetOwnerSessionId", JSON("side-1") },
            { "purpose", JSON("turn") },
            { "state", JSON(state) },
            { "scope", JSON::makeObject({ { "turnID", JSON("T") } }) },
            { "accountingRevision", JSON(1) },
        });
    };
    const JSON cost = JSON::makeObject({ { "attemptId", JSON("C") }, { "sourceSessionId", JSON("side-1") },
        { "budgetOwnerSessionId", JSON("side-1") }, { "usd", JSON(2.5) }, { "reported", JSON(1) },
        { "unreported", JSON(0) }, { "accountingRevision", JSON(2) } });
    // Spend no attempt explains: a cost of the chat as a whole.
    const JSON whole = JSON::makeObject({ { "usd", JSON(0.75) }, { "reported", JSON(1) }, { "unreported", JSON(0) } });
    const SessionSpend spend = harness.on(side, [&](AgentSession& s) {
        // Listed out of order: the journal writes them in ascending order.
        EXPECT_TRUE(s.appendAccountingRecord(AttemptAccounting::attemptType, admission("C", "dispatched")));
        EXPECT_TRUE(s.appendAccountingRecord(AttemptAccounting::costType, cost));
        EXPECT_TRUE(s.appendAccountingRecord(AttemptAccounting::attemptType, admission("B", "dispatched")));
        EXPECT_TRUE(s.appendAccountingRecord(AttemptAccounting::attemptType, admission("A", "not_dispatched")));
        EXPECT_TRUE(s.appendAccountingRecord(AttemptAccounting::costType, whole));
        return s.spend();
    });
    EXPECT_EQ(spend, (SessionSpend { 3.25, 2, 1 }));

    const JSON reply = harness.on(side, [](AgentSession& s) { return s.closeSide(); });
    const std::filesystem::path saved = JSON::stringValue(JSON::member(reply, "path")).value();
    std::vector<std::string> tail;
    std::vector<JSON> records = journalRecords(saved);
    const auto carried = std::find_if(records.begin(), records.end(),
        [](const JSON& record) { return JSON::member(JSON::member(record, "data"), "source") == JSON("carried"); });
    ASSERT_NE(carried, records.end());
    // The not-dispatched attempt counts nothing, the dispatched one without a
    // cost one unreported request, the reported one its cost: what remains is
    // the cost of the chat as a whole.
    EXPECT_EQ(JSON::member(*carried, "data"),
        JSON::makeObject({ { "usd", JSON(0.75) }, { "reported", JSON(1) }, { "unreported", JSON(0) },
            { "source", JSON("carried") } }));
    for (auto record = carried + 1; record != records.end(); ++record)
        tail.push_back(kindOf(*record) + " " + JSON::stringValue(JSON::member(JSON::member(*record, "data"), "attemptId")).value_or(""));
    EXPECT_EQ(tail,
        (std::vector<std::string> { "quix-app.budget-attempt.v1 A", "quix-app.budget-attempt.v1 B",
            "quix-app.budget-attempt.v1 C", "quix-app.cost.v1 C", "quix-app.native.state.v1 " }));

    harness.await(side->close());
    AgentSession::OpenParameters p = harness.parameters("side-1");
    p.journalPath = saved.string();
    auto reopened = harness.open(std::move(p));
    EXPECT_EQ(harness.on(reopened, [](AgentSession& s) { return s.spend(); }), spend);
}

} // namespace
} // namespace quix
