// The chat's side of the accounting: the journal append with its failure
// state, the owner's admission road of an accounted request, the listing of
// unsettled attempts and the reconciliation of captured costs, and the
// replay of what they wrote.

#include "Accounting/AccountingRecords.h"
#include "Accounting/RequestLifecycle.h"
#include "Accounting/RequestPermit.h"
#include "Accounting/RequestScope.h"
#include "Concurrency/Cancelled.h"
#include "Journal/JournalReplayAppliers.h"
#include "QueueFixture.h"
#include "Session/UnkeyedCostReplay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quix::test {
namespace {

const std::string damaged = "Attempt accounting is inconsistent; no further family requests may be sent";
const std::string persistence = "Attempt accounting could not be saved; no further family requests may be sent";

std::shared_ptr<const JournalReplayAppliers> hostAppliers()
{
    JournalReplayAppliers appliers = JournalReplayAppliers::standard();
    addAttemptAccountingReplay(appliers);
    addUnkeyedCostObserver(appliers);
    return std::make_shared<const JournalReplayAppliers>(std::move(appliers));
}

template<class Operation>
AgentError errorOf(Operation operation)
{
    try {
        operation();
    } catch (const AgentError& error) {
        return error;
    }
    ADD_FAILURE() << "no AgentError";
    return AgentError("", "");
}

class SessionAccounting : public ::testing::Test {
protected:
    SessionHarness h;
    JournalFaults faults;

    // Runs a hook to its end on the loop; rethrows what it throws.
    template<class T>
    T run(asio::awaitable<T> work)
    {
        std::optional<T> result;
        std::exception_ptr failure;
        (void)spawnTask(h.context.get_executor(),
            [](asio::awaitable<T> work, std::optional<T>* result, std::exception_ptr* failure) -> asio::awaitable<void> {
                try {
                    result->emplace(co_await std::move(work));
                } catch (...) {
                    *failure = std::current_exception();
                }
            }(std::move(work), &result, &failure),
            "test hook");
        h.runUntilIdle();
        if (failure)
            std::rethrow_exception(failure);
        EXPECT_TRUE(result.has_value());
        return std::move(*result);
    }
    void run(asio::awaitable<void> work)
    {
        run([](asio::awaitable<void> work) -> asio::awaitable<bool> {
            co_await std::move(work);
            co_return true;
        }(std::move(work)));
    }

    std::shared_ptr<AgentSession> openChat()
    {
        AgentSession::OpenParameters p = h.parameters();
        p.journalAppliers = hostAppliers();
        const std::filesystem::path journal = p.directory / "s-1.jsonl";
        if (std::filesystem::exists(journal))
            p.journalPath = journal.string();
        faults.install(p);
        return h.open(std::move(p));
    }

    // A chat that takes part in a family budget: its journal already holds
    // an attempt record of its own.
    std::shared_ptr<AgentSession> familyChat()
    {
        auto first = openChat();
        h.on(first, [](AgentSession& s) {
            RequestScope scope { s.id(), s.id(), "T0", "E0", "turn", 0 };
            s.appendAccountingRecord(AttemptAccounting::attemptType,
                AccountingRecords::attemptRecordData(scope, "seed", s.id(), AccountingRecords::notDispatched, 1));
        });
        h.await(first->close());
        return openChat();
    }

    std::vector<JSON> accountingLines()
    {
        std::vector<JSON> lines;
        std::ifstream file(h.folder.path() / "Sessions" / "s-1.jsonl");
        for (std::string line; std::getline(file, line);) {
            const JSON record = JSON::parse(line);
            const std::string type = JSON::stringValue(JSON::member(record, "customType")).value_or("");
            if (type == AttemptAccounting::attemptType || type == AttemptAccounting::costType
                || type == AttemptAccounting::costUpdateType)
                lines.push_back(record);
        }
        return lines;
    }

