#include "Session/AgentSession.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Clock.h"
#include "Concurrency/Task.h"
#include "JournalFixture.h"
#include "QueueFixture.h"
#include "SessionHarness.h"
#include "QuixTestSupport/Matchers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::SessionHarness;
using test::ThrowsAgentError;

JSON finished(const char* outcome, JSON cost)
{
    return JSON::makeObject({ { "outcome", JSON(outcome) }, { "gateway", JSON::makeObject({ { "cost", std::move(cost) } }) } });
}

JSON reported(double usd)
{
    return JSON::makeObject({ { "status", JSON("reported") }, { "usd", JSON(usd) } });
}

// The data of every "quix-app.cost.v1" record in the chat's journal.
std::vector<JSON> costRecords(SessionHarness& h)
{
    std::vector<JSON> found;
    std::ifstream in(test::journalFile(h));
    for (std::string line; std::getline(in, line);) {
        const JSON record = JSON::parse(line);
        if (JSON::member(record, "customType") == JSON("quix-app.cost.v1"))
            found.push_back(JSON::member(record, "data"));
    }
    return found;
}

class CostPause : public ::testing::Test {
protected:
    std::shared_ptr<AgentSession> open()
    {
        AgentSession::OpenParameters p = h.parameters();
        faults.install(p);
        return h.open(std::move(p));
    }

    SessionHarness h;
    test::JournalFaults faults;
};

TEST_F(CostPause, AFinishedRequestCountsItsReportedCostOrOneUnreportedRequest)
{
    struct Case {
        const char* name;
        JSON metadata;
        double usd;
        std::int64_t reported;
        std::int64_t unreported;
        const char* record;
    };
    const Case cases[] = {
        { "reported", finished("completed", reported(0.25)), 0.25, 1, 0,
            R"({"attemptId":"a","outcome":"completed","purpose":"turn","reported":1,"usd":0.25})" },
        { "reported zero", finished("failed", reported(0)), 0, 1, 0,
            R"({"attemptId":"a","outcome":"failed","purpose":"turn","reported":1,"usd":0})" },
        { "a negative amount", finished("completed", reported(-1)), 0, 0, 1,
            R"({"attemptId":"a","outcome":"completed","purpose":"turn","status":"reported","unreported":1,"usd":0})" },
        { "no status", finished("completed", JSON::makeObject({ { "usd", JSON(1.0) } })), 0, 0, 1,
            R"({"attemptId":"a","outcome":"completed","purpose":"turn","status":"unreported","unreported":1,"usd":0})" },
        { "a status of its own", finished("cancelled", JSON::makeObject({ { "status", JSON("missing") } })), 0, 0, 1,
            R"({"attemptId":"a","outcome":"cancelled","purpose":"turn","status":"missing","unreported":1,"usd":0})" },
        { "no gateway at all", JSON::makeObject({ { "outcome", JSON("completed") } }), 0, 0, 1,
            R"({"attemptId":"a","outcome":"completed","purpose":"turn","status":"unreported","unreported":1,"usd":0})" },
        { "still running", finished("running", reported(1)), 0, 0, 0, nullptr },
        { "no outcome", JSON::makeObject({ { "gateway", JSON::Object {} } }), 0, 0, 0, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness fresh;
        auto session = fresh.open(fresh.parameters());
        fresh.on(session, [&c](AgentSession& s) {
            s.recordRequestCost("a", "turn", c.metadata);
            EXPECT_EQ(s.spend().usd, c.usd);
            EXPECT_EQ(s.spend().reported, c.reported);
            EXPECT_EQ(s.spend().unreported, c.unreported);
        });
        const std::vector<JSON> records = costRecords(fresh);
        if (!c.record) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(JSON::encodedText(records[0]), c.record);
    }
}

TEST_F(CostPause, AnAttemptCountsOnceUntil512OthersCame)
{
    auto session = open();
    h.on(session, [](AgentSession& s) {
        s.recordRequestCost("first", "turn", finished("completed", reported(1)));
        s.recordRequestCost("first", "turn", finished("completed", reported(1)));
        EXPECT_EQ(s.spend().reported, 1);
        for (int n = 0; n < 511; ++n)
            s.recordRequestCost("other-" + std::to_string(n), "turn", finished("completed", reported(0)));
        s.recordRequestCost("first", "turn", finished("completed", reported(1)));
        EXPECT_EQ(s.spend().usd, 1);
        s.recordRequestCost("one-more", "turn", finished("completed", reported(0)));
        s.recordRequestCost("first", "turn", finished("completed", reported(1)));
        EXPECT_EQ(s.spend().usd, 2);
    });
}

TEST_F(CostPause, AFailedCostAppendKeepsTheSpendAndRefusesFurtherRequests)
{
    auto session = open();
    *faults.failAppend = true;
    h.on(session, [](AgentSession& s) {
        s.recordRequestCost("a", "turn", finished("completed", reported(0.5)));
        EXPECT_EQ(s.spend().usd, 0.5);
        ASSERT_TRUE(s.accountingFailure());
        EXPECT_EQ(s.accountingFailure()->code, "accounting_persistence");
    });
    *faults.failAppend = false;
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.costLimitReachedError(); }); },
        ThrowsAgentError("accounting_persistence", "Attempt accounting could not be saved; no further family requests may be sent"));
}

