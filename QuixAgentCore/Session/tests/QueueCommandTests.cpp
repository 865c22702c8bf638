#include "Session/AgentSession.h"

#include "QuixTestSupport/Matchers.h"
#include "QueueFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace quix {
namespace {

using test::makeSubmission;
using test::SessionHarness;
using test::ThrowsAgentError;
using test::turnIDs;

class QueueCommands : public ::testing::Test {
protected:
    std::shared_ptr<AgentSession> openChat(std::string sessionID = "s-1")
    {
        AgentSession::OpenParameters p = h.parameters(std::move(sessionID));
        p.profile = test::overridableProfile();
        faults.install(p);
        return h.open(std::move(p));
    }

    // A chat with a live run and the given follow-ups and steering messages.
    std::shared_ptr<AgentSession> runningChat(const std::vector<std::string>& followUps, const std::vector<std::string>& steering = {},
        std::string sessionID = "s-1")
    {
        auto session = openChat(std::move(sessionID));
        run = h.startScriptedRun(session);
        queueInto(session, followUps, steering);
        return session;
    }

    // A chat that was stopped with the given follow-ups waiting.
    std::shared_ptr<AgentSession> pausedChat(const std::vector<std::string>& followUps, const std::vector<std::string>& steering = {},
        std::string sessionID = "s-1")
    {
        auto session = runningChat(followUps, steering, std::move(sessionID));
        h.on(session, [](AgentSession& s) { s.stopRun(true); });
        h.finish(run, { RunStatus::cancelled, std::nullopt });
        return session;
    }

    void queueInto(const std::shared_ptr<AgentSession>& session, const std::vector<std::string>& followUps,
        const std::vector<std::string>& steering)
    {
        for (const std::string& turnID : followUps)
            h.on(session, [turnID](AgentSession& s) { (void)s.submit(makeSubmission(turnID, "text of " + turnID), false, std::nullopt); });
        for (const std::string& turnID : steering)
            h.on(session, [turnID](AgentSession& s) { (void)s.submit(makeSubmission(turnID, "text of " + turnID), true, std::nullopt); });
    }

    // The chat opened again from its journal, without injected faults.
    std::shared_ptr<AgentSession> reopen(const std::string& sessionID)
    {
        AgentSession::OpenParameters p = h.parameters(sessionID);
        p.profile = test::overridableProfile();
        p.journalPath = (h.folder.path() / "Sessions" / (sessionID + ".jsonl")).string();
        return h.open(std::move(p));
    }

    void TearDown() override
    {
        run.release->notifyAll();
        h.runUntilIdle();
    }

    SessionHarness h;
    test::JournalFaults faults;
    SessionHarness::ScriptedRun run;
};

// --- Read -----------------------------------------------------------------------

TEST_F(QueueCommands, ReadTellsTheLaneAndTheWholeText)
{
    auto session = runningChat({ "f" }, { "s" });
    EXPECT_EQ(JSON::encodedText(h.on(session, [](AgentSession& s) { return s.readQueued("s"); })),
        R"({"commandId":"cmd-s","kind":"steering","text":"text of s","textBytes":9,"turnId":"s"})");
    EXPECT_EQ(JSON::member(h.on(session, [](AgentSession& s) { return s.readQueued("f"); }), "kind"), JSON("follow-up"));
    EXPECT_THAT([&] { (void)h.on(session, [](AgentSession& s) { return s.readQueued("gone"); }); },
        ThrowsAgentError("queue_missing", "Queued message is no longer pending"));
}

// --- Remove ---------------------------------------------------------------------

TEST_F(QueueCommands, RemovingTheLastMessageOfAPausedChatLeavesItIdle)
{
    auto session = pausedChat({ "a" });
    ASSERT_EQ(session->state(), SessionState::paused);
    const std::int64_t before = session->sequence();
    h.on(session, [](AgentSession& s) { s.removeQueued("a"); });
    EXPECT_TRUE(session->queue().empty());
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_FALSE(session->queuePaused());
    EXPECT_EQ(test::receiptStatus(*session, "a"), "removed");
    EXPECT_EQ(test::eventTypesAfter(*session, before), std::vector<std::string> { "queue.changed" });
}

TEST_F(QueueCommands, RemovingDuringARunOnlyRemoves)
{
    auto session = runningChat({ "a", "b" }, { "c" });
    h.on(session, [](AgentSession& s) { s.removeQueued("c"); });
    h.on(session, [](AgentSession& s) { s.removeQueued("a"); });
    EXPECT_EQ(turnIDs(session->queue()), std::vector<std::string> { "b" });
    EXPECT_TRUE(session->steering().empty());
    EXPECT_EQ(session->state(), SessionState::running);
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.removeQueued("a"); }); },
        ThrowsAgentError("queue_missing", "Queued message is no longer pending"));
}