    std::int64_t spendEvents(const std::shared_ptr<AgentSession>& session)
    {
        return h.on(session, [](AgentSession& s) {
            std::int64_t count = 0;
            for (const JSON& event : s.events())
                count += JSON::stringValue(JSON::member(event, "type")) == "cost.spend" ? 1 : 0;
            return count;
        });
    }
};

JSON reportedCost(const std::string& attemptID, double usd)
{
    return JSON::makeObject({ { "attemptId", JSON(attemptID) }, { "sourceSessionId", JSON("s-1") },
        { "budgetOwnerSessionId", JSON("s-1") }, { "usd", JSON(usd) }, { "reported", JSON(1) } });
}

TEST_F(SessionAccounting, ARecordThatChangesNothingIsNeitherWrittenNorPublished)
{
    auto session = openChat();
    const std::int64_t before = spendEvents(session);
    EXPECT_TRUE(h.on(session, [](AgentSession& s) { return s.appendAccountingRecord(AttemptAccounting::costType, reportedCost("A", 0.5)); }));
    EXPECT_FALSE(h.on(session, [](AgentSession& s) { return s.appendAccountingRecord(AttemptAccounting::costType, reportedCost("A", 0.5)); }));
    EXPECT_EQ(accountingLines().size(), 1U);
    EXPECT_EQ(spendEvents(session), before + 1);
    const JSON payload = h.on(session, [](AgentSession& s) { return s.costPayload(); });
    EXPECT_EQ(JSON::numberValue(JSON::member(payload, "spentUSD")), 0.5);
}

TEST_F(SessionAccounting, AnEphemeralChatCommitsAndPublishesWithoutAJournal)
{
    auto session = h.openWithHistory();
    EXPECT_TRUE(h.on(session, [](AgentSession& s) { return s.appendAccountingRecord(AttemptAccounting::costType, reportedCost("A", 0.25)); }));
    EXPECT_EQ(spendEvents(session), 1);
    EXPECT_DOUBLE_EQ(h.on(session, [](AgentSession& s) { return s.spend().usd; }), 0.25);
}

TEST_F(SessionAccounting, AFailedWriteKeepsTheAccountingAndRefusesFamilyRequests)
{
    auto session = openChat();
    h.on(session, [](AgentSession& s) { s.appendAccountingRecord(AttemptAccounting::costType, reportedCost("A", 0.5)); });
    *faults.failAppend = true;
    const AgentError error = errorOf([&] {
        h.on(session, [](AgentSession& s) { s.appendAccountingRecord(AttemptAccounting::costType, reportedCost("B", 2)); });
    });
    EXPECT_EQ(error.code, "accounting_persistence");
    EXPECT_EQ(error.message, persistence);
    EXPECT_DOUBLE_EQ(h.on(session, [](AgentSession& s) { return s.spend().usd; }), 0.5);
    EXPECT_TRUE(JSON::isNull(h.on(session, [](AgentSession& s) { return s.accounting().entry("B"); })));
    // Even with the disk back, the chat refuses until it is looked at.
    *faults.failAppend = false;
    EXPECT_EQ(errorOf([&] { h.on(session, [](AgentSession& s) { s.costLimitReachedError(); }); }).code,
        "accounting_persistence");
}

TEST_F(SessionAccounting, ARefusedRecordIsAPersistenceFailureToo)
{
    auto session = openChat();
    h.on(session, [](AgentSession& s) { s.appendAccountingRecord(AttemptAccounting::costType, reportedCost("A", 0.5)); });
    const AgentError error = errorOf([&] {
        h.on(session, [](AgentSession& s) { s.appendAccountingRecord(AttemptAccounting::costType, reportedCost("A", 0.7)); });
    });
    EXPECT_EQ(error.code, "accounting_persistence");
    EXPECT_EQ(accountingLines().size(), 1U);
}

TEST_F(SessionAccounting, ASideHistoryRecordIsWrittenWithoutItsDerivedId)
{
    auto session = openChat();
    const JSON record = JSON::makeObject({ { "source", JSON("side-history") }, { "attemptId", JSON("side-history:X") },
        { "sourceSessionId", JSON("X") }, { "purpose", JSON("legacy") }, { "usd", JSON(1) }, { "reported", JSON(2) },
        { "unreported", JSON(0) } });
    h.on(session, [&](AgentSession& s) { s.appendAccountingRecord(AttemptAccounting::costType, record); });
    const std::vector<JSON> lines = accountingLines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(JSON::isNull(JSON::member(JSON::member(lines[0], "data"), "attemptId")));
    EXPECT_FALSE(JSON::isNull(h.on(session, [](AgentSession& s) { return s.accounting().entry("side-history:X"); })));
}

TEST_F(SessionAccounting, AChatOutsideAFamilyBudgetGetsNoLifecycle)
{
    auto session = openChat();
    EXPECT_EQ(h.on(session, [](AgentSession& s) { return s.makeRequestLifecycle("T", "turn"); }), nullptr);
}

RequestObservation settledObservation(const std::string& attemptID, const std::string& turnID, double usd)
{
    RequestObservation observation = RequestObservation::make("s-1", turnID, attemptID, "turn", "", SessionHarness::defaultProfile());
    observation.phase = "final";
    observation.monitoring = JSON::makeObject({ { "outcome", JSON("completed") },
        { "gateway", JSON::makeObject({ { "cost", JSON::makeObject({ { "status", JSON(usd >= 0 ? "reported" : "unreported") }, { "usd", JSON(usd) } }) } }) } });
    return observation;
}

TEST_F(SessionAccounting, TheOwnerAdmitsDispatchesAndSettlesAnAttempt)
{
    auto session = familyChat();
    ASSERT_TRUE(h.on(session, [](AgentSession& s) { return s.familyBudgetEnabled(); }));
    const auto lifecycle = h.on(session, [](AgentSession& s) { return s.makeRequestLifecycle("T1", "turn"); });
    ASSERT_NE(lifecycle, nullptr);
    EXPECT_EQ(lifecycle->scope.sourceSessionID, "s-1");
    EXPECT_TRUE(requestScopeIsValid(lifecycle->scope));

    auto admit = lifecycle->admitAttempt;
    const std::shared_ptr<RequestPermit> permit = run(admit("A1"));
    ASSERT_NE(permit, nullptr);
    EXPECT_FALSE(permit->isCancelled());
    EXPECT_EQ(h.on(session, [](AgentSession& s) { return s.requestPermitCount(); }), 1U);
    // An attempt id is admitted once.
    EXPECT_EQ(errorOf([&] { (void)run(admit("A1")); }).message, damaged);

    auto dispatch = lifecycle->willDispatch;
    run(dispatch("A1"));
    EXPECT_EQ(JSON::stringValue(JSON::member(
                  JSON::member(h.on(session, [](AgentSession& s) { return s.accounting().entry("A1"); }), "admission"), "state")),
        "dispatched");
    // While the attempt is in flight nothing is listed.
    EXPECT_EQ(JSON::encodedText(h.on(session, [](AgentSession& s) { return s.listUnsettledAttempts(std::nullopt); })),
        R"({"attemptIds":[],"next":null})");

    auto settle = lifecycle->settleAttempt;
    run(settle(AttemptSettlement { lifecycle->scope, settledObservation("A1", "T1", 0.75), true }));
    EXPECT_DOUBLE_EQ(h.on(session, [](AgentSession& s) { return s.spend().usd; }), 0.75);
    EXPECT_EQ(h.on(session, [](AgentSession& s) { return s.requestPermitCount(); }), 0U);
    const JSON contribution = JSON::member(h.on(session, [](AgentSession& s) { return s.accounting().entry("A1"); }), "contribution");
    EXPECT_EQ(JSON::integerValue(JSON::member(contribution, "reported")), 1);
    EXPECT_EQ(JSON::member(contribution, "scope"), requestScopeJSON(lifecycle->scope));

    // Settled again: nothing more is written.
    const std::size_t lines = accountingLines().size();
    EXPECT_EQ(h.on(session, [&](AgentSession& s) {
        return s.settleOwnAttempt(AttemptSettlement { lifecycle->scope, settledObservation("A1", "T1", 0.9), true });
    }), contribution);
    EXPECT_EQ(accountingLines().size(), lines);
    EXPECT_DOUBLE_EQ(h.on(session, [](AgentSession& s) { return s.spend().usd; }), 0.75);
}

TEST_F(SessionAccounting, AStopBetweenLifecycleAndAdmissionCancelsTheAdmission)
{
    auto session = familyChat();
    const auto lifecycle = h.on(session, [](AgentSession& s) { return s.makeRequestLifecycle("T1", "turn"); });
    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    auto admit = lifecycle->admitAttempt;
    EXPECT_THROW((void)run(admit("A1")), Cancelled);
    EXPECT_TRUE(JSON::isNull(h.on(session, [](AgentSession& s) { return s.accounting().entry("A1"); })));
}

TEST_F(SessionAccounting, DispatchOfAReleasedAttemptIsCancelled)
{
    auto session = familyChat();
    const auto lifecycle = h.on(session, [](AgentSession& s) { return s.makeRequestLifecycle("T1", "turn"); });
    auto admit = lifecycle->admitAttempt;
    (void)run(admit("A1"));
    h.on(session, [](AgentSession& s) { s.releaseAttempt("A1"); });
    auto dispatch = lifecycle->willDispatch;
    EXPECT_THROW(run(dispatch("A1")), Cancelled);
}

TEST_F(SessionAccounting, ASettlementOfAnotherTurnIsDamageStoredOnTheOwner)
{
    auto session = familyChat();
    const auto lifecycle = h.on(session, [](AgentSession& s) { return s.makeRequestLifecycle("T1", "turn"); });
    auto admit = lifecycle->admitAttempt;
    (void)run(admit("A1"));
    auto dispatch = lifecycle->willDispatch;
    run(dispatch("A1"));
    auto settle = lifecycle->settleAttempt;
    EXPECT_EQ(errorOf([&] {
        run(settle(AttemptSettlement { lifecycle->scope, settledObservation("A1", "T-other", 0.75), true }));
    }).message, damaged);
    EXPECT_EQ(h.on(session, [](AgentSession& s) { return s.requestPermitCount(); }), 0U);
    EXPECT_EQ(errorOf([&] { h.on(session, [](AgentSession& s) { s.costLimitReachedError(); }); }).code, "accounting_damaged");
}

TEST_F(SessionAccounting, AnAttemptThatNeverWentOutIsRecordedNotDispatched)
{
    auto session = familyChat();
    const auto lifecycle = h.on(session, [](AgentSession& s) { return s.makeRequestLifecycle("T1", "turn"); });
    auto admit = lifecycle->admitAttempt;
    (void)run(admit("A1"));
    auto dispatch = lifecycle->willDispatch;
    run(dispatch("A1"));
    auto settle = lifecycle->settleAttempt;
    run(settle(AttemptSettlement { lifecycle->scope, settledObservation("A1", "T1", 0.75), false }));
    const JSON entry = h.on(session, [](AgentSession& s) { return s.accounting().entry("A1"); });
    EXPECT_EQ(JSON::stringValue(JSON::member(JSON::member(entry, "admission"), "state")), "not_dispatched");
    EXPECT_EQ(h.on(session, [](AgentSession& s) { return s.spend(); }), (SessionSpend { 0, 0, 0 }));
}

// Dispatched attempts without a reported cost, written as the owner would.
void dispatchUnreported(SessionHarness& h, const std::shared_ptr<AgentSession>& session, const std::vector<std::string>& ids)
{
    h.on(session, [&](AgentSession& s) {
        for (const std::string& id : ids) {
            RequestScope scope { s.id(), s.id(), "T-" + id, "E", "turn", 0 };
            s.appendAccountingRecord(AttemptAccounting::attemptType,
                AccountingRecords::attemptRecordData(scope, id, s.id(), AccountingRecords::dispatched, s.accounting().revision() + 1));
        }
    });
}

std::string numbered(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "A%03d", n);
    return text;
}