TEST_F(CostPause, PauseTextsNameTheAmountsOrTheSharedLimit)
{
    auto session = open();
    h.on(session, [](AgentSession& s) {
        EXPECT_EQ(s.costPauseText(),
            "Paused at the shared cost limit. Raise the main chat\u2019s limit above the spend, then choose Resume.");
        s.applyCostLimit(2.5);
        s.recordRequestCost("a", "turn", finished("completed", reported(0.004)));
        EXPECT_EQ(s.costPauseText(), "Paused at the cost limit: $0.004 spent of $2.50. Raise the limit above the spend, then choose Resume.");
    });
    const AgentError pause = AgentSession::costLimitPausedError();
    EXPECT_EQ(pause.code, "cost_limit");
    EXPECT_EQ(pause.message, "Paused at the cost limit; Resume goes on from here.");
    EXPECT_FALSE(pause.discardIncompleteReply);
}

TEST_F(CostPause, ARunningChatPausesOnceAndASecondStopChangesNothing)
{
    auto session = open();
    auto run = h.startScriptedRun(session);
    h.on(session, [](AgentSession& s) {
        s.applyCostLimit(1.0);
        s.recordRequestCost("a", "turn", finished("completed", reported(1.0)));
        EXPECT_TRUE(s.costPaused());
        EXPECT_TRUE(s.queuePaused());
        EXPECT_EQ(s.costPauseCount(), 1);
        EXPECT_EQ(s.errorCode(), "cost_limit");
        EXPECT_TRUE(s.budgetStopIssued());
        ASSERT_TRUE(s.familyStopReason());
        EXPECT_EQ(s.familyStopReason()->message, "This chat reached its $1.00 cost limit ($1.00 spent). Raise the limit to continue.");
        s.pauseAtCostLimit(AgentSession::costLimitPausedError());
        EXPECT_EQ(s.costPauseCount(), 1);
        EXPECT_EQ(s.familyStopReason()->message, "This chat reached its $1.00 cost limit ($1.00 spent). Raise the limit to continue.");
        EXPECT_THAT([&] { s.checkNotCostPaused(); }, ThrowsAgentError("cost_limit", "Paused at the cost limit; Resume goes on from here."));
    });
    h.finish(run, { RunStatus::cancelled, std::nullopt });
    EXPECT_EQ(session->state(), SessionState::paused);
}

TEST_F(CostPause, APauseWhileAResumeIsPendingMakesItStaleWithoutCountingAPause)
{
    auto session = open();
    auto run = h.startScriptedRun(session);
    h.on(session, [](AgentSession& s) {
        s.applyCostLimit(1.0);
        s.recordRequestCost("a", "turn", finished("completed", reported(1.0)));
        s.applyCostLimit(3.0);
        (void)s.beginCostResume();
        ASSERT_TRUE(s.costResumePending());
        const CostPauseGeneration accepted = s.costPauseClock()->generation();
        EXPECT_EQ(s.costResumeCount(), 1);

        s.applyCostLimit(2.0);
        s.recordRequestCost("b", "turn", finished("completed", reported(1.5)));
        EXPECT_EQ(s.costResumeCount(), 2);
        EXPECT_EQ(s.costPauseCount(), 1);
        EXPECT_TRUE(s.costPaused());
        EXPECT_FALSE(accepted.isCurrent());
        EXPECT_THROW(s.applyCostResume(accepted, true), Cancelled);
    });
    h.finish(run, { RunStatus::cancelled, std::nullopt });
}