TEST_F(QueueCommands, FailedRemovalChangesNothing)
{
    auto session = pausedChat({ "a" });
    const JSON::Array receipts = session->commands();
    *faults.failAppend = true;
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.removeQueued("a"); }); },
        ThrowsAgentError("write_refused", "The disk refused the record"));
    EXPECT_EQ(turnIDs(session->queue()), std::vector<std::string> { "a" });
    EXPECT_EQ(session->commands(), receipts);
    EXPECT_EQ(test::receiptStatus(*session, "a"), "queued");
    EXPECT_EQ(session->state(), SessionState::paused);
    EXPECT_TRUE(session->queuePaused());
}

TEST_F(QueueCommands, RemovingTheHeldMessageResolvesItsEdit)
{
    auto session = runningChat({ "a", "b" });
    h.on(session, [](AgentSession& s) { (void)s.beginQueueEdit("b", "edit-1", std::nullopt); });
    h.on(session, [](AgentSession& s) { s.removeQueued("b"); });
    EXPECT_EQ(turnIDs(session->queue()), std::vector<std::string> { "a" });
    EXPECT_FALSE(session->queueEdit());
    ASSERT_NE(session->findQueueEditOutcome("edit-1"), nullptr);
    EXPECT_EQ(session->findQueueEditOutcome("edit-1")->outcome, "removed");
}

// --- Reorder --------------------------------------------------------------------

TEST_F(QueueCommands, ReorderNeedsEveryFollowUpExactlyOnce)
{
    auto session = runningChat({ "a", "b", "c" }, { "s" });
    struct Case {
        const char* name;
        std::vector<std::string> order;
    };
    const Case refused[] = {
        { "one repeated, one left out", { "a", "a", "c" } },
        { "one missing", { "a", "b" } },
        { "a steering message", { "a", "b", "s" } },
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { h.on(session, [&](AgentSession& s) { s.reorderQueue(c.order); }); },
            ThrowsAgentError("queue_order", "The new order must list every pending follow-up exactly once"));
    }
    const std::int64_t before = session->sequence();
    h.on(session, [](AgentSession& s) { s.reorderQueue({ "c", "a", "b" }); });
    EXPECT_EQ(turnIDs(session->queue()), (std::vector<std::string> { "c", "a", "b" }));
    EXPECT_EQ(test::eventTypesAfter(*session, before), std::vector<std::string> { "queue.changed" });

    *faults.failAppend = true;
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.reorderQueue({ "a", "b", "c" }); }); },
        ThrowsAgentError("write_refused", "The disk refused the record"));
    EXPECT_EQ(turnIDs(session->queue()), (std::vector<std::string> { "c", "a", "b" }));
}

TEST_F(QueueCommands, ReorderOfAnEmptyQueueSucceeds)
{
    auto session = openChat();
    const std::int64_t before = session->sequence();
    h.on(session, [](AgentSession& s) { s.reorderQueue({}); });
    EXPECT_EQ(test::eventTypesAfter(*session, before), std::vector<std::string> { "queue.changed" });
}

TEST_F(QueueCommands, ReorderChecksTheOrderBeforeTheOpenEdit)
{
    auto session = runningChat({ "a", "b" });
    h.on(session, [](AgentSession& s) { (void)s.beginQueueEdit("a", "edit-1", std::nullopt); });
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.reorderQueue({ "a" }); }); },
        ThrowsAgentError("queue_order", "The new order must list every pending follow-up exactly once"));
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.reorderQueue({ "b", "a" }); }); },
        ThrowsAgentError("queue_edit_active", "Finish or cancel the queued edit first"));
}