TEST_F(SessionAccounting, UnsettledAttemptsArePagedInIdOrder)
{
    auto session = openChat();
    std::vector<std::string> ids;
    for (int i = 300; i > 0; --i)
        ids.push_back(numbered(i));
    dispatchUnreported(h, session, ids);

    std::vector<std::size_t> sizes;
    std::optional<std::string> after;
    std::string previous;
    for (;;) {
        const JSON page = h.on(session, [&](AgentSession& s) { return s.listUnsettledAttempts(after); });
        const JSON::Array& attemptIds = JSON::arrayElements(JSON::member(page, "attemptIds"));
        sizes.push_back(attemptIds.size());
        for (const JSON& id : attemptIds) {
            EXPECT_LT(previous, *id.stringIfAny());
            previous = *id.stringIfAny();
        }
        if (JSON::isNull(JSON::member(page, "next")))
            break;
        after = JSON::stringValue(JSON::member(page, "next"));
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t> { 128, 128, 44 }));
}

JSON evidenceFor(const JSON& admission, double usd, const char* status = "reported")
{
    const JSON scope = JSON::member(admission, "scope");
    return JSON::makeObject({
        { "attemptId", JSON::member(admission, "attemptId") },
        { "requestScope", scope },
        { "sessionId", JSON::member(scope, "sourceSessionID") },
        { "turnId", JSON::member(scope, "turnID") },
        { "purpose", JSON::member(scope, "purpose") },
        { "outcome", JSON("completed") },
        { "usage", JSON::makeObject({ { "inputIncludingCache", JSON(120) }, { "output", JSON(30) } }) },
        { "gateway", JSON::makeObject({ { "cost", JSON::makeObject({ { "status", JSON(status) }, { "usd", JSON(usd) } }) } }) },
    });
}

