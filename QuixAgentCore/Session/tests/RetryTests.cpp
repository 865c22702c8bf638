#include "Session/AgentSession.h"

#include "QuixTestSupport/Matchers.h"
#include "QueueFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quix {
namespace {

using test::makeSubmission;
using test::SessionHarness;
using test::ThrowsAgentError;

ChatMessage messageWithID(std::string id, std::string role)
{
    ChatMessage message(std::move(role), { textContentPart("text of " + id) });
    message.id = std::move(id);
    return message;
}

class RetryingAFailedRequest : public ::testing::Test {
protected:
    // A chat whose history ends with `history`, left in error by a failed
    // run (or paused by a stop), with a run driver ready for the retry.
    std::shared_ptr<AgentSession> failedChat(std::vector<ChatMessage> history, bool stopped = false,
        AgentError error = AgentError("provider_error", "The gateway failed."))
    {
        AgentSession::OpenParameters p = h.parameters();
        p.profile = test::overridableProfile();
        p.history = std::move(history);
        auto session = h.open(std::move(p));
        auto failing = h.startScriptedRun(session);
        if (stopped)
            h.on(session, [](AgentSession& s) { s.stopRun(true); });
        h.finish(failing, stopped ? AgentSession::RunOutcome { RunStatus::cancelled, std::nullopt }
                                  : AgentSession::RunOutcome { RunStatus::failed, error });
        h.on(session, [driver = retried.driver()](AgentSession& s) { s.setRunDriver(driver); });
        return session;
    }

    void retry(const std::shared_ptr<AgentSession>& session, JSON params = JSON::Object {})
    {
        h.on(session, [params = std::move(params)](AgentSession& s) { s.retryFailedRequest(params); });
    }

    void TearDown() override
    {
        retried.release->notifyAll();
        h.runUntilIdle();
    }