// --- Update -----------------------------------------------------------------------

TEST_F(QueueCommands, UpdateRewritesTheTextInPlace)
{
    auto session = runningChat({ "a", "b" }, { "s" });
    std::int64_t before = session->sequence();
    h.on(session, [](AgentSession& s) { s.updateQueued("a", "new text"); });
    EXPECT_EQ(session->queue()[0].text, "new text");
    EXPECT_FALSE(session->queue()[0].textRevision);
    EXPECT_EQ(test::eventTypesAfter(*session, before), std::vector<std::string> { "queue.changed" });

    before = session->sequence();
    h.on(session, [](AgentSession& s) { s.updateQueued("s", "steer now"); });
    EXPECT_EQ(session->steering()[0].text, "steer now");
    EXPECT_EQ(test::eventTypesAfter(*session, before), std::vector<std::string> { "steering.queued" });
}

TEST_F(QueueCommands, UpdateRefusals)
{
    auto session = runningChat({ "text" });
    struct Case {
        const char* name;
        const char* turnID;
        std::string text;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        { "an empty text-only message", "text", "", "empty_message", "Enter a message or select a skill" },
        { "text over the limit", "text", std::string(Submission::textLimit + 1, 'a'), "queue_limit", "Message or queue limit exceeded" },
        { "not queued", "nowhere", "x", "queue_missing", "Queued message is no longer pending" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { h.on(session, [&](AgentSession& s) { s.updateQueued(c.turnID, c.text); }); }, ThrowsAgentError(c.code, c.message));
    }
    EXPECT_EQ(session->queue()[0].text, "text of text");

    *faults.failAppend = true;
    EXPECT_THROW(h.on(session, [](AgentSession& s) { s.updateQueued("text", "lost"); }), AgentError);
    EXPECT_EQ(session->queue()[0].text, "text of text");
    *faults.failAppend = false;

    h.on(session, [](AgentSession& s) { (void)s.beginQueueEdit("text", "edit-1", std::nullopt); });
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.updateQueued("nowhere", "x"); }); },
        ThrowsAgentError("queue_edit_active", "Finish or cancel the queued edit first"));
}

TEST_F(QueueCommands, UpdateToAnEmptyTextKeepsAMessageWithAnImage)
{
    AgentSession::OpenParameters p = h.parameters();
    p.profile = test::overridableProfile(true);
    auto session = h.open(std::move(p));
    run = h.startScriptedRun(session);
    const Submission withImage = test::imageSubmission(h.folder.path(), "image", "look");
    h.on(session, [&](AgentSession& s) { (void)s.submit(withImage, false, std::nullopt); });
    h.on(session, [](AgentSession& s) { s.updateQueued("image", ""); });
    EXPECT_EQ(session->queue()[0].text, "");
    EXPECT_EQ(session->queue()[0].attachments.size(), 1u);
}

// --- Steer ------------------------------------------------------------------------

TEST_F(QueueCommands, SteerMovesAFollowUpToTheEndOfTheSteeringLane)
{
    auto session = runningChat({ "a", "b" }, { "s" });
    const std::int64_t before = session->sequence();
    h.on(session, [](AgentSession& s) { s.steerQueued("a"); });
    EXPECT_EQ(turnIDs(session->queue()), std::vector<std::string> { "b" });
    EXPECT_EQ(turnIDs(session->steering()), (std::vector<std::string> { "s", "a" }));
    EXPECT_EQ(test::eventTypesAfter(*session, before), std::vector<std::string> { "steering.queued" });
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.steerQueued("a"); }); },
        ThrowsAgentError("queue_missing", "Queued message is no longer pending"));
}