class Reconciliation : public SessionAccounting {
public:
    std::shared_ptr<AgentSession> session;

    void SetUp() override
    {
        session = openChat();
        dispatchUnreported(h, session, { "A1", "A2", "A3" });
    }

    JSON evidence(const std::string& id, double usd, const char* status = "reported")
    {
        return evidenceFor(JSON::member(h.on(session, [&](AgentSession& s) { return s.accounting().entry(id); }), "admission"),
            usd, status);
    }

    JSON reconcile(JSON::Array items)
    {
        return h.on(session, [&](AgentSession& s) { return s.reconcileCapturedCosts(items); });
    }
};

TEST_F(Reconciliation, AppliedEvidenceTurnsAnAttemptReported)
{
    const JSON payload = reconcile({ evidence("A2", 0.4), evidence("A3", 0, "unreported") });
    EXPECT_DOUBLE_EQ(*JSON::numberValue(JSON::member(payload, "spentUSD")), 0.4);
    EXPECT_EQ(JSON::integerValue(JSON::member(payload, "reportedRequests")), 1);
    EXPECT_EQ(JSON::integerValue(JSON::member(payload, "unreportedRequests")), 2);
    EXPECT_EQ(JSON::encodedText(h.on(session, [](AgentSession& s) { return s.listUnsettledAttempts(std::nullopt); })),
        R"({"attemptIds":["A1","A3"],"next":null})");
    const JSON contribution = JSON::member(h.on(session, [](AgentSession& s) { return s.accounting().entry("A2"); }), "contribution");
    EXPECT_EQ(JSON::numberValue(JSON::member(JSON::member(contribution, "usage"), "input")), 120);

    // The same evidence again changes nothing.
    const std::size_t lines = accountingLines().size();
    reconcile({ evidence("A2", 0.4) });
    EXPECT_EQ(accountingLines().size(), lines);
}