    SessionHarness h;
    SessionHarness::ScriptedRun retried;
};

TEST_F(RetryingAFailedRequest, ResendsTheUsersTurnWithoutANewMessage)
{
    auto session = failedChat({ messageWithID("u-1", "user") });
    ASSERT_EQ(session->state(), SessionState::error);
    const std::size_t historySize = session->history().size();
    retry(session);
    EXPECT_EQ(*retried.started, 1);
    EXPECT_TRUE(session->isRetrying());
    EXPECT_EQ(session->currentTurnID(), "u-1");
    ASSERT_TRUE(session->activeSubmission());
    EXPECT_EQ(session->activeSubmission()->turnID, "u-1");
    EXPECT_EQ(session->activeSubmission()->text, "");
    EXPECT_EQ(session->activeSubmission()->commandID.size(), 36u);
    EXPECT_FALSE(session->errorCode());
    EXPECT_EQ(session->history().size(), historySize);
}

TEST_F(RetryingAFailedRequest, NothingToRetry)
{
    const char* message = "There is no failed request to retry; send a new message instead";
    {
        SCOPED_TRACE("the last request produced its reply");
        auto session = failedChat({ messageWithID("u-1", "user"), messageWithID("a-1", "assistant") });
        EXPECT_THAT([&] { retry(session); }, ThrowsAgentError("nothing_to_retry", message));
    }
    {
        SCOPED_TRACE("an idle chat");
        auto session = h.openWithHistory({ messageWithID("u-1", "user") }, "s-2");
        EXPECT_THAT([&] { retry(session); }, ThrowsAgentError("nothing_to_retry", message));
    }
    {
        SCOPED_TRACE("no message to resend");
        ChatMessage shownOnly = messageWithID("n-1", "user");
        shownOnly.replayEligible = false;
        auto session = h.openWithHistory({ shownOnly }, "s-3");
        h.on(session, [](AgentSession& s) { s.stopRun(true); });
        EXPECT_THAT([&] { retry(session); }, ThrowsAgentError("nothing_to_retry", message));
    }
}

TEST_F(RetryingAFailedRequest, APausedChatWithAFailedRequestRetries)
{
    auto session = failedChat({ messageWithID("u-1", "user") }, true);
    ASSERT_EQ(session->state(), SessionState::paused);
    retry(session);
    EXPECT_EQ(*retried.started, 1);
    EXPECT_FALSE(session->queuePaused());
}

TEST_F(RetryingAFailedRequest, UsesTheModelSettingsChosenNow)
{
    auto session = failedChat({ messageWithID("u-1", "user") });
    Submission failed = makeSubmission("u-1", "the question");
    failed.model = "old-model";
    failed.maxOutputTokens = 100;
    h.on(session, [&](AgentSession& s) { s.setRetrySubmission(failed); });
    retry(session, JSON::makeObject({ { "model", JSON("model-b") }, { "contextWindow", JSON(128000) }, { "maxOutputTokens", JSON(1.5) } }));
    const Submission& resent = *session->activeSubmission();
    EXPECT_EQ(resent.text, "the question");
    EXPECT_EQ(resent.commandID, "cmd-u-1");
    EXPECT_EQ(resent.model, "model-b");
    EXPECT_EQ(resent.contextWindow, 128000);
    EXPECT_FALSE(resent.maxOutputTokens);
}

TEST_F(RetryingAFailedRequest, RetryWithoutSettingsDropsTheFailedOnes)
{
    auto session = failedChat({ messageWithID("u-1", "user") });
    Submission failed = makeSubmission("u-1", "the question");
    failed.model = "old-model";
    h.on(session, [&](AgentSession& s) { s.setRetrySubmission(failed); });
    retry(session);
    EXPECT_FALSE(session->activeSubmission()->model);
}

TEST_F(RetryingAFailedRequest, RefusalsChangeNothing)
{
    struct Case {
        const char* name;
        JSON params;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        { "repeated input kinds", JSON::makeObject({ { "input", JSON::makeArray({ JSON("image"), JSON("image") }) } }), "invalid_params",
            "Invalid turn input override" },
        { "no input kinds", JSON::makeObject({ { "input", JSON(JSON::Array {}) } }), "invalid_params", "Invalid turn input override" },
        { "a refused override", JSON::makeObject({ { "maxOutputTokens", JSON(500000) } }), "invalid_params",
            "The turn output budget must be positive and below the context capacity; a model output ceiling must be positive" },
        { "a stale reasoning notice", JSON::makeObject({ { "withoutEarlierReasoning", JSON::makeObject({ { "rejection", JSON("n-1") } }) } }),
            "reasoning_confirmation_stale", "This chat has moved on since that notice was shown. Nothing was changed." },
    };
    auto session = failedChat({ messageWithID("u-1", "user") });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { retry(session, c.params); }, ThrowsAgentError(c.code, c.message));
        EXPECT_FALSE(session->isRetrying());
        EXPECT_EQ(session->state(), SessionState::error);
        EXPECT_EQ(session->errorCode(), "provider_error");
        EXPECT_EQ(*retried.started, 0);
    }
    EXPECT_NO_THROW(retry(session, JSON::makeObject({ { "input", JSON() } })));
}

TEST_F(RetryingAFailedRequest, BusyClosedOrCostPaused)
{
    auto session = failedChat({ messageWithID("u-1", "user") });
    retry(session);
    EXPECT_THAT([&] { retry(session); }, ThrowsAgentError("session_busy", "Run already active"));
    h.finish(retried);
    h.await(session->close());
    EXPECT_THAT([&] { retry(session); }, ThrowsAgentError("session_closed", "Session runtime is unloaded"));
}

TEST_F(RetryingAFailedRequest, FailedStateWriteKeepsThePreparedTurnAndLeavesTheChatIdle)
{
    AgentSession::OpenParameters p = h.parameters();
    test::JournalFaults faults;
    faults.install(p);
    auto session = h.open(std::move(p));
    h.on(session, [](AgentSession& s) { (void)s.submit(makeSubmission("u-1"), false, std::nullopt); });
    // Without a run loop the run fails at once; the message stays queued and
    // the chat is in error, as after a failed request.
    ASSERT_EQ(session->state(), SessionState::error);
    h.on(session, [driver = retried.driver()](AgentSession& s) { s.setRunDriver(driver); });
    ChatMessage user = messageWithID("u-1", "user");
    h.on(session, [&](AgentSession& s) { (void)s.recordMessage(user, JSON::Object {}); });

    *faults.failAppend = true;
    const std::int64_t before = session->sequence();
    EXPECT_THAT([&] { retry(session); }, ThrowsAgentError("write_refused", "The disk refused the record"));
    EXPECT_TRUE(session->isRetrying());
    EXPECT_EQ(session->currentTurnID(), "u-1");
    ASSERT_TRUE(session->activeSubmission());
    EXPECT_EQ(session->activeSubmission()->turnID, "u-1");
    EXPECT_FALSE(session->hasRunTask());
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_FALSE(session->errorCode());
    EXPECT_FALSE(session->errorMessage());
    EXPECT_FALSE(session->queuePaused());
    EXPECT_EQ(test::eventTypesAfter(*session, before), std::vector<std::string> { "state" });
    EXPECT_EQ(*retried.started, 0);
}