TEST_F(QueueCommands, SteerNeedsARunAndNoOpenEdit)
{
    auto session = pausedChat({ "a" });
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.steerQueued("a"); }); },
        ThrowsAgentError("not_running", "Steering requires an active run; the message stays queued"));
    EXPECT_EQ(turnIDs(session->queue()), std::vector<std::string> { "a" });

    auto running = runningChat({ "b", "c" }, {}, "s-2");
    h.on(running, [](AgentSession& s) { (void)s.beginQueueEdit("c", "edit-1", std::nullopt); });
    EXPECT_THAT([&] { h.on(running, [](AgentSession& s) { s.steerQueued("b"); }); },
        ThrowsAgentError("queue_edit_active", "Finish or cancel the queued edit first"));
}

// --- Resume -----------------------------------------------------------------------

TEST_F(QueueCommands, ResumeWithTheTokenOfAnEarlierStopIsRefused)
{
    auto session = pausedChat({ "a" });
    const std::string token = session->resumeToken();
    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    EXPECT_THAT([&] { h.on(session, [&](AgentSession& s) { s.resumeQueue(JSON(token)); }); },
        ThrowsAgentError("resume_superseded", "This Resume was prepared before the chat was stopped. Choose Resume again to go on."));
    EXPECT_THAT([&] { h.on(session, [&](AgentSession& s) { s.resumeQueue(JSON(7)); }); },
        ThrowsAgentError("resume_superseded", "This Resume was prepared before the chat was stopped. Choose Resume again to go on."));
    EXPECT_TRUE(session->queuePaused());
}

TEST_F(QueueCommands, ResumeStartsARunForWaitingMessages)
{
    auto session = pausedChat({ "a" });
    SessionHarness::ScriptedRun next;
    h.on(session, [driver = next.driver()](AgentSession& s) { s.setRunDriver(driver); });
    h.on(session, [token = session->resumeToken()](AgentSession& s) { s.resumeQueue(JSON(token)); });
    EXPECT_FALSE(session->queuePaused());
    EXPECT_EQ(*next.started, 1);
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.resumeQueue(std::nullopt); }); },
        ThrowsAgentError("session_busy", "Run already active"));
    h.finish(next);
}

TEST_F(QueueCommands, ResumeWithoutMessagesSettlesTheChat)
{
    auto session = openChat();
    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    const std::int64_t before = session->sequence();
    h.on(session, [](AgentSession& s) { s.resumeQueue(JSON()); });
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_FALSE(session->queuePaused());
    EXPECT_EQ(test::eventTypesAfter(*session, before), std::vector<std::string> { "state" });
}

TEST_F(QueueCommands, ResumeClearsACostLimitErrorOnceTheLimitWasRaised)
{
    auto session = openChat();
    run = h.startScriptedRun(session);
    h.on(session, [](AgentSession& s) { s.setCostLimitUSD(0.0); });
    h.finish(run, { RunStatus::failed, AgentError("cost_limit", "This chat reached its $0.00 cost limit ($0.00 spent). Raise the limit to continue.") });
    ASSERT_EQ(session->state(), SessionState::error);

    h.on(session, [](AgentSession& s) { s.resumeQueue(std::nullopt); });
    EXPECT_EQ(session->state(), SessionState::error);
    EXPECT_EQ(session->errorCode(), "cost_limit");

    h.on(session, [](AgentSession& s) { s.setCostLimitUSD(5.0); });
    h.on(session, [](AgentSession& s) { s.resumeQueue(std::nullopt); });
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_EQ(session->runStatus(), RunStatus::idle);
    EXPECT_FALSE(session->errorCode());
    EXPECT_FALSE(session->errorMessage());
}

TEST_F(QueueCommands, ResumeRefusals)
{
    auto session = pausedChat({ "a" });
    h.on(session, [](AgentSession& s) { (void)s.beginQueueEdit("a", "edit-1", std::nullopt); });
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.resumeQueue(std::nullopt); }); },
        ThrowsAgentError("queue_edit_active", "Finish or cancel the queued edit first"));
    h.on(session, [](AgentSession& s) { (void)s.cancelQueueEdit("edit-1"); });

    *faults.failAppend = true;
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.resumeQueue(std::nullopt); }); },
        ThrowsAgentError("write_refused", "The disk refused the record"));
    EXPECT_TRUE(session->queuePaused());
    EXPECT_FALSE(session->hasRunTask());
    *faults.failAppend = false;

    h.await(session->close());
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.resumeQueue(std::nullopt); }); },
        ThrowsAgentError("session_closed", "Session runtime is unloaded"));
}

