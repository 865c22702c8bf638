// A Resume of a chat ("run.continue"): what a failed state write leaves, and
// that the Resume's receipt answers a repeat only while it is the chat's.

#include "Session/AgentSession.h"

#include "QuixTestSupport/Matchers.h"
#include "QueueFixture.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::makeSubmission;
using test::SessionHarness;
using test::ThrowsAgentError;

class ResumingAChat : public ::testing::Test {
protected:
    // A chat with journal faults whose context ends with the user's message
    // and whose run was stopped: a Resume sends the context again.
    std::shared_ptr<AgentSession> stoppedChat()
    {
        AgentSession::OpenParameters p = h.parameters();
        p.tools = std::make_shared<test::ScriptedTools>();
        faults.install(p);
        auto session = h.open(std::move(p));
        ChatMessage user("user", { textContentPart("the question") });
        user.id = "u-1";
        h.on(session, [&](AgentSession& s) { (void)s.recordMessage(user, JSON::Object {}); });
        auto stopped = h.startScriptedRun(session);
        h.on(session, [](AgentSession& s) { s.stopRun(true); });
        h.finish(stopped, { RunStatus::cancelled, std::nullopt });
        h.on(session, [driver = resumed.driver()](AgentSession& s) { s.setRunDriver(driver); });
        return session;
    }

    JSON resume(const std::shared_ptr<AgentSession>& session, const std::string& commandID)
    {
        return h.on(session, [&](AgentSession& s) { return s.continuePausedWork(commandID, JSON::Object {}, s.stopCount()); });
    }

    void TearDown() override
    {
        resumed.release->notifyAll();
        h.runUntilIdle();
    }

    SessionHarness h;
    test::JournalFaults faults;
    SessionHarness::ScriptedRun resumed;
};

TEST_F(ResumingAChat, AFailedStateWriteLeavesNoReceiptAndTheSameResumeCanBeSentAgain)
{
    auto session = stoppedChat();
    const std::uint64_t generation = session->commandsGeneration();
    const JSON::Array receipts = session->commands();
    *faults.failStateRecords = true;
    EXPECT_THAT([&] { (void)resume(session, "resume-1"); }, ThrowsAgentError("write_refused", "The disk refused the record"));
    EXPECT_EQ(session->commands(), receipts);
    EXPECT_GT(session->commandsGeneration(), generation);
    EXPECT_FALSE(session->hasRunTask());
    EXPECT_FALSE(session->activeSubmission());
    EXPECT_FALSE(session->isRetrying());
    EXPECT_TRUE(session->queuePaused());
    EXPECT_EQ(session->state(), SessionState::paused);
    EXPECT_EQ(*resumed.started, 0);

    *faults.failStateRecords = false;
    EXPECT_EQ(JSON::encodedText(resume(session, "resume-1")), R"({"accepted":true,"continued":true})");
    EXPECT_EQ(*resumed.started, 1);
    EXPECT_EQ(session->activeSubmission()->turnID, "continue:resume-1");
}

TEST_F(ResumingAChat, AnUnsynchronizedRecordKeepsTheResumeButStartsNothing)
{
    auto session = stoppedChat();
    *faults.failSynchronize = true;
    EXPECT_THAT([&] { (void)resume(session, "resume-1"); }, ThrowsAgentError("journal_uncertain",
        "The change may have been saved, but the journal could not be synchronized. Reopen the chat before continuing; "
        "nothing waiting was sent."));
    EXPECT_FALSE(session->hasRunTask());
    EXPECT_EQ(*resumed.started, 0);
    // The record may be in the file: the receipt stays, as a reopened chat
    // would have it.
    ASSERT_FALSE(session->commands().empty());
    EXPECT_EQ(*JSON::member(session->commands().back(), "turnId").stringIfAny(), "continue:resume-1");
}

TEST_F(ResumingAChat, AQueueResumeWhoseRecordIsUnsynchronizedKeepsItsReceipt)
{
    AgentSession::OpenParameters p = h.parameters();
    p.tools = std::make_shared<test::ScriptedTools>();
    faults.install(p);
    auto session = h.open(std::move(p));
    // A message whose run was stopped before it took the message: it waits
    // in the paused queue, and the context has nothing to send.
    SessionHarness::ScriptedRun first;
    h.on(session, [driver = first.driver()](AgentSession& s) {
        s.setRunDriver(driver);
        (void)s.submit(makeSubmission("u-1"), false, std::nullopt);
        s.stopRun(true);
    });
    h.finish(first, { RunStatus::cancelled, std::nullopt });
    h.on(session, [driver = resumed.driver()](AgentSession& s) { s.setRunDriver(driver); });
    ASSERT_TRUE(session->queuePaused());
    ASSERT_EQ(session->queue().size(), 1u);

    *faults.failSynchronize = true;
    EXPECT_THAT([&] { (void)resume(session, "resume-1"); }, ThrowsAgentError("journal_uncertain",
        "The change may have been saved, but the journal could not be synchronized. Reopen the chat before continuing; "
        "nothing waiting was sent."));
    EXPECT_EQ(*resumed.started, 0);
    ASSERT_FALSE(session->commands().empty());
    EXPECT_EQ(*JSON::member(session->commands().back(), "turnId").stringIfAny(), "continue:resume-1");
}

TEST_F(ResumingAChat, AResumeSentAgainIsAnsweredFromItsReceiptWithoutASecondRun)
{
    auto session = stoppedChat();
    (void)resume(session, "resume-1");
    h.finish(resumed);
    EXPECT_EQ(JSON::encodedText(resume(session, "resume-1")),
        R"({"accepted":true,"continued":true,"duplicate":true,"state":"queued"})");
    EXPECT_EQ(*resumed.started, 1);

    // A stop since the Resume was prepared supersedes it.
    const std::int64_t mark = session->stopCount();
    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    EXPECT_THAT([&] { (void)h.on(session, [mark](AgentSession& s) { return s.continuePausedWork("resume-2", JSON::Object {}, mark); }); },
        ThrowsAgentError("resume_superseded", "This Resume was prepared before the chat was stopped. Choose Resume again to go on."));
}

} // namespace
} // namespace quix
