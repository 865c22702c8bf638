#include "Session/AgentSession.h"

#include "JournalFixture.h"
#include "QueueFixture.h"
#include "QuixTestSupport/Matchers.h"
#include "Accounting/RequestPermit.h"
#include "Session/SubagentCoordinator.h"
#include "SessionHarness.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::JournalAppender;
using test::SessionHarness;
using test::ThrowsAgentError;

class Coordinator final : public SubagentCoordinator {
public:
    asio::awaitable<void> forgetParent(std::string parentID, std::string displayEpoch) override
    {
        forgotten.emplace_back(std::move(parentID), std::move(displayEpoch));
        co_return;
    }
    std::vector<std::pair<std::string, std::string>> forgotten;
};

TEST(AgentSessionUnload, AQuietRootSessionUnloadsAndReleasesItsWriter)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    auto coordinator = std::make_shared<Coordinator>();
    h.on(session, [coordinator](AgentSession& s) { s.setSubagentCoordinator(coordinator); });

    EXPECT_TRUE(h.await(session->releaseRuntime()));
    h.on(session, [](AgentSession& s) {
        EXPECT_TRUE(s.closed());
        EXPECT_FALSE(s.journalPath());
        EXPECT_FALSE(s.costPauseClock()->isLive());
        EXPECT_FALSE(s.costPauseClock()->isAccepting());
    });
    EXPECT_EQ(coordinator->forgotten, (std::vector<std::pair<std::string, std::string>> { { "s-1", session->displayEpoch() } }));
    // The writer's lock is free again.
    EXPECT_NO_THROW(JournalAppender { test::journalFile(h) });
    // A second unload finds the work done.
    EXPECT_TRUE(h.await(session->releaseRuntime()));
    EXPECT_EQ(coordinator->forgotten.size(), 1u);
}

TEST(AgentSessionUnload, AnUnsettledSessionStaysLoadedAndUsable)
{
    struct Case {
        const char* name;
        std::function<void(SessionHarness&, std::shared_ptr<AgentSession>&)> prepare;
    };
    const Case cases[] = {
        { "a queued follow-up",
            [](SessionHarness& h, std::shared_ptr<AgentSession>& session) {
                h.await(session->close());
                JournalAppender(test::journalFile(h)).state(test::stateData({ { "queue", JSON(JSON::Array { test::submission("t-1") }) } }));
                AgentSession::OpenParameters p = h.parameters();
                p.journalPath = test::journalFile(h).string();
                session = h.open(std::move(p));
            } },
        { "a request in flight",
            [](SessionHarness& h, std::shared_ptr<AgentSession>& session) {
                h.on(session, [](AgentSession& s) { s.addRequestPermit("attempt-1", std::make_shared<RequestPermit>()); });
            } },
        { "a managed child still in its turn",
            [](SessionHarness& h, std::shared_ptr<AgentSession>& session) {
                h.on(session, [](AgentSession& s) { s.setFamilyHandlers({}, [] {}); });
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        auto session = h.open(h.parameters());
        c.prepare(h, session);
        EXPECT_FALSE(h.await(session->releaseRuntime()));
        h.on(session, [](AgentSession& s) {
            EXPECT_FALSE(s.closed());
            EXPECT_TRUE(s.journalPath());
            EXPECT_TRUE(s.costPauseClock()->isAccepting());
            EXPECT_TRUE(s.configure(SessionHarness::defaultProfile(), "other-key"));
        });
    }
}

TEST(AgentSessionUnload, ARunningSessionIsNotSettled)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    auto run = h.startScriptedRun(session);
    EXPECT_FALSE(h.await(session->releaseRuntime()));
    h.finish(run);
    EXPECT_TRUE(h.await(session->releaseRuntime()));
}

TEST(AgentSessionUnload, AManagedChildPausedAtItsCostLimitIsSettled)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    h.on(session, [](AgentSession& s) {
        s.setFamilyHandlers({}, [] {});
        EXPECT_FALSE(s.isIdleForRelease());
        s.syncCostPauseClock(true);
        EXPECT_TRUE(s.isIdleForRelease());
    });
}

