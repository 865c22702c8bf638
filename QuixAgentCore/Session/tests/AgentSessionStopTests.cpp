#include "Session/AgentSession.h"

#include "Concurrency/WakeSignal.h"
#include "Session/AgentSteeringCoordinator.h"
#include "Accounting/RequestPermit.h"
#include "SessionHarness.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::SessionHarness;

std::size_t eventCount(SessionHarness& h, const std::shared_ptr<AgentSession>& session)
{
    return h.on(session, [](AgentSession& s) { return s.events().size(); });
}

TEST(AgentSessionStop, StoppingAnIdleSessionHoldsTheQueueAndPublishesState)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    h.on(session, [](AgentSession& s) { s.stopRun(false); });
    h.on(session, [](AgentSession& s) {
        EXPECT_EQ(s.state(), SessionState::paused);
        EXPECT_EQ(s.stopCount(), 1);
        EXPECT_TRUE(s.queuePaused());
        ASSERT_EQ(s.events().size(), 1u);
        EXPECT_EQ(JSON::encodedText(s.events()[0]), R"({"payload":{},"seq":1,"type":"state"})");
        EXPECT_EQ(s.costPauseClock()->generation().stops, 1);
        EXPECT_EQ(s.resumeToken(), s.displayEpoch() + ":1");
    });
    // A second stop counts again.
    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    h.on(session, [](AgentSession& s) {
        EXPECT_EQ(s.stopCount(), 2);
        EXPECT_EQ(s.costPauseClock()->generation().stops, 2);
        EXPECT_EQ(s.sequence(), 2);
    });
}

TEST(AgentSessionStop, StoppingARunCancelsItAndItsPermitsAndLetsTheRunEnd)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    auto run = h.startScriptedRun(session);
    auto permit = std::make_shared<RequestPermit>();
    int aborted = 0;
    permit->setCancellation([&aborted] { aborted += 1; });
    h.on(session, [permit](AgentSession& s) { s.addRequestPermit("attempt-1", permit); });

    // The stop itself returns with the run still present and stopping.
    h.on(session, [](AgentSession& s) {
        s.stopRun(true);
        EXPECT_EQ(s.state(), SessionState::stopping);
        EXPECT_TRUE(s.hasRunTask());
    });
    EXPECT_TRUE(permit->isCancelled());
    EXPECT_EQ(aborted, 1);

    // The cancelled run winds down as cancelled, and the session rests paused.
    h.runUntilIdle();
    h.on(session, [](AgentSession& s) {
        EXPECT_FALSE(s.hasRunTask());
        EXPECT_EQ(s.state(), SessionState::paused);
        EXPECT_EQ(s.runStatus(), RunStatus::cancelled);
        EXPECT_TRUE(s.queuePaused());
    });
}

TEST(AgentSessionStop, AnErrorStaysVisibleThroughAStop)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    auto run = h.startScriptedRun(session);
    h.finish(run, AgentSession::RunOutcome { RunStatus::failed, AgentError("provider_error", "The gateway refused the request.") });
    h.on(session, [](AgentSession& s) {
        ASSERT_EQ(s.state(), SessionState::error);
        s.stopRun(false);
        EXPECT_EQ(s.state(), SessionState::error);
        EXPECT_EQ(s.errorCode(), "provider_error");
        EXPECT_EQ(s.errorMessage(), "The gateway refused the request.");
    });
}

TEST(AgentSessionStop, TheFamilyFollowsAStop)
{
    class Steering final : public AgentSteeringCoordinator {
    public:
        asio::awaitable<void> haltForCostPause(std::shared_ptr<AgentSession>, CostPauseGeneration generation, bool flag) override
        {
            halts.push_back({ generation, flag });
            co_return;
        }
        asio::awaitable<void> stopJobsOfOwner(std::shared_ptr<AgentSession>) override { co_return; }
        asio::awaitable<std::shared_ptr<WakeSignal>> wakeSignal(std::string) override { co_return std::make_shared<WakeSignal>(); }
        // Children are not opened or retired in this test.
        asio::awaitable<std::shared_ptr<AgentSession>> openChild(SubagentPlan, SubagentEnvironment) override { co_return nullptr; }
        asio::awaitable<void> recordRetiredTurn(AgentChildTurn, SubagentPlan, std::filesystem::path) override { co_return; }
        asio::awaitable<void> retireChildTurn(std::shared_ptr<AgentSession>, AgentChildTurn) override { co_return; }

        std::vector<std::pair<CostPauseGeneration, bool>> halts;
    };

    SessionHarness h;
    auto session = h.open(h.parameters());
    auto steering = std::make_shared<Steering>();
    std::vector<std::int64_t> familyCancels;
    int managedCancels = 0;
    h.on(session, [&](AgentSession& s) {
        s.setAgentCoordinator(steering);
        s.setFamilyHandlers([&familyCancels](std::int64_t previous) { familyCancels.push_back(previous); },
            [&managedCancels] { managedCancels += 1; });
    });

    // Not paused at the cost limit: the family-cancel handler hears of the
    // stop with the count from before it.
    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    EXPECT_EQ(familyCancels, (std::vector<std::int64_t> { 0 }));
    EXPECT_TRUE(steering->halts.empty());
    EXPECT_EQ(managedCancels, 1);

    // Paused at the cost limit: the coordinator halts the family instead.
    h.on(session, [](AgentSession& s) {
        s.syncCostPauseClock(true);
        s.stopRun(false);
    });
    EXPECT_EQ(familyCancels.size(), 1u);
    ASSERT_EQ(steering->halts.size(), 1u);
    EXPECT_TRUE(steering->halts[0].second);
    EXPECT_TRUE(steering->halts[0].first.paused);
    EXPECT_EQ(steering->halts[0].first.stops, 2);
    EXPECT_EQ(managedCancels, 2);
}