TEST_F(CostPause, ResumeStateSteps)
{
    auto session = open();
    h.on(session, [this](AgentSession& s) {
        // Not paused: lifting changes nothing.
        EXPECT_TRUE(s.liftCostPause().empty());
        EXPECT_EQ(s.costResumeCount(), 0);

        s.enterCostPause();
        EXPECT_TRUE(s.costPauseClock()->isPaused());
        (void)s.beginCostResume();
        const CostPauseGeneration first = s.costPauseClock()->generation();
        (void)s.beginCostResume();
        const CostPauseGeneration second = s.costPauseClock()->generation();
        EXPECT_FALSE(first.isCurrent());
        EXPECT_THROW(s.applyCostResume(first, true), Cancelled);

        // A failed state write leaves the resume pending at the same generation.
        *faults.failStateRecords = true;
        EXPECT_THAT([&] { s.applyCostResume(second, true); }, ThrowsAgentError("write_refused", "The disk refused the record"));
        *faults.failStateRecords = false;
        EXPECT_TRUE(s.costPaused());
        EXPECT_TRUE(s.costResumePending());
        EXPECT_TRUE(s.costPauseClock()->isPaused());

        s.finishCostResume(second, true);
        EXPECT_FALSE(s.costPaused());
        EXPECT_FALSE(s.costResumePending());
        EXPECT_FALSE(s.costPauseClock()->isPaused());

        // Paused again while a resume is pending: the resume is dropped.
        s.enterCostPause();
        (void)s.beginCostResume();
        s.enterCostPause();
        EXPECT_FALSE(s.costResumePending());
        EXPECT_TRUE(s.costPaused());
        const std::int64_t resumes = s.costResumeCount();
        (void)s.liftCostPause();
        EXPECT_FALSE(s.costPaused());
        EXPECT_EQ(s.costResumeCount(), resumes + 1);
    });
}

TEST_F(CostPause, AFailedResumeWritePutsThePauseBackAndDropsTheReceipt)
{
    auto session = open();
    auto run = h.startScriptedRun(session);
    h.on(session, [](AgentSession& s) {
        s.applyCostLimit(1.0);
        s.recordRequestCost("a", "turn", finished("completed", reported(1.0)));
    });
    h.finish(run, { RunStatus::cancelled, std::nullopt });
    ASSERT_TRUE(session->costPaused());
    h.on(session, [](AgentSession& s) { s.applyCostLimit(5.0); });
    const std::int64_t generationBefore = h.on(session, [](AgentSession& s) { return s.commandsGeneration(); });
    *faults.failStateRecords = true;
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { (void)s.continuePausedWork("r-1", JSON::Object {}, s.stopCount()); }); },
        ThrowsAgentError("write_refused", "The disk refused the record"));
    *faults.failStateRecords = false;
    h.on(session, [&](AgentSession& s) {
        EXPECT_TRUE(s.costPaused());
        EXPECT_FALSE(s.costResumePending());
        EXPECT_EQ(s.costResumeCount(), 0);
        EXPECT_EQ(s.errorCode(), "cost_limit");
        EXPECT_GT(s.commandsGeneration(), generationBefore);
        for (const JSON& receipt : s.commands())
            EXPECT_NE(JSON::member(receipt, "commandId"), JSON("r-1"));
    });
    // The same command goes through as new once the disk takes it.
    const JSON result = h.on(session, [](AgentSession& s) { return s.continuePausedWork("r-1", JSON::Object {}, s.stopCount()); });
    EXPECT_EQ(JSON::encodedText(result), R"({"accepted":true,"continued":false,"pausedMembers":[],"resumedFamily":true})");
    EXPECT_FALSE(session->costPaused());
}

TEST_F(CostPause, AFailureIsTheCostLimitsStopByItsCodeOrWhileTheChatIsPaused)
{
    auto session = open();
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool paused;
        bool stop;
    };
    const Case cases[] = {
        { "the limit's own error", std::make_exception_ptr(AgentError("cost_limit", "x")), false, true },
        { "a tool unavailable, not paused", std::make_exception_ptr(AgentError("tool_unavailable", "x")), false, false },
        { "a tool unavailable while paused", std::make_exception_ptr(AgentError("tool_unavailable", "x")), true, true },
        { "a child closed while paused", std::make_exception_ptr(AgentError("subagent_closed", "x")), true, true },
        { "another failure while paused", std::make_exception_ptr(AgentError("provider_http", "x")), true, false },
        { "not an AgentError", std::make_exception_ptr(std::runtime_error("x")), true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.on(session, [&c](AgentSession& s) {
            if (c.paused)
                s.enterCostPause();
            else
                (void)s.liftCostPause();
            EXPECT_EQ(s.isCostLimitStop(c.error), c.stop);
        });
    }
}