TEST_F(Reconciliation, AnEmptyEvidenceAnswersThePayloadAndWritesNothing)
{
    const std::size_t lines = accountingLines().size();
    const JSON payload = reconcile({});
    EXPECT_EQ(JSON::integerValue(JSON::member(payload, "unreportedRequests")), 3);
    EXPECT_EQ(accountingLines().size(), lines);
}

TEST_F(Reconciliation, AnotherCapturedFigureForAReportedCostIsSkipped)
{
    reconcile({ evidence("A1", 0.4) });
    // The capture read another amount after the gateway's report was
    // stored: the stored report stands and the chat is not stopped.
    const JSON payload = reconcile({ evidence("A1", 0.41), evidence("A2", 0.1) });
    EXPECT_DOUBLE_EQ(*JSON::numberValue(JSON::member(payload, "spentUSD")), 0.5);
    h.on(session, [](AgentSession& s) { s.costLimitReachedError(); });
}

struct RefusedCase {
    const char* name;
    std::function<JSON(Reconciliation&)> item;
};

TEST_F(Reconciliation, EvidenceThatDisagreesIsDamage)
{
    const RefusedCase cases[] = {
        { "unknown attempt", [](Reconciliation& r) { auto e = r.evidence("A1", 0.1); JSON::setMember(e, "attemptId", JSON("Z")); return e; } },
        { "another session", [](Reconciliation& r) { auto e = r.evidence("A1", 0.1); JSON::setMember(e, "sessionId", JSON("s-2")); return e; } },
        { "another turn", [](Reconciliation& r) { auto e = r.evidence("A1", 0.1); JSON::setMember(e, "turnId", JSON("T-x")); return e; } },
        { "unknown outcome", [](Reconciliation& r) { auto e = r.evidence("A1", 0.1); JSON::setMember(e, "outcome", JSON("lost")); return e; } },
        { "another scope", [](Reconciliation& r) {
              auto e = r.evidence("A1", 0.1);
              JSON scope = JSON::member(e, "requestScope");
              JSON::setMember(scope, "executionID", JSON("E2"));
              JSON::setMember(e, "requestScope", scope);
              return e; } },
        { "not an object", [](Reconciliation&) { return JSON("A1"); } },
    };
    for (const RefusedCase& c : cases) {
        // Each case on a chat of its own: a refusal is stored for good.
        h.await(session->close());
        session = openChat();
        const AgentError error = errorOf([&] { reconcile({ evidence("A2", 0.2), c.item(*this) }); });
        EXPECT_EQ(error.code, "accounting_damaged") << c.name;
        EXPECT_EQ(error.message, damaged) << c.name;
        // The items before the refused one stay applied, and the chat
        // refuses further family requests.
        EXPECT_EQ(JSON::integerValue(JSON::member(JSON::member(
                      h.on(session, [](AgentSession& s) { return s.accounting().entry("A2"); }), "contribution"), "reported")), 1)
            << c.name;
        EXPECT_EQ(errorOf([&] { h.on(session, [](AgentSession& s) { s.costLimitReachedError(); }); }).code, "accounting_damaged")
            << c.name;
    }
}