TEST_F(RetryingAFailedRequest, ASecondRetryAfterAFailedStateWriteKeepsTheChatOpenable)
{
    AgentSession::OpenParameters p = h.parameters();
    p.profile = test::overridableProfile();
    test::JournalFaults faults;
    faults.install(p);
    auto session = h.open(std::move(p));
    ChatMessage user = messageWithID("u-1", "user");
    h.on(session, [&](AgentSession& s) { (void)s.recordMessage(user, JSON::Object {}); });
    auto failing = h.startScriptedRun(session);
    h.finish(failing, { RunStatus::failed, AgentError("reasoning_rejected", "The provider refused the earlier reasoning.") });
    h.on(session, [driver = retried.driver()](AgentSession& s) {
        s.setRunDriver(driver);
        s.setReasoningRejection(JSON::makeObject({
            { "id", JSON("notice-1") },
            { "replies", JSON::makeArray({ JSON("a-0") }) },
            { "route", JSON("p-1\nmodel-a") },
            { "model", JSON("model-a") },
        }));
    });
    const JSON params = JSON::makeObject({ { "withoutEarlierReasoning", JSON::makeObject({ { "rejection", JSON("notice-1") } }) } });
    const auto confirmations = [](const std::vector<ChatMessage>& history) {
        return std::count_if(history.begin(), history.end(),
            [](const ChatMessage& message) { return message.id == "reasoning-continued:notice-1"; });
    };

    *faults.failStateRecords = true;
    EXPECT_THAT([&] { retry(session, params); }, ThrowsAgentError("write_refused", "The disk refused the record"));
    EXPECT_EQ(confirmations(session->history()), 1);
    EXPECT_FALSE(session->reasoningRejection());
    EXPECT_EQ(session->state(), SessionState::idle);

    EXPECT_THAT([&] { retry(session, params); },
        ThrowsAgentError("nothing_to_retry", "There is no failed request to retry; send a new message instead"));
    EXPECT_EQ(confirmations(session->history()), 1);
    EXPECT_EQ(*retried.started, 0);
    *faults.failStateRecords = false;
    h.await(session->close());

    AgentSession::OpenParameters again = h.parameters();
    again.journalPath = (h.folder.path() / "Sessions" / "s-1.jsonl").string();
    std::shared_ptr<AgentSession> reopened;
    ASSERT_NO_THROW(reopened = h.open(std::move(again)));
    EXPECT_EQ(confirmations(reopened->history()), 1);
}

TEST_F(RetryingAFailedRequest, ContinuesWithoutTheEarlierReasoningWhenAsked)
{
    auto session = failedChat({ messageWithID("u-1", "user") }, false,
        AgentError("reasoning_rejected", "The provider refused the earlier reasoning."));
    h.on(session, [](AgentSession& s) {
        s.setReasoningRejection(JSON::makeObject({
            { "id", JSON("notice-1") },
            { "replies", JSON::makeArray({ JSON("a-0") }) },
            { "route", JSON("p-1\nmodel-a") },
            { "model", JSON("model-a") },
        }));
    });
    retry(session, JSON::makeObject({ { "withoutEarlierReasoning", JSON::makeObject({ { "rejection", JSON("notice-1") } }) } }));
    EXPECT_EQ(*retried.started, 1);
    EXPECT_FALSE(session->reasoningRejection());
    ASSERT_TRUE(session->reasoningRetry());
    EXPECT_EQ(JSON::encodedText(*session->reasoningRetry()), R"({"id":"notice-1","model":"model-a","own":false,"route":"p-1\nmodel-a"})");
    EXPECT_EQ(session->reasoningWithheld().at("p-1\nmodel-a"), std::set<std::string> { "a-0" });
    EXPECT_EQ(session->history().back().id, "reasoning-continued:notice-1");
    EXPECT_EQ(session->history().back().displayText, "Continued without earlier reasoning \xC2\xB7 model-a");
}

} // namespace
} // namespace quix
