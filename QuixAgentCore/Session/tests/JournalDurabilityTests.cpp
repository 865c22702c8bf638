// A command that changes a chat is answered only once its journal record is
// durable, and the synchronization that makes it so is shared: the records
// are written on the session's strand, in order, and the journal's sync
// worker synchronizes them off the strand. These tests hold that worker
// inside fsync through the injectable synchronization, so they drive the
// loop by hand (the harness's own runs wait for the workers to settle).

#include "Session/AgentSession.h"

#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/Waiting.h"
#include "QueueFixture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace quix {
namespace {

using test::makeSubmission;
using test::SessionHarness;
using test::ThrowsAgentError;

// The journal's fsync, counted and held on demand; it runs on the sync
// worker's thread.
struct HeldSynchronization {
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        int calls { 0 };
        bool hold { false };
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    void install(AgentSession::OpenParameters& p) const
    {
        p.journalSynchronize = [state = state](int fd) {
            std::unique_lock lock(state->lock);
            state->calls += 1;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return !state->hold; });
            lock.unlock();
            return ::fsync(fd);
        };
    }
    void setHold(bool hold)
    {
        std::lock_guard guard(state->lock);
        state->hold = hold;
        state->changed.notify_all();
    }
    [[nodiscard]] int calls() const
    {
        std::lock_guard guard(state->lock);
        return state->calls;
    }
    void waitForCalls(int count) const
    {
        std::unique_lock lock(state->lock);
        state->changed.wait(lock, [&] { return state->calls >= count; });
    }
};

class JournalDurability : public ::testing::Test {
protected:
    // A chat that was stopped with these follow-ups waiting.
    std::shared_ptr<AgentSession> pausedChat(const std::vector<std::string>& followUps)
    {
        AgentSession::OpenParameters p = h.parameters();
        p.profile = test::overridableProfile();
        faults.install(p);
        synchronization.install(p);
        auto session = h.open(std::move(p));
        run = h.startScriptedRun(session);
        for (const std::string& turnID : followUps)
            h.on(session, [turnID](AgentSession& s) { (void)s.submit(makeSubmission(turnID, "text of " + turnID), false, std::nullopt); });
        h.on(session, [](AgentSession& s) { s.stopRun(true); });
        h.finish(run, { RunStatus::cancelled, std::nullopt });
        return session;
    }

    // Starts `operation` through performDurably; `answered` is set when it
    // answers, `failure` when it throws.
    template<class Operation>
    void startDurably(const std::shared_ptr<AgentSession>& session, Operation operation, std::shared_ptr<int> answered,
        std::shared_ptr<std::exception_ptr> failure = std::make_shared<std::exception_ptr>())
    {
        (void)spawnTask(h.context.get_executor(),
            [](std::shared_ptr<AgentSession> session, Operation operation, std::shared_ptr<int> answered,
                std::shared_ptr<std::exception_ptr> failure) -> asio::awaitable<void> {
                try {
                    co_await session->performDurably(std::move(operation));
                } catch (...) {
                    *failure = std::current_exception();
                }
                *answered += 1;
            }(session, std::move(operation), std::move(answered), std::move(failure)),
            "durable step");
    }

    void TearDown() override
    {
        synchronization.setHold(false);
        run.release->notifyAll();
        h.runUntilIdle();
    }

    SessionHarness h;
    test::JournalFaults faults;
    HeldSynchronization synchronization;
    SessionHarness::ScriptedRun run;
};

TEST_F(JournalDurability, AnOperationIsAnsweredOnlyAfterItsRecordIsDurable)
{
    auto session = pausedChat({ "a" });
    const int before = synchronization.calls();
    synchronization.setHold(true);

    auto answered = std::make_shared<int>(0);
    startDurably(session, [](AgentSession& s) { s.updateQueued("a", "rewritten"); }, answered);
    test::runUntilIdle(h.context);
    synchronization.waitForCalls(before + 1);
    test::runUntilIdle(h.context);
    // The change is made and its record written; the answer waits for the disk.
    EXPECT_EQ(session->queue()[0].text, "rewritten");
    EXPECT_EQ(*answered, 0);
    EXPECT_LT(session->journal()->durableBytes(), session->journal()->bytes());

    synchronization.setHold(false);
    h.runUntilIdle();
    EXPECT_EQ(*answered, 1);
    EXPECT_EQ(session->journal()->durableBytes(), session->journal()->bytes());
}