TEST_F(Reconciliation, ANotDispatchedAttemptCannotBeReconciled)
{
    h.on(session, [](AgentSession& s) {
        RequestScope scope { s.id(), s.id(), "T-N", "E", "turn", 0 };
        s.appendAccountingRecord(AttemptAccounting::attemptType,
            AccountingRecords::attemptRecordData(scope, "N", s.id(), AccountingRecords::notDispatched, 9));
    });
    const JSON admission = JSON::member(h.on(session, [](AgentSession& s) { return s.accounting().entry("N"); }), "admission");
    EXPECT_EQ(errorOf([&] { reconcile({ evidenceFor(admission, 0.1) }); }).code, "accounting_damaged");
}

TEST_F(Reconciliation, MoreThan128ItemsAreRefusedWhole)
{
    JSON::Array items(129, evidence("A1", 0.1));
    EXPECT_EQ(errorOf([&] { reconcile(items); }).message, damaged);
    // A refusal of the whole command is not stored.
    h.on(session, [](AgentSession& s) { s.costLimitReachedError(); });
    items.pop_back();
    EXPECT_NO_THROW(reconcile(items));
}

TEST_F(Reconciliation, ABusyChatRefusesReconciliation)
{
    h.on(session, [](AgentSession& s) { s.addRequestPermit("P", std::make_shared<RequestPermit>("P")); });
    const AgentError error = errorOf([&] { reconcile({}); });
    EXPECT_EQ(error.code, "session_busy");
    EXPECT_EQ(error.message, "Wait for settlement before reconciling captured costs");
}