TEST(AgentSessionRun, WithoutARunLoopARunFailsAndSaysSo)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    h.on(session, [](AgentSession& s) { s.startRun(); });
    h.on(session, [](AgentSession& s) {
        EXPECT_FALSE(s.hasRunTask());
        EXPECT_EQ(s.state(), SessionState::error);
        EXPECT_EQ(s.runStatus(), RunStatus::failed);
        EXPECT_EQ(s.errorCode(), "run_unavailable");
        EXPECT_EQ(s.errorMessage(), "This host cannot run agent turns yet");
        EXPECT_TRUE(s.history().empty());
    });
}

TEST(AgentSessionRun, AScriptedRunRunsAsTheRunTaskAndEndsAsItSays)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    auto run = h.startScriptedRun(session);
    EXPECT_EQ(*run.started, 1);
    h.on(session, [](AgentSession& s) {
        EXPECT_TRUE(s.hasRunTask());
        EXPECT_EQ(s.state(), SessionState::running);
        EXPECT_EQ(s.runStatus(), RunStatus::running);
        EXPECT_EQ(s.monitoringPhase(), "starting");
    });
    const std::size_t before = eventCount(h, session);
    h.finish(run);
    h.on(session, [](AgentSession& s) {
        EXPECT_FALSE(s.hasRunTask());
        EXPECT_EQ(s.state(), SessionState::idle);
        EXPECT_EQ(s.runStatus(), RunStatus::idle);
    });
    EXPECT_EQ(eventCount(h, session), before + 1);
}

TEST(AgentSessionFields, AccessorsKeepTheirCountersAndTheClock)
{
    SessionHarness h;
    auto session = h.openWithHistory();
    h.on(session, [](AgentSession& s) {
        const std::uint64_t content = s.contentGeneration();
        s.setHistory({ ChatMessage("user", {}) });
        s.setHistory({});
        EXPECT_EQ(s.contentGeneration(), content + 2);
        s.setCommands({ JSON::makeObject({ { "turnId", JSON("t-1") } }) });
        EXPECT_EQ(s.commandsGeneration(), 1u);
        EXPECT_EQ(s.contentGeneration(), content + 2);
        s.setVisible({});
        s.bumpContentGeneration();
        EXPECT_EQ(s.contentGeneration(), content + 4);

        s.setCostPauseCount(3);
        s.setCostResumeCount(2);
        s.setStopCount(5);
        const CostPauseGeneration generation = s.costPauseClock()->generation();
        EXPECT_EQ(generation.pauses, 3);
        EXPECT_EQ(generation.resumes, 2);
        EXPECT_EQ(generation.stops, 5);
        EXPECT_FALSE(generation.paused);
    });
}

TEST(AgentSessionFields, SettingThePauseFlagAlwaysReachesTheClock)
{
    SessionHarness h;
    auto session = h.openWithHistory();
    h.on(session, [](AgentSession& s) {
        // Another holder of the clock changed it; setting the same value
        // again still writes the session's flag through.
        CostPauseClock::Update update;
        update.paused = true;
        s.costPauseClock()->update(update);
        s.syncCostPauseClock(false);
        EXPECT_FALSE(s.costPauseClock()->generation().paused);
        s.syncCostPauseClock(true);
        EXPECT_TRUE(s.costPaused());
        EXPECT_TRUE(s.costPauseClock()->generation().paused);
    });
}

} // namespace
} // namespace quix