// --- Configure --------------------------------------------------------------------

TEST_F(QueueCommands, ConfigureSetsTheGivenModesOnly)
{
    auto session = openChat();
    const std::int64_t before = session->sequence();
    h.on(session, [](AgentSession& s) { s.configureQueue(JSON::makeObject({ { "followUpMode", JSON("all") } })); });
    EXPECT_EQ(session->followUpMode(), "all");
    EXPECT_EQ(session->steeringMode(), "one-at-a-time");
    EXPECT_EQ(test::eventTypesAfter(*session, before), std::vector<std::string> { "queue.changed" });

    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.configureQueue(JSON::makeObject({ { "steeringMode", JSON("every") } })); }); },
        ThrowsAgentError("queue_mode", "Queue modes are one-at-a-time or all"));
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) {
        s.configureQueue(JSON::makeObject({ { "steeringMode", JSON("all") }, { "followUpMode", JSON("some") } }));
    }); },
        ThrowsAgentError("queue_mode", "Queue modes are one-at-a-time or all"));
    EXPECT_EQ(session->steeringMode(), "one-at-a-time");

    *faults.failAppend = true;
    EXPECT_THROW(h.on(session, [](AgentSession& s) { s.configureQueue(JSON::makeObject({ { "steeringMode", JSON("all") } })); }), AgentError);
    EXPECT_EQ(session->steeringMode(), "one-at-a-time");
}

// --- Through the journal ------------------------------------------------------------

TEST_F(QueueCommands, TheQueueReopensAsItWasLeft)
{
    auto session = runningChat({ "a", "b", "c" }, { "s" });
    Submission rich = makeSubmission("rich", "with everything");
    rich.skills = { test::makeSkill("s1", "Review", "carefully") };
    rich.model = "model-b";
    rich.contextWindow = 100000;
    rich.subagentModels = std::vector<SubagentModelGrant> { SubagentModelGrant { "mini", "low", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt } };
    h.on(session, [&](AgentSession& s) {
        (void)s.submit(rich, false, std::nullopt);
        s.removeQueued("b");
        s.reorderQueue({ "rich", "c", "a" });
        s.configureQueue(JSON::makeObject({ { "followUpMode", JSON("all") } }));
        (void)s.beginQueueEdit("c", "e-1", std::nullopt);
    });
    (void)h.await(session->saveQueueEdit("e-1", "edited c", std::nullopt));
    h.on(session, [](AgentSession& s) {
        (void)s.cancelQueueEdit("ghost");
        (void)s.beginQueueEdit("a", "e-2", std::nullopt);
    });
    const std::vector<Submission> queue = session->queue();
    const std::vector<Submission> steering = session->steering();
    const JSON::Array receipts = session->commands();
    const QueueEditLedger edits = session->queueEdits();
    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    h.finish(run, { RunStatus::cancelled, std::nullopt });
    h.await(session->close());

    AgentSession::OpenParameters p = h.parameters();
    p.profile = test::overridableProfile();
    p.journalPath = (h.folder.path() / "Sessions" / "s-1.jsonl").string();
    auto reopened = h.open(std::move(p));
    EXPECT_EQ(reopened->queue(), queue);
    EXPECT_EQ(reopened->steering(), steering);
    EXPECT_EQ(reopened->commands(), receipts);
    EXPECT_EQ(reopened->queueEdits(), edits);
    EXPECT_EQ(reopened->followUpMode(), "all");
    EXPECT_EQ(reopened->steeringMode(), "one-at-a-time");
    EXPECT_TRUE(reopened->queuePaused());
    EXPECT_EQ(reopened->state(), SessionState::paused);
    EXPECT_EQ(JSON::member(h.on(reopened, [](AgentSession& s) { return s.queueEditStatus("e-2"); }), "state"), JSON("active"));
    EXPECT_EQ(JSON::member(h.await(reopened->saveQueueEdit("e-1", "edited c", std::nullopt)), "repeated"), JSON(true));
}