TEST_F(JournalDurability, ManyQueueUpdatesInFlightShareFewSynchronizations)
{
    auto session = pausedChat({ "a", "b" });
    const int before = synchronization.calls();
    synchronization.setHold(true);

    constexpr int updates = 200;
    auto answered = std::make_shared<int>(0);
    auto failure = std::make_shared<std::exception_ptr>();
    for (int n = 0; n < updates; ++n) {
        startDurably(session,
            [n](AgentSession& s) { s.updateQueued(n % 2 == 0 ? "a" : "b", "text " + std::to_string(n)); }, answered, failure);
    }
    test::runUntilIdle(h.context);
    synchronization.waitForCalls(before + 1);
    test::runUntilIdle(h.context);
    EXPECT_EQ(*answered, 0);

    synchronization.setHold(false);
    h.runUntilIdle();
    EXPECT_EQ(*answered, updates);
    EXPECT_FALSE(*failure);
    // The round held at the first update, then one for every record written
    // while it was held.
    EXPECT_LE(synchronization.calls() - before, 2);
    EXPECT_EQ(session->queue()[0].text, "text 198");
    EXPECT_EQ(session->queue()[1].text, "text 199");
}

TEST_F(JournalDurability, AFailedSynchronizationAnswersUncertainKeepsTheChangeAndRefusesLaterWrites)
{
    auto session = pausedChat({ "a" });
    *faults.failSynchronize = true;
    EXPECT_THAT([&] { h.durably(session, [](AgentSession& s) { s.updateQueued("a", "rewritten"); }); },
        ThrowsAgentError("journal_uncertain",
            "The change may have been saved, but the journal could not be synchronized. Reopen the chat before "
            "continuing; nothing waiting was sent."));
    EXPECT_EQ(session->queue()[0].text, "rewritten");
    EXPECT_TRUE(session->journal()->isPoisoned());
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.updateQueued("a", "again"); }); },
        ThrowsAgentError("session_damaged", "A journal write failed; recover a copy before continuing"));
    EXPECT_EQ(session->queue()[0].text, "rewritten");
}

TEST_F(JournalDurability, ASubmissionThatWouldStartARunStartsNoneWhenItsRecordCannotBeSynchronized)
{
    AgentSession::OpenParameters p = h.parameters();
    p.profile = test::overridableProfile();
    faults.install(p);
    auto session = h.open(std::move(p));
    h.on(session, [driver = run.driver()](AgentSession& s) { s.setRunDriver(driver); });
    *faults.failSynchronize = true;
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { (void)s.submit(makeSubmission("t-1"), false, std::nullopt); }); },
        ThrowsAgentError("journal_uncertain",
            "The change may have been saved, but the journal could not be synchronized. Reopen the chat before "
            "continuing; nothing waiting was sent."));
    EXPECT_EQ(*run.started, 0);
    EXPECT_FALSE(session->hasRunTask());
    ASSERT_EQ(session->queue().size(), 1u);
    EXPECT_EQ(test::receiptStatus(*session, "t-1"), "queued");
}

TEST_F(JournalDurability, AResumeStartsNoRunWhenItsRecordCannotBeSynchronized)
{
    auto session = pausedChat({ "a" });
    const int runs = *run.started;
    *faults.failSynchronize = true;
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.resumeQueue(std::nullopt); }); },
        ThrowsAgentError("journal_uncertain",
            "The change may have been saved, but the journal could not be synchronized. Reopen the chat before "
            "continuing; nothing waiting was sent."));
    EXPECT_EQ(*run.started, runs);
    EXPECT_FALSE(session->hasRunTask());
    // The record that cleared the pause is in the file; memory keeps it.
    EXPECT_FALSE(session->queuePaused());
    EXPECT_EQ(session->queue().size(), 1u);
}

TEST_F(JournalDurability, WithoutAJournalTheWaitEndsAtOnce)
{
    auto session = h.openWithHistory();
    h.durably(session, [](AgentSession& s) { s.configureQueue(JSON::makeObject({ { "followUpMode", JSON("all") } })); });
    EXPECT_EQ(session->followUpMode(), "all");
}

} // namespace
} // namespace quix