TEST_F(Reconciliation, AFreshReplayRebuildsTheSameAccounting)
{
    reconcile({ evidence("A1", 0.4), evidence("A3", 0.05) });
    const JSON coding = h.on(session, [](AgentSession& s) { return s.accounting().coding; });
    const SessionSpend spend = h.on(session, [](AgentSession& s) { return s.spend(); });
    h.await(session->close());
    auto reopened = openChat();
    EXPECT_EQ(h.on(reopened, [](AgentSession& s) { return s.accounting().coding; }), coding);
    EXPECT_EQ(h.on(reopened, [](AgentSession& s) { return s.spend(); }), spend);
    EXPECT_TRUE(h.on(reopened, [](AgentSession& s) { return s.familyBudgetEnabled(); }));
}

TEST_F(SessionAccounting, AClosedChatListsNothing)
{
    auto session = openChat();
    h.await(session->close());
    const AgentError error = errorOf([&] { h.on(session, [](AgentSession& s) { (void)s.listUnsettledAttempts(std::nullopt); }); });
    EXPECT_EQ(error.code, "session_closed");
    EXPECT_EQ(error.message, "Session runtime is unloaded");
}

} // namespace
} // namespace quix::test

namespace quix::test {
namespace {

TEST(SessionObservation, AResetWithNothingPublishedKeepsTheLastObservation)
{
    SessionObservation observation;
    const JSON published = JSON::makeObject({ { "attemptID", JSON("A1") }, { "phase", JSON("final") } });
    observation.publishedObservation = published;
    observation.reset();
    EXPECT_EQ(observation.lastRequestObservation, published);
    EXPECT_TRUE(JSON::isNull(observation.publishedObservation));
    // A second reset (the context edited again) has nothing newer to keep.
    observation.reset();
    EXPECT_EQ(observation.lastRequestObservation, published);
    EXPECT_EQ(observation.observationGeneration, 2U);
    EXPECT_EQ(observation.observationRevision, 2U);
}

} // namespace
} // namespace quix::test