// A run loop that only lends its clock.
class ClockOnlyLoop final : public SessionRunLoop {
public:
    explicit ClockOnlyLoop(std::shared_ptr<Clock> clock)
        : clock_(std::move(clock))
    {
    }
    asio::awaitable<void> run(std::shared_ptr<AgentSession>) override { co_return; }
    asio::awaitable<void> endRun(std::shared_ptr<AgentSession>, std::exception_ptr) override { co_return; }
    [[nodiscard]] std::shared_ptr<Clock> clock() const override { return clock_; }

private:
    std::shared_ptr<Clock> clock_;
};

TEST_F(CostPause, AResumeWaitsForAParentsPendingResumeAndReadsItAgainAfterAMinute)
{
    auto parent = open();
    auto clock = std::make_shared<VirtualClock>();
    h.on(parent, [&clock](AgentSession& s) { s.setRunLoop(std::make_shared<ClockOnlyLoop>(clock)); });

    // Not paused: nothing to wait for. Paused: the pause error.
    h.await(AgentSession::awaitParentResume(parent));
    h.on(parent, [](AgentSession& s) { s.enterCostPause(); });
    auto refusal = std::make_shared<std::string>();
    (void)spawnTask(h.context.get_executor(),
        [](std::shared_ptr<AgentSession> parent, std::shared_ptr<std::string> refusal) -> asio::awaitable<void> {
            try {
                co_await AgentSession::awaitParentResume(std::move(parent));
            } catch (const AgentError& error) {
                *refusal = error.code + ": " + error.message;
            }
        }(parent, refusal),
        "wait for a paused parent");
    h.runUntilIdle();
    EXPECT_EQ(*refusal, "cost_limit: Paused at the cost limit; Resume goes on from here.");

    // A pending resume is waited for; its completion wakes the waiter.
    h.on(parent, [](AgentSession& s) { (void)s.beginCostResume(); });
    auto done = std::make_shared<bool>(false);
    const auto wait = [](std::shared_ptr<AgentSession> parent, std::shared_ptr<bool> done) -> asio::awaitable<void> {
        co_await AgentSession::awaitParentResume(std::move(parent));
        *done = true;
    };
    (void)spawnTask(h.context.get_executor(), wait(parent, done), "wait for the parent");
    h.runUntilIdle();
    EXPECT_FALSE(*done);
    h.on(parent, [](AgentSession& s) { s.finishCostResume(s.costPauseClock()->generation(), false); });
    h.runUntilIdle();
    EXPECT_TRUE(*done);

    // A change that reaches the waiter without a signal is read after a minute.
    h.on(parent, [](AgentSession& s) {
        s.enterCostPause();
        (void)s.beginCostResume();
    });
    *done = false;
    (void)spawnTask(h.context.get_executor(), wait(parent, done), "wait for the parent");
    h.runUntilIdle();
    h.on(parent, [](AgentSession& s) { s.applyCostResume(s.costPauseClock()->generation(), false); });
    h.runUntilIdle();
    EXPECT_FALSE(*done);
    clock->advance(std::chrono::seconds(59));
    h.runUntilIdle();
    EXPECT_FALSE(*done);
    clock->advance(std::chrono::seconds(1));
    h.runUntilIdle();
    EXPECT_TRUE(*done);
}

TEST_F(CostPause, ThePayloadShowsTheLimitAndAnnouncesEachChangeOnce)
{
    auto session = open();
    auto run = h.startScriptedRun(session);
    h.on(session, [](AgentSession& s) {
        EXPECT_EQ(JSON::encodedText(s.costPayload()),
            R"({"accountingRevision":0,"familyUsage":{"reportedFields":{},"unknownRequests":0},"limitUSD":null,)"
            R"("reached":false,"reportedRequests":0,"spentUSD":0,"unreportedRequests":0})");
        s.applyCostLimit(2.0);
        s.applyCostLimit(2.0);
        s.applyCostLimit(std::nullopt);
        std::vector<JSON> limits;
        for (const JSON& event : s.events()) {
            if (JSON::member(event, "type") == JSON("cost.limit"))
                limits.push_back(JSON::member(JSON::member(event, "payload"), "limitUSD"));
        }
        EXPECT_EQ(limits, (std::vector<JSON> { JSON(2.0), JSON() }));
    });
    h.finish(run, { RunStatus::idle, std::nullopt });
}

// A root chat with one side chat registered, the way the side-budget chain
// joins them: the side chat spends against the root, and the root stops it
// through its actor.
struct SideFamily {
    std::shared_ptr<AgentSession> root;
    std::shared_ptr<AgentSession> side;
};