// --- A state record that reached the file but was not synchronized ---------------

TEST_F(QueueCommands, ARecordWrittenButNotSynchronizedKeepsTheChangeTheReopenedChatApplies)
{
    // Each command runs on a paused chat with `waiting` queued; `agrees`
    // checks the chat in memory after the failure and the chat reopened from
    // its journal alike.
    struct Case {
        const char* name;
        std::vector<std::string> waiting;
        std::function<void(AgentSession&)> command;
        std::function<void(const AgentSession&)> agrees;
    };
    const Case cases[] = {
        { "remove", { "a", "b" }, [](AgentSession& s) { s.removeQueued("a"); },
            [](const AgentSession& s) {
                EXPECT_EQ(turnIDs(s.queue()), std::vector<std::string> { "b" });
                EXPECT_EQ(test::receiptStatus(s, "a"), "removed");
            } },
        { "resume", {}, [](AgentSession& s) { s.resumeQueue(std::nullopt); },
            [](const AgentSession& s) {
                EXPECT_FALSE(s.queuePaused());
                EXPECT_EQ(s.state(), SessionState::idle);
                EXPECT_FALSE(s.hasRunTask());
            } },
        { "configure", {},
            [](AgentSession& s) {
                s.configureQueue(JSON::makeObject({ { "steeringMode", JSON("all") }, { "followUpMode", JSON("all") } }));
            },
            [](const AgentSession& s) {
                EXPECT_EQ(s.steeringMode(), "all");
                EXPECT_EQ(s.followUpMode(), "all");
            } },
        { "reorder", { "a", "b" }, [](AgentSession& s) { s.reorderQueue({ "b", "a" }); },
            [](const AgentSession& s) { EXPECT_EQ(turnIDs(s.queue()), (std::vector<std::string> { "b", "a" })); } },
        { "update", { "a" }, [](AgentSession& s) { s.updateQueued("a", "rewritten"); },
            [](const AgentSession& s) {
                ASSERT_EQ(s.queue().size(), 1u);
                EXPECT_EQ(s.queue()[0].text, "rewritten");
            } },
        { "submit", {}, [](AgentSession& s) { (void)s.submit(makeSubmission("n", "new text"), false, std::nullopt); },
            [](const AgentSession& s) {
                EXPECT_EQ(turnIDs(s.queue()), std::vector<std::string> { "n" });
                EXPECT_EQ(test::receiptStatus(s, "n"), "queued");
                EXPECT_FALSE(s.hasRunTask());
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sessionID = std::string("chat-") + c.name;
        auto session = pausedChat(c.waiting, {}, sessionID);
        const int runs = *run.started;
        *faults.failSynchronize = true;
        EXPECT_THAT([&] { h.durably(session, c.command); },
            ThrowsAgentError("journal_uncertain",
                "The change may have been saved, but the journal could not be synchronized. Reopen the chat before "
                "continuing; nothing waiting was sent."));
        *faults.failSynchronize = false;
        EXPECT_EQ(*run.started, runs);
        c.agrees(*session);
        h.await(session->close());
        c.agrees(*reopen(sessionID));
    }
}

TEST_F(QueueCommands, ARecordThatWasNotWrittenPutsTheChangeBack)
{
    auto session = pausedChat({});
    *faults.failAppend = true;
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.configureQueue(JSON::makeObject({ { "followUpMode", JSON("all") } })); }); },
        ThrowsAgentError("write_refused", "The disk refused the record"));
    EXPECT_THAT([&] { h.on(session, [](AgentSession& s) { s.resumeQueue(std::nullopt); }); },
        ThrowsAgentError("write_refused", "The disk refused the record"));
    *faults.failAppend = false;
    EXPECT_EQ(session->followUpMode(), "one-at-a-time");
    EXPECT_TRUE(session->queuePaused());
    EXPECT_EQ(session->state(), SessionState::paused);
}

} // namespace
} // namespace quix