TEST(AgentSessionUnload, ASideConversationNeverUnloadsAndClosesInstead)
{
    SessionHarness h;
    auto side = h.openWithHistory({ test::message("u-1", "user", "aside") });
    EXPECT_FALSE(h.await(side->releaseRuntime()));
    EXPECT_FALSE(h.on(side, [](AgentSession& s) { return s.closed(); }));
    h.await(side->close());
    h.on(side, [](AgentSession& s) {
        EXPECT_TRUE(s.closed());
        EXPECT_FALSE(s.costPauseClock()->isLive());
        // It keeps its history and event log until it is released.
        EXPECT_EQ(s.history().size(), 1u);
        EXPECT_EQ(s.events().size(), 1u);
    });
    EXPECT_FALSE(h.await(side->releaseRuntime()));
}

TEST(AgentSessionClose, ClosingDuringARunStopsItAndReturnsOnlyAfterItEnded)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    auto run = h.startScriptedRun(session);
    auto coordinator = std::make_shared<Coordinator>();
    h.on(session, [coordinator](AgentSession& s) { s.setSubagentCoordinator(coordinator); });

    h.await(session->close());
    h.on(session, [](AgentSession& s) {
        EXPECT_FALSE(s.hasRunTask());
        EXPECT_EQ(s.runStatus(), RunStatus::cancelled);
        EXPECT_EQ(s.stopCount(), 1);
        EXPECT_TRUE(s.closed());
        EXPECT_FALSE(s.journalPath());
    });
    EXPECT_EQ(coordinator->forgotten.size(), 1u);
    EXPECT_NO_THROW(JournalAppender { test::journalFile(h) });
    // An unload after a close only reports it.
    EXPECT_TRUE(h.await(session->releaseRuntime()));
}

TEST(AgentSessionUnload, AHeldChatRefusesNewWorkUntilItIsReleased)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    EXPECT_TRUE(h.on(session, [](AgentSession& s) { return s.holdForRelease(); }));
    h.on(session, [](AgentSession& s) {
        EXPECT_THAT([&] { (void)s.submit(test::makeSubmission("t-1", "hello"), false, std::nullopt); },
            ThrowsAgentError("session_closed", "Session runtime is unloaded"));
        EXPECT_FALSE(s.hasRunTask());
        EXPECT_TRUE(s.queue().empty());
    });
    // The release the hold waited for goes ahead.
    EXPECT_TRUE(h.await(session->releaseRuntime()));
    h.on(session, [](AgentSession& s) { EXPECT_FALSE(s.journalPath()); });
    EXPECT_NO_THROW(JournalAppender { test::journalFile(h) });
}

TEST(AgentSessionUnload, ALiftedHoldGivesTheChatBack)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    h.on(session, [](AgentSession& s) {
        ASSERT_TRUE(s.holdForRelease());
        s.liftReleaseHold();
        EXPECT_FALSE(s.closed());
        EXPECT_TRUE(s.costPauseClock()->isAccepting());
        EXPECT_TRUE(s.configure(SessionHarness::defaultProfile(), "other-key"));
    });
}

TEST(AgentSessionUnload, ABusyChatIsNotHeld)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    auto run = h.startScriptedRun(session);
    h.on(session, [](AgentSession& s) {
        EXPECT_FALSE(s.holdForRelease());
        EXPECT_FALSE(s.closed());
    });
    h.finish(run);
    // A chat already closed needs no hold: it refuses new work by itself.
    h.await(session->close());
    EXPECT_TRUE(h.on(session, [](AgentSession& s) { return s.holdForRelease(); }));
}

TEST(AgentSessionUnload, BudgetWorkIsWhatKeepsAnOwnerLoaded)
{
    SessionHarness h;
    auto session = h.open(h.parameters());
    EXPECT_FALSE(h.on(session, [](AgentSession& s) { return s.hasBudgetWork(); }));
    h.on(session, [](AgentSession& s) { s.addRequestPermit("attempt-1", std::make_shared<RequestPermit>()); });
    EXPECT_TRUE(h.on(session, [](AgentSession& s) { return s.hasBudgetWork(); }));
    h.on(session, [](AgentSession& s) {
        s.removeRequestPermit("attempt-1");
        s.syncCostPauseClock(true);
        EXPECT_TRUE(s.hasBudgetWork());
    });
}

} // namespace
} // namespace quix