SideFamily openSideFamily(SessionHarness& h)
{
    SideFamily family;
    family.root = h.open(h.parameters("root"));
    AgentSession::OpenParameters p = h.parameters("side");
    p.history = std::vector<ChatMessage> {};
    p.parentInfo = JSON::makeObject({ { "parentSessionId", JSON("root") } });
    family.side = h.open(std::move(p));
    const std::weak_ptr<AgentSession> weakSide = family.side;
    AgentSession::SideBudgetStop stop = [weakSide](AgentError reason, SidePausePublication publication) -> asio::awaitable<void> {
        if (std::shared_ptr<AgentSession> side = weakSide.lock())
            co_await side->perform([&](AgentSession& s) { (void)s.takeRootStop(reason, publication); });
    };
    h.on(family.side, [&family](AgentSession& s) { s.setSideBudgetParents({ family.root }); });
    h.on(family.root, [&](AgentSession& s) {
        s.registerSideBudgetMember("side", { "root" }, std::move(stop), family.side->costPauseClock());
    });
    return family;
}

TEST(SideCostPause, ASideChatThatPausesPausesItsIdleRootUntilItResumes)
{
    SessionHarness h;
    const SideFamily family = openSideFamily(h);
    auto run = h.startScriptedRun(family.side);
    h.on(family.side, [](AgentSession& s) { s.pauseAtCostLimit(AgentSession::costLimitPausedError()); });
    h.runUntilIdle();

    // The root took the report: paused with one more pause, the side chat its
    // member; the side chat's report is confirmed and gone.
    h.on(family.root, [](AgentSession& s) {
        EXPECT_TRUE(s.costPaused());
        EXPECT_EQ(s.costPauseCount(), 1);
        EXPECT_EQ(s.costPausedMembers(), std::vector<std::string> { "side" });
        EXPECT_EQ(s.state(), SessionState::paused);
        EXPECT_EQ(s.errorMessage(), "Paused at the shared cost limit. Raise the main chat\u2019s limit above the spend, then choose Resume.");
        EXPECT_EQ(JSON::member(s.costPayload(), "pausedMembers"), JSON::makeArray({ JSON("side") }));
    });
    h.on(family.side, [](AgentSession& s) {
        EXPECT_TRUE(s.costPaused());
        EXPECT_FALSE(s.costPendingMembership());
        EXPECT_THAT([&] { s.checkNotCostPaused(); }, ThrowsAgentError("cost_limit", "Paused at the cost limit; Resume goes on from here."));
    });

    // The same report again changes nothing.
    const SidePausePublication again = h.on(family.side, [](AgentSession& s) { return *s.sidePausePublication(); });
    EXPECT_TRUE(h.on(family.root, [&again](AgentSession& s) { return s.recordSidePause("side", again, true); }));
    EXPECT_EQ(family.root->costPauseCount(), 1);
    EXPECT_EQ(family.root->costPausedMembers(), std::vector<std::string> { "side" });

    // The root also asked the side chat to pause; the chain reports that the
    // side chat took the stop.
    EXPECT_EQ(family.root->costPendingSidePauses(), std::vector<std::string> { "side" });
    h.on(family.root, [](AgentSession& s) { s.removePendingSidePause("side"); });
    EXPECT_TRUE(family.root->costPaused());

    // The side chat's own resume releases the root, which holds nothing else.
    h.finish(run, { RunStatus::cancelled, std::nullopt });
    h.on(family.side, [](AgentSession& s) { EXPECT_TRUE(s.releaseCostPauseLocked()); });
    h.runUntilIdle();
    h.on(family.root, [](AgentSession& s) {
        EXPECT_FALSE(s.costPaused());
        EXPECT_TRUE(s.costPausedMembers().empty());
        EXPECT_EQ(s.state(), SessionState::idle);
        EXPECT_FALSE(s.errorCode());
    });
    EXPECT_FALSE(family.side->costPendingMembership());
}

TEST(SideCostPause, AReportAboutTheRootItselfOrUnderAnotherRootIsRefused)
{
    SessionHarness h;
    const SideFamily family = openSideFamily(h);
    const SidePausePublication publication = h.on(family.side, [](AgentSession& s) { return *s.sidePausePublication(); });
    EXPECT_FALSE(h.on(family.root, [&](AgentSession& s) { return s.acceptSidePause("root", publication.side, false); }));
    // A report taken under another chat's clock as its root is not this root's.
    const SidePausePublication foreign { publication.side, publication.side };
    EXPECT_FALSE(h.on(family.root, [&](AgentSession& s) { return s.recordSidePause("side", foreign, false); }));
    EXPECT_FALSE(family.root->costPaused());
}

} // namespace
} // namespace quix