namespace quix::test {
namespace {

RequestObservation observed(const std::string& phase, std::optional<std::int64_t> sequence, const std::string& turnID = "T")
{
    RequestObservation observation = RequestObservation::make("s-1", turnID, "A1", "turn", "fp", SessionHarness::defaultProfile());
    observation.phase = phase;
    observation.eventSequence = sequence;
    observation.receivedAt = 0;
    return observation;
}

TEST(SessionObservation, InterimUpdatesArePublishedAtMostEvery250Milliseconds)
{
    using Update = SessionObservation::Update;
    SessionObservation o;
    const std::uint64_t generation = o.begin(JSON::makeObject({ { "phase", JSON("preparing") }, { "replayRevision", JSON(3) } }), JSON());
    EXPECT_EQ(JSON::member(o.publishedObservation, "generation"), JSON(1));

    EXPECT_EQ(o.accept(observed("interim", 1), generation, "s-1", "T", "turn", 1000), Update::publish);
    EXPECT_TRUE(o.publish("epoch", 1000));
    EXPECT_EQ(JSON::member(o.publishedObservation, "replayRevision"), JSON(3));
    EXPECT_EQ(JSON::member(o.publishedObservation, "phase"), JSON("interim"));
    // 100 ms later: kept, not published.
    EXPECT_EQ(o.accept(observed("interim", 2), generation, "s-1", "T", "turn", 1100), Update::kept);
    EXPECT_EQ(o.requestObservation->eventSequence, 2);
    // A final one right after is published at once.
    EXPECT_EQ(o.accept(observed("final", 3), generation, "s-1", "T", "turn", 1150), Update::publish);
    EXPECT_TRUE(o.publish("epoch", 1150));
    // The same view again changes nothing.
    EXPECT_FALSE(o.publish("epoch", 1200));
    const std::uint64_t revision = o.observationRevision;

    // A finished observation is not replaced by an unfinished one, nor by
    // an older sequence, another turn or an earlier request.
    EXPECT_EQ(o.accept(observed("interim", 4), generation, "s-1", "T", "turn", 2000), Update::dropped);
    EXPECT_EQ(o.accept(observed("final", 1), generation, "s-1", "T", "turn", 2000), Update::dropped);
    EXPECT_EQ(o.accept(observed("final", 5, "T2"), generation, "s-1", "T", "turn", 2000), Update::dropped);
    EXPECT_EQ(o.accept(observed("final", 5), generation - 1, "s-1", "T", "turn", 2000), Update::dropped);
    EXPECT_EQ(o.observationRevision, revision);

    // The next request keeps this one as the last.
    const JSON published = o.publishedObservation;
    o.begin(JSON::makeObject({ { "phase", JSON("preparing") } }), JSON());
    EXPECT_EQ(o.lastRequestObservation, published);
    EXPECT_FALSE(o.requestObservation);
}

TEST_F(SessionAccounting, AResetTheJournalRefusedLeavesTheAccountingWhole)
{
    auto session = openChat();
    h.on(session, [](AgentSession& s) { s.appendAccountingRecord(AttemptAccounting::costType, reportedCost("A", 0.5)); });
    const JSON before = h.on(session, [](AgentSession& s) { return s.accounting().coding; });
    *faults.failAppend = true;
    EXPECT_EQ(errorOf([&] {
        h.on(session, [](AgentSession& s) {
            s.appendAccountingRecord(AttemptAccounting::costType,
                JSON::makeObject({ { "reset", JSON(true) }, { "usd", JSON(3) }, { "source", JSON("fork") } }));
        });
    }).code, "accounting_persistence");
    EXPECT_EQ(h.on(session, [](AgentSession& s) { return s.accounting().coding; }), before);
    EXPECT_DOUBLE_EQ(h.on(session, [](AgentSession& s) { return s.spend().usd; }), 0.5);
}

} // namespace
} // namespace quix::test

namespace quix::test {
namespace {

TEST_F(SessionAccounting, APermitOfAChatStoppedSinceItsLifecycleIsCancelledAtOnce)
{
    auto session = openChat();
    const std::int64_t before = h.on(session, [](AgentSession& s) { return s.stopCount(); });
    auto current = std::make_shared<RequestPermit>("A1");
    h.on(session, [&](AgentSession& s) { s.registerPermit(current, before); });
    EXPECT_FALSE(current->isCancelled());
    // The stop cancels the permits in flight.
    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    EXPECT_TRUE(current->isCancelled());
    auto stale = std::make_shared<RequestPermit>("A2");
    int cancelled = 0;
    stale->setCancellation([&cancelled] { cancelled += 1; });
    h.on(session, [&](AgentSession& s) { s.registerPermit(stale, before); });
    EXPECT_TRUE(stale->isCancelled());
    EXPECT_EQ(cancelled, 1);
    // Registered all the same: the provider client's next check ends it.
    EXPECT_EQ(h.on(session, [](AgentSession& s) { return s.requestPermitCount(); }), 2U);
}

} // namespace
} // namespace quix::test
