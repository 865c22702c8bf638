#include "RunLoop/TurnRunLoop.h"

#include "Capture/TraceStore.h"
#include "Concurrency/Clock.h"
#include "Journal/PartialReplyLog.h"
#include "Session/ToolHistoryIndex.h"
#include "QuixTestSupport/Waiting.h"
#include "RunLoop/ReasoningRefusal.h"
#include "RunLoop/ToolCallBatch.h"
#include "Tools/MCP/MCPManager.h"
#include "Tools/NativeTools.h"
#include "Conversation/ProviderInputCache.h"
#include "ProviderClient/ModelClient.h"
#include "ProviderClient/ModelReply.h"
#include "Session/tests/JournalFixture.h"
#include "Session/tests/QueueFixture.h"
#include "Session/tests/SessionHarness.h"
#include "RunLoop/tests/ScriptedModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix {
namespace {

using namespace std::chrono_literals;
using test::makeSubmission;
using test::SessionHarness;
using test::ScriptedModel;
using test::after;
using test::failing;
using test::replyOf;
using test::stalling;
using test::streaming;
using test::textOf;

AgentError rateLimited()
{
    AgentError error("provider_http", "The gateway is rate limiting requests (HTTP 429).");
    error.providerMessage = "HTTP 429 Too Many Requests: rate limit exceeded";
    return error;
}

ModelReply replyWithCall(std::string callID)
{
    ModelReply reply = replyOf("Let me look.");
    ToolCall call;
    call.id = std::move(callID);
    call.name = "read";
    call.arguments = JSON::makeObject({ { "path", JSON("a.txt") } });
    reply.calls.push_back(call);
    return reply;
}

// The tool execution seam as the tool component fills it: one result per
// call, recorded in the session.
class RecordingTools final : public ToolCallExecution {
public:
    asio::awaitable<void> executeToolCalls(std::shared_ptr<AgentSession> session, std::vector<ToolCall> calls) override
    {
        for (const ToolCall& call : calls) {
            executed.push_back(call.id);
            ChatMessage result("toolResult", { textContentPart("contents of a.txt") });
            result.toolCallId = call.id;
            result.toolName = call.name;
            session->recordMessage(std::move(result), JSON(JSON::Object {}));
        }
        co_return;
    }

    asio::awaitable<std::vector<ToolDefinition>> definitionsForRequest(std::shared_ptr<AgentSession>) override
    {
        co_return std::vector<ToolDefinition> {};
    }

    std::vector<std::string> executed;
};

class TurnRunLoopTest : public ::testing::Test {
protected:
    std::shared_ptr<AgentSession> open(QuixProviderRules::RetrySettings retry = { true, 3, 500 })
    {
        AgentSession::OpenParameters p = h.parameters();
        p.client = model;
        return openWith(std::move(p), retry);
    }

    // Opens a chat with `p` on the loop, with `retry` when given.
    std::shared_ptr<AgentSession> openWith(AgentSession::OpenParameters p,
        std::optional<QuixProviderRules::RetrySettings> retry = std::nullopt)
    {
        auto session = h.open(std::move(p));
        h.on(session, [this, retry](AgentSession& s) {
            s.setRunLoop(loop);
            if (retry)
                s.setRetrySettings(*retry);
        });
        return session;
    }

    void submit(const std::shared_ptr<AgentSession>& session, std::string turnID = "u-1", std::string text = "hello")
    {
        h.on(session, [&](AgentSession& s) { (void)s.submit(makeSubmission(turnID, text), false, std::nullopt); });
    }

    // Two messages, each answered by a streamed reply ("first", "second").
    void runTwoTurns(const std::shared_ptr<AgentSession>& session)
    {
        model->steps.push_back(streaming({ "first" }));
        model->steps.push_back(streaming({ "second" }));
        submit(session, "u-1", "hello");
        submit(session, "u-2", "again");
        h.runUntilIdle();
    }

    std::vector<std::string> eventTypes(const std::shared_ptr<AgentSession>& session)
    {
        return h.on(session, [](AgentSession& s) {
            std::vector<std::string> types;
            for (const JSON& event : s.events())
                types.push_back(*JSON::member(event, "type").stringIfAny());
            return types;
        });
    }

    std::vector<JSON> eventsNamed(const std::shared_ptr<AgentSession>& session, const std::string& type)
    {
        return h.on(session, [type](AgentSession& s) {
            std::vector<JSON> found;
            for (const JSON& event : s.events()) {
                if (*JSON::member(event, "type").stringIfAny() == type)
                    found.push_back(JSON::member(event, "payload"));
            }
            return found;
        });
    }

    SessionHarness h;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
    std::shared_ptr<TurnRunLoop> loop = std::make_shared<TurnRunLoop>(clock);
};

TEST_F(TurnRunLoopTest, AStreamedReplyIsJournaledAndTheChatGoesBackToIdle)
{
    auto session = open();
    model->steps.push_back(streaming({ "Hel", "lo ", "there" }));
    submit(session);

    ASSERT_EQ(model->requests.size(), 1u);
    ASSERT_EQ(model->requests[0].size(), 1u);
    EXPECT_EQ(model->requests[0][0].id, "u-1");
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_EQ(session->runStatus(), RunStatus::idle);
    EXPECT_FALSE(session->hasRunTask());
    EXPECT_FALSE(session->errorMessage());
    ASSERT_EQ(session->history().back().role, "assistant");
    EXPECT_EQ(textOf(session->history().back()), "Hello there");
    EXPECT_EQ(session->context().back().id, session->history().back().id);
    EXPECT_FALSE(session->partialID());
    EXPECT_FALSE(session->modelActive());
    // The request's ledger row comes before the reply it names, closed as
    // completed.
    const ChatMessage& ledger = session->history()[session->history().size() - 2];
    EXPECT_EQ(ledger.kind, "requestLedger");
    EXPECT_EQ(ledger.detail, "Request completed");
    EXPECT_EQ(ledger.presentationSourceID, session->history().back().id);
    EXPECT_EQ(ledger.requestAttemptIDs, std::vector<std::string> { "attempt-1" });
    // The turn's task is closed as completed.
    EXPECT_FALSE(session->activeTaskPresentation());
    ASSERT_FALSE(session->recentTaskPresentations().empty());
    EXPECT_EQ(session->recentTaskPresentations().back().rootID, "u-1");
    EXPECT_EQ(session->recentTaskPresentations().back().outcome, "completed");

    // Each update of the request's observation is announced as "monitoring"
    // (and its published view as "request.usage") between the others; the
    // order of the rest is what this test holds.
    std::vector<std::string> types = eventTypes(session);
    EXPECT_NE(std::find(types.begin(), types.end(), "monitoring"), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), "request.usage"), types.end());
    std::erase(types, std::string("monitoring"));
    std::erase(types, std::string("request.usage"));
    const std::vector<std::string> expectedTail { "message_start", "message_update", "message_update", "message_update",
        "message_end", "turn_end", "agent_settled" };
    ASSERT_GE(types.size(), expectedTail.size());
    EXPECT_EQ(std::vector<std::string>(types.end() - static_cast<std::ptrdiff_t>(expectedTail.size()), types.end()), expectedTail);
    const JSON::Array& commands = session->commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(*JSON::member(commands.back(), "status").stringIfAny(), "completed");

    // The reply is in the chat's file: a reopened chat holds it.
    const std::string replyID = session->history().back().id;
    h.await(session->close());
    AgentSession::OpenParameters again = h.parameters();
    again.client = model;
    again.journalPath = test::journalFile(h).string();
    auto reopened = h.open(std::move(again));
    ASSERT_TRUE(AgentSession::lastIndex(reopened->history(), replyID));
    EXPECT_EQ(textOf(reopened->history()[*AgentSession::lastIndex(reopened->history(), replyID)]), "Hello there");
    EXPECT_EQ(reopened->state(), SessionState::idle);
    ASSERT_FALSE(reopened->recentTaskPresentations().empty());
    EXPECT_EQ(reopened->recentTaskPresentations().back().outcome, "completed");
}

TEST_F(TurnRunLoopTest, ASideConversationsRequestsShareItsParentsPromptCache)
{
    const struct {
        const char* name;
        JSON parentInfo;
        bool ownIdentity;
    } cases[] = {
        { "a chat of its own", JSON(), true },
        { "a side conversation", JSON::makeObject({ { "parentSessionId", JSON("parent") }, { "cacheSessionId", JSON("root") } }), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness chat;
        auto scripted = std::make_shared<ScriptedModel>();
        AgentSession::OpenParameters p = chat.parameters();
        p.client = scripted;
        p.history = std::vector<ChatMessage> {};
        p.parentInfo = c.parentInfo;
        auto session = chat.open(std::move(p));
        scripted->steps.push_back(streaming({ "Hi" }));
        chat.on(session, [this](AgentSession& s) {
            s.setRunLoop(loop);
            (void)s.submit(makeSubmission("u-1", "hello"), false, std::nullopt);
        });
        ASSERT_EQ(scripted->cacheKeys.size(), 1u);
        EXPECT_EQ(scripted->cacheKeys[0], c.ownIdentity ? session->id() : std::string("root"));
    }
}

TEST_F(TurnRunLoopTest, AQueuedFollowUpWaitsThroughAStopAndGoesOutOnResume)
{
    auto session = open();
    model->steps.push_back(stalling(clock, {}));
    submit(session, "u-1");
    submit(session, "u-2", "second");
    EXPECT_EQ(session->queue().size(), 1u);
    // The first reply never comes; the Stop holds the queue, and Resume
    // sends the waiting follow-up in a run of its own.
    model->steps.push_back(streaming({ "two" }));
    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    EXPECT_EQ(session->state(), SessionState::paused);
    h.on(session, [](AgentSession& s) { s.resumeQueue(std::nullopt); });
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_EQ(textOf(session->history().back()), "two");
    EXPECT_TRUE(session->queue().empty());
}

TEST_F(TurnRunLoopTest, ARateLimitedRequestIsRetriedAfterTheBackoffWaits)
{
    auto session = open({ true, 2, 500 });
    model->steps.push_back(failing(rateLimited()));
    model->steps.push_back(failing(rateLimited()));
    model->steps.push_back(streaming({ "finally" }));
    submit(session);

    EXPECT_EQ(model->requests.size(), 1u);
    EXPECT_EQ(session->runStatus(), RunStatus::retrying);
    std::vector<JSON> retries = eventsNamed(session, "retry");
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(retries[0], JSON::makeObject({ { "attempt", JSON(2) }, { "of", JSON(3) }, { "reason", JSON(rateLimited().message) } }));

    clock->advance(499ms);
    h.runUntilIdle();
    EXPECT_EQ(model->requests.size(), 1u);
    clock->advance(1ms);
    h.runUntilIdle();
    EXPECT_EQ(model->requests.size(), 2u);
    retries = eventsNamed(session, "retry");
    ASSERT_EQ(retries.size(), 2u);
    EXPECT_EQ(JSON::member(retries[1], "attempt"), JSON(3));

    // The second wait doubles the first.
    clock->advance(999ms);
    h.runUntilIdle();
    EXPECT_EQ(model->requests.size(), 2u);
    clock->advance(1ms);
    h.runUntilIdle();
    EXPECT_EQ(model->requests.size(), 3u);
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_EQ(textOf(session->history().back()), "finally");
}

TEST_F(TurnRunLoopTest, EveryAttemptOfARequestSendsTheOnePreparedRequestWithItsEncodedInput)
{
    auto session = open({ true, 1, 100 });
    model->steps.push_back(failing(rateLimited()));
    model->steps.push_back(streaming({ "ok" }));
    submit(session);
    clock->advance(100ms);
    h.runUntilIdle();

    ASSERT_EQ(model->prepared.size(), 2u);
    EXPECT_EQ(model->prepared[0], model->prepared[1]);
    const PreparedRequest& request = *model->prepared[0];
    ASSERT_TRUE(request.input);
    const Profile profile = h.on(session, [](AgentSession& s) { return s.profile(); });
    const ProviderInput fresh = providerInput(replayableMessages(requestMessages(request)), request.instructions, profile);
    EXPECT_EQ(request.input->bytes(), JSON::encodedData(JSON(fresh.items)));
    EXPECT_EQ(request.input->conversionKey(), conversionKey(profile));
}

// The request carries the chat's messages through its encoded input, not a
// copy of its own, and they stay as the request was made: the unfinished
// reply the first attempt leaves in the chat is not part of the second.
TEST_F(TurnRunLoopTest, ARequestsMessagesStayAsTheyWereWhileARetryRecordsTheUnfinishedReply)
{
    auto session = open({ true, 1, 100 });
    model->steps.push_back(failing(rateLimited(), { "Half" }));
    model->steps.push_back(streaming({ "ok" }));
    submit(session);
    clock->advance(100ms);
    h.runUntilIdle();

    ASSERT_EQ(model->prepared.size(), 2u);
    const PreparedRequest& request = *model->prepared[1];
    EXPECT_TRUE(request.messages.empty());
    ASSERT_TRUE(request.input && request.input->messages());
    ASSERT_EQ(model->requests.size(), 2u);
    EXPECT_EQ(model->requests[1], model->requests[0]);
    EXPECT_EQ(model->requests[1].back().id, "u-1");
    const bool unfinishedKept = h.on(session, [](AgentSession& s) {
        return std::any_of(s.context().begin(), s.context().end(),
            [](const ChatMessage& m) { return m.role == "assistant" && textOf(m) == "Half"; });
    });
    EXPECT_TRUE(unfinishedKept);
}

// A chat that withholds replies' reasoning sends under a profile that says
// so; the input is made under that profile, or every attempt would convert
// the whole history again.
TEST_F(TurnRunLoopTest, TheEncodedInputIsMadeUnderTheProfileWithTheWithheldReasoning)
{
    auto session = open();
    h.on(session, [](AgentSession& s) {
        s.recordReasoningWithheld("invalid_encrypted_content", reasoningRoute(s.profile()), { "a-old" }, true, std::nullopt);
    });
    model->steps.push_back(streaming({ "ok" }));
    submit(session);

    ASSERT_EQ(model->prepared.size(), 1u);
    ASSERT_TRUE(model->prepared[0]->input);
    const Profile sent = h.on(session, [](AgentSession& s) { return effectiveProfile(s); });
    EXPECT_FALSE(sent.reasoningWithheld.empty());
    EXPECT_EQ(model->prepared[0]->input->conversionKey(), conversionKey(sent));
}

TEST_F(TurnRunLoopTest, TheNextTurnConvertsOnlyTheMessagesAddedSinceTheLastRequest)
{
    auto session = open();
    runTwoTurns(session);

    ASSERT_EQ(model->prepared.size(), 2u);
    // The first reply and the second prompt.
    EXPECT_EQ(h.on(session, [](AgentSession& s) { return s.providerInputCache().lastConverted(); }), 2u);
    const PreparedRequest& second = *model->prepared[1];
    const Profile profile = h.on(session, [](AgentSession& s) { return s.profile(); });
    EXPECT_EQ(second.input->bytes(),
        JSON::encodedData(JSON(providerInput(replayableMessages(requestMessages(second)), second.instructions, profile).items)));
}

// A preparation that writes only the instructions leaves the messages to the
// run, which sends the chat's context through the session's input cache, the
// instructions included, instead of a copy of the history.
TEST_F(TurnRunLoopTest, APreparationThatLeavesTheMessagesToTheRunSendsTheContextThroughTheCache)
{
    class InstructionsOnly final : public RequestPreparation {
    public:
        PreparedRequest prepare(const AgentSession&) override
        {
            PreparedRequest request;
            request.instructions = "Be brief.";
            return request;
        }
    };
    loop = std::make_shared<TurnRunLoop>(clock, std::make_shared<InstructionsOnly>());
    auto session = open();
    runTwoTurns(session);

    ASSERT_EQ(model->prepared.size(), 2u);
    const PreparedRequest& second = *model->prepared[1];
    ASSERT_TRUE(second.input);
    EXPECT_TRUE(second.messages.empty());
    const std::vector<ChatMessage> sent = requestMessages(second);
    const std::vector<ChatMessage> context = h.on(session, [](AgentSession& s) { return s.context(); });
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].id, context[0].id);
    EXPECT_EQ(sent[2].id, "u-2");
    EXPECT_EQ(h.on(session, [](AgentSession& s) { return s.providerInputCache().lastConverted(); }), 2u);
    const Profile profile = h.on(session, [](AgentSession& s) { return s.profile(); });
    EXPECT_EQ(second.input->bytes(),
        JSON::encodedData(JSON(providerInput(replayableMessages(sent), "Be brief.", profile).items)));
}

// The model client's own conversion reports a history it refuses, as it
// always has; the preparation does not fail the run for it.
TEST_F(TurnRunLoopTest, AHistoryTheConversionRefusesGoesWithoutEncodedInput)
{
    auto session = open();
    h.on(session, [](AgentSession& s) {
        ChatMessage orphan("toolResult", { textContentPart("lost") });
        s.recordMessage(std::move(orphan), JSON(JSON::Object {}));
    });
    model->steps.push_back(streaming({ "ok" }));
    submit(session);

    ASSERT_EQ(model->prepared.size(), 1u);
    EXPECT_FALSE(model->prepared[0]->input);
    EXPECT_EQ(session->state(), SessionState::idle);
}

TEST_F(TurnRunLoopTest, RetriesThatRunOutFailTheTurnSayingHowManyAttemptsWereMade)
{
    auto session = open({ true, 1, 100 });
    model->steps.push_back(failing(rateLimited()));
    model->steps.push_back(failing(rateLimited()));
    submit(session);
    clock->advance(100ms);
    h.runUntilIdle();

    EXPECT_EQ(model->requests.size(), 2u);
    EXPECT_EQ(session->state(), SessionState::error);
    EXPECT_EQ(session->runStatus(), RunStatus::failed);
    EXPECT_EQ(session->errorCode(), "provider_http");
    EXPECT_EQ(session->errorMessage(), "Failed after 2 attempts. " + rateLimited().message);
    EXPECT_TRUE(session->queuePaused());
}

TEST_F(TurnRunLoopTest, WithRetriesOffATransientFailureEndsTheTurnAtOnce)
{
    auto session = open({ false, 3, 100 });
    model->steps.push_back(failing(rateLimited()));
    submit(session);
    EXPECT_EQ(model->requests.size(), 1u);
    EXPECT_EQ(session->errorMessage(), rateLimited().message);
    EXPECT_TRUE(eventsNamed(session, "retry").empty());
}

// How a failed request ends the turn: the status, the texts, and what is
// kept of the reply that was streaming.
struct FailureCase {
    const char* name;
    ScriptedModel::Step step;
    std::string code;
    std::string message;
    // The text of the unfinished reply kept in the chat; empty for none.
    std::string kept;
};

TEST_F(TurnRunLoopTest, AFailedRequestEndsTheTurnAsTheErrorSays)
{
    const std::vector<FailureCase> cases {
        { "error event", failing(AgentError("provider_error", "The model is overloaded; try again later.")),
            "provider_error", "The model is overloaded; try again later.", "" },
        { "dropped stream", failing(AgentError("incomplete_stream", "The reply stream ended early."), { "Half a ", "rep" }),
            "incomplete_stream", "The reply stream ended early.", "Half a rep" },
        { "incomplete reply", streaming({ "Filtered" }, ModelTerminalOutcome { "incomplete", "content_filter", false }),
            "provider_incomplete", "Response incomplete: content_filter", "Filtered" },
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness local;
        AgentSession::OpenParameters p = local.parameters();
        auto scripted = std::make_shared<ScriptedModel>();
        scripted->steps.push_back(c.step);
        p.client = scripted;
        auto session = local.open(std::move(p));
        // Retries are off: what is tested here is how the last attempt's
        // failure ends the turn.
        local.on(session, [this](AgentSession& s) {
            s.setRunLoop(loop);
            s.setRetrySettings({ false, 0, 1 });
        });
        local.on(session, [](AgentSession& s) { (void)s.submit(makeSubmission("u-1"), false, std::nullopt); });

        EXPECT_EQ(session->state(), SessionState::error);
        EXPECT_EQ(session->runStatus(), RunStatus::failed);
        EXPECT_EQ(session->errorCode(), c.code);
        EXPECT_EQ(session->errorMessage(), c.message);
        EXPECT_TRUE(session->queuePaused());
        EXPECT_FALSE(session->hasRunTask());
        // The request's ledger row is closed as failed; the conversation
        // ends with what the user sent, or with the unfinished reply.
        std::vector<ChatMessage> conversation;
        for (const ChatMessage& message : session->history()) {
            if (message.kind == "requestLedger")
                EXPECT_EQ(message.detail, "Request failed");
            else
                conversation.push_back(message);
        }
        ASSERT_FALSE(conversation.empty());
        const ChatMessage& last = conversation.back();
        if (c.kept.empty()) {
            EXPECT_EQ(last.id, "u-1");
        } else {
            EXPECT_EQ(last.role, "assistant");
            EXPECT_EQ(textOf(last), c.kept);
            EXPECT_EQ(last.stopReason, "interrupted");
            EXPECT_FALSE(last.replayEligible);
        }
        EXPECT_EQ(*JSON::member(session->commands().back(), "status").stringIfAny(), "failed");
        EXPECT_EQ(session->retrySubmission()->turnID, "u-1");
        ASSERT_FALSE(session->recentTaskPresentations().empty());
        EXPECT_EQ(session->recentTaskPresentations().back().outcome, "failed");
        EXPECT_EQ(session->recentTaskPresentations().back().detail, c.message);
        EXPECT_EQ(session->recentTaskPresentations().back().errorCode, c.code);
        // One "error" event with the chat's message, then the chat settles.
        const std::vector<JSON> events = local.on(session, [](AgentSession& s) { return std::vector<JSON>(s.events().begin(), s.events().end()); });
        std::vector<JSON> errors;
        for (const JSON& event : events) {
            if (JSON::member(event, "type") == JSON("error"))
                errors.push_back(JSON::member(event, "payload"));
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], JSON::makeObject({ { "message", JSON(c.message) } }));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(JSON::member(events.back(), "type"), JSON("agent_settled"));
        local.await(session->close());
    }
}

TEST_F(TurnRunLoopTest, AReplyCutAtTheOutputLimitIsKeptAndEndsTheTurn)
{
    auto session = open();
    model->steps.push_back(streaming({ "Long answ" }, ModelTerminalOutcome { "incomplete", "max_output_tokens", false }));
    submit(session);
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_EQ(session->history().back().stopReason, "length");
    EXPECT_EQ(textOf(session->history().back()), "Long answ");
    EXPECT_EQ(session->recentTaskPresentations().back().outcome, "output-limited");
    EXPECT_EQ(eventsNamed(session, "output_limit").size(), 1u);
    const std::vector<std::string> types = eventTypes(session);
    const std::vector<std::string> tail { "message_end", "turn_end", "output_limit", "agent_settled" };
    ASSERT_GE(types.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(types.end() - static_cast<std::ptrdiff_t>(tail.size()), types.end()), tail);
}

TEST_F(TurnRunLoopTest, AStopWhileTheReplyStreamsEndsTheRunAsCancelledAndKeepsTheText)
{
    auto session = open();
    model->steps.push_back(stalling(clock, { "Partial ", "answer" }));
    submit(session);
    EXPECT_EQ(session->state(), SessionState::running);
    EXPECT_TRUE(session->modelActive());

    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    EXPECT_EQ(session->state(), SessionState::paused);
    EXPECT_EQ(session->runStatus(), RunStatus::cancelled);
    EXPECT_EQ(session->errorMessage(), "Run cancelled. Pending messages are paused; inspect tool effects before retrying.");
    EXPECT_FALSE(session->errorCode());
    EXPECT_FALSE(session->hasRunTask());
    EXPECT_FALSE(session->modelActive());
    const ChatMessage& kept = session->history().back();
    EXPECT_EQ(kept.role, "assistant");
    EXPECT_EQ(textOf(kept), "Partial answer");
    EXPECT_FALSE(kept.replayEligible);
    const std::vector<JSON> errors = eventsNamed(session, "error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(JSON::member(errors[0], "message"), JSON("Run cancelled. Pending messages are paused; inspect tool effects before retrying."));
    EXPECT_EQ(eventTypes(session).back(), "agent_settled");
    EXPECT_EQ(*JSON::member(session->commands().back(), "status").stringIfAny(), "cancelled");
    ASSERT_FALSE(session->recentTaskPresentations().empty());
    EXPECT_EQ(session->recentTaskPresentations().back().outcome, "cancelled");
    EXPECT_FALSE(session->recentTaskPresentations().back().errorCode);
}

TEST_F(TurnRunLoopTest, AStopSurfacesAsTheCancellationEvenWhenTheRequestFailedWithAnError)
{
    // The request answers a Stop with an error of its own, as a transport
    // cut short does; the chat still says the run was cancelled.
    auto session = open();
    model->steps.push_back([this](ModelClient::DeltaReceiver onDelta) -> asio::awaitable<ModelReply> {
        StreamDelta delta = StreamDelta::text("Some");
        co_await onDelta(std::move(delta));
        try {
            co_await clock->sleepFor(std::chrono::hours(1));
        } catch (const Cancelled&) {
        }
        throw AgentError("provider_transport", "The connection was closed.");
    });
    submit(session);
    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    EXPECT_EQ(session->runStatus(), RunStatus::cancelled);
    EXPECT_EQ(session->errorMessage(), "Run cancelled. Pending messages are paused; inspect tool effects before retrying.");
    EXPECT_FALSE(session->errorCode());
    EXPECT_EQ(textOf(session->history().back()), "Some");
}

TEST_F(TurnRunLoopTest, AStopDuringTheRetryWaitEndsTheRunAsCancelled)
{
    auto session = open({ true, 3, 1000 });
    model->steps.push_back(failing(rateLimited()));
    submit(session);
    EXPECT_EQ(session->runStatus(), RunStatus::retrying);
    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    EXPECT_EQ(session->runStatus(), RunStatus::cancelled);
    EXPECT_EQ(session->state(), SessionState::paused);
    EXPECT_EQ(model->requests.size(), 1u);
}

TEST_F(TurnRunLoopTest, AReplyWithToolCallsRecordsThemAsNotExecutedWithoutAToolExecution)
{
    auto session = open();
    model->steps.push_back([](ModelClient::DeltaReceiver) -> asio::awaitable<ModelReply> {
        ModelReply reply = replyOf("Let me look.");
        ToolCall call;
        call.id = "call-1";
        call.name = "read";
        call.arguments = JSON::makeObject({ { "path", JSON("a.txt") } });
        reply.calls.push_back(call);
        co_return reply;
    });
    submit(session);
    // Without a tool execution the request offers no tools.
    ASSERT_EQ(model->offered.size(), 1u);
    EXPECT_TRUE(model->offered[0].empty());
    EXPECT_EQ(session->state(), SessionState::error);
    EXPECT_EQ(session->errorCode(), "tools_unavailable");
    EXPECT_EQ(session->errorMessage(), std::string(TurnRunLoop::toolsUnavailableMessage));
    const ChatMessage& result = session->history().back();
    EXPECT_EQ(result.role, "toolResult");
    EXPECT_EQ(result.toolCallId, "call-1");
    EXPECT_TRUE(result.isError);
    EXPECT_EQ(textOf(result), std::string(TurnRunLoop::toolsUnavailableMessage));
}

TEST_F(TurnRunLoopTest, ARunWithNothingToSendEndsQuietly)
{
    auto session = open();
    h.on(session, [](AgentSession& s) { s.startRun(); });
    EXPECT_TRUE(model->requests.empty());
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_EQ(session->runStatus(), RunStatus::idle);
    EXPECT_EQ(eventTypes(session).back(), "agent_settled");
}

TEST_F(TurnRunLoopTest, AFollowUpSentDuringATurnIsAnsweredByTheSameRunAfterIt)
{
    auto session = open();
    model->steps.push_back(after(clock, 1s, "first answer"));
    model->steps.push_back(streaming({ "second answer" }));
    submit(session, "u-1", "first");
    submit(session, "u-2", "second");
    EXPECT_EQ(session->queue().size(), 1u);

    clock->advance(1s);
    h.runUntilIdle();
    ASSERT_EQ(model->requests.size(), 2u);
    // The second request holds the whole conversation: both messages and the
    // first answer between them.
    ASSERT_EQ(model->requests[1].size(), 3u);
    EXPECT_EQ(model->requests[1][0].id, "u-1");
    EXPECT_EQ(textOf(model->requests[1][1]), "first answer");
    EXPECT_EQ(model->requests[1][2].id, "u-2");
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_TRUE(session->queue().empty());
    EXPECT_EQ(textOf(session->history().back()), "second answer");
    // One run: it settled once.
    const std::vector<std::string> types = eventTypes(session);
    EXPECT_EQ(std::count(types.begin(), types.end(), "agent_settled"), 1);
}

TEST_F(TurnRunLoopTest, AnUnexplainedIncompleteReplyIsDiscardedAndSentAgain)
{
    auto session = open({ true, 2, 100 });
    model->steps.push_back(failing(AgentError::providerIncomplete(JSON()), { "cut sho" }));
    model->steps.push_back(streaming({ "whole" }));
    submit(session);
    EXPECT_EQ(session->runStatus(), RunStatus::retrying);
    clock->advance(100ms);
    h.runUntilIdle();
    EXPECT_EQ(model->requests.size(), 2u);
    EXPECT_EQ(session->state(), SessionState::idle);
    // The discarded attempt left nothing in the chat.
    for (const ChatMessage& message : session->history())
        EXPECT_NE(textOf(message), "cut sho");
    EXPECT_EQ(textOf(session->history().back()), "whole");
}

TEST_F(TurnRunLoopTest, AFailedStateRecordAtTheRunsEndBecomesTheChatsError)
{
    test::JournalFaults faults;
    AgentSession::OpenParameters p = h.parameters();
    p.client = model;
    faults.install(p);
    auto session = openWith(std::move(p));
    model->steps.push_back(after(clock, 1s, "answer"));
    submit(session);

    *faults.failStateRecords = true;
    clock->advance(1s);
    h.runUntilIdle();
    EXPECT_EQ(session->state(), SessionState::error);
    EXPECT_EQ(session->runStatus(), RunStatus::failed);
    EXPECT_EQ(session->errorMessage(),
        "Could not durably save session state. Do not replay tool actions without inspecting their effects.");
    EXPECT_FALSE(session->errorCode());
    EXPECT_TRUE(session->queuePaused());
    EXPECT_FALSE(session->hasRunTask());
    EXPECT_EQ(eventTypes(session).back(), "agent_settled");
    // The reply itself was recorded before the state record failed.
    EXPECT_EQ(textOf(session->history().back()), "answer");
}

TEST_F(TurnRunLoopTest, ARetryOfAFailedTurnSendsTheSameConversationAgain)
{
    auto session = open({ false, 0, 1 });
    model->steps.push_back(failing(AgentError("provider_error", "Invalid request: unknown model"), { "Half" }));
    submit(session);
    ASSERT_EQ(session->state(), SessionState::error);

    model->steps.push_back(streaming({ "Second try" }));
    h.on(session, [](AgentSession& s) { s.retryFailedRequest(JSON::Object {}); });
    ASSERT_EQ(model->requests.size(), 2u);
    // The unfinished reply is in the chat but not sent: the client leaves out
    // what is not replayed, and the request is otherwise the first one.
    EXPECT_EQ(model->requests[1][0].id, "u-1");
    EXPECT_FALSE(model->requests[1].back().replayEligible);
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_FALSE(session->errorMessage());
    EXPECT_FALSE(session->isRetrying());
    EXPECT_EQ(textOf(session->history().back()), "Second try");
    EXPECT_EQ(*JSON::member(session->commands().back(), "status").stringIfAny(), "completed");
}

TEST_F(TurnRunLoopTest, AReplyWithToolCallsGoesToTheToolExecutionAndTheResultsGoOutInTheNextRequest)
{
    auto tools = std::make_shared<RecordingTools>();
    loop = std::make_shared<TurnRunLoop>(clock, nullptr, tools);
    auto session = open();
    model->steps.push_back([](ModelClient::DeltaReceiver) -> asio::awaitable<ModelReply> { co_return replyWithCall("call-1"); });
    model->steps.push_back(streaming({ "It says hello." }));
    submit(session);

    EXPECT_EQ(tools->executed, std::vector<std::string> { "call-1" });
    ASSERT_EQ(model->requests.size(), 2u);
    ASSERT_EQ(model->requests[1].size(), 3u);
    EXPECT_EQ(model->requests[1][2].role, "toolResult");
    EXPECT_EQ(model->requests[1][2].toolCallId, "call-1");
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_EQ(textOf(session->history().back()), "It says hello.");
    const std::vector<std::string> types = eventTypes(session);
    EXPECT_EQ(std::count(types.begin(), types.end(), "turn_end"), 2);
}

TEST_F(TurnRunLoopTest, AStopBeforeTheToolCallsRunRecordsThemAsNotExecutedAndEndsCancelled)
{
    auto tools = std::make_shared<RecordingTools>();
    loop = std::make_shared<TurnRunLoop>(clock, nullptr, tools);
    auto session = open();
    // The Stop arrives while the reply is being handed back.
    std::weak_ptr<AgentSession> weak = session;
    model->steps.push_back([weak](ModelClient::DeltaReceiver) -> asio::awaitable<ModelReply> {
        ModelReply reply = replyWithCall("call-1");
        ToolCall second;
        second.id = "call-2";
        second.name = "bash";
        reply.calls.push_back(second);
        weak.lock()->stopRun(true);
        co_return reply;
    });
    submit(session);

    EXPECT_TRUE(tools->executed.empty());
    EXPECT_EQ(session->runStatus(), RunStatus::cancelled);
    EXPECT_EQ(session->state(), SessionState::paused);
    const std::vector<ChatMessage>& history = session->history();
    ASSERT_GE(history.size(), 3u);
    for (std::size_t index : { history.size() - 2, history.size() - 1 }) {
        EXPECT_EQ(history[index].role, "toolResult");
        EXPECT_EQ(textOf(history[index]), "Not executed: cancelled before invocation");
        EXPECT_TRUE(history[index].isError);
    }
    EXPECT_EQ(history[history.size() - 2].toolCallId, "call-1");
    EXPECT_EQ(history.back().toolCallId, "call-2");
    EXPECT_EQ(model->requests.size(), 1u);
}

TEST_F(TurnRunLoopTest, ATaskOutcomeTheJournalRefusesIsReportedInsteadOfTheError)
{
    AgentSession::OpenParameters p = h.parameters();
    p.client = model;
    p.beforeAppend = [](const JSON& record) {
        if (JSON::member(record, "customType") == JSON("quix-app.task-terminal.v1"))
            throw AgentError("write_refused", "The disk refused the record");
    };
    auto session = openWith(std::move(p), QuixProviderRules::RetrySettings { false, 0, 1 });
    model->steps.push_back(failing(AgentError("provider_error", "Invalid request: unknown model")));
    submit(session);

    const std::string unsaved = "Task outcome could not be saved. Inspect the retained conversation and tool effects before retrying.";
    EXPECT_EQ(session->state(), SessionState::error);
    EXPECT_EQ(session->errorMessage(), unsaved);
    EXPECT_EQ(session->errorCode(), "provider_error");
    EXPECT_FALSE(session->activeTaskPresentation());
    const std::vector<JSON> errors = eventsNamed(session, "error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(JSON::member(errors[0], "message"), JSON(unsaved));
}

} // namespace
} // namespace quix

namespace quix {
namespace {

std::vector<std::string> namesOf(const std::vector<ToolDefinition>& definitions)
{
    std::vector<std::string> names;
    for (const ToolDefinition& definition : definitions)
        names.push_back(definition.name);
    return names;
}

// The host's own pairing: the tool batch runs the calls with the chat's real
// tools in its folder.
TEST_F(TurnRunLoopTest, TwoToolCallsRunWithTheChatsToolsAndTheirResultsGoOutInOrderInTheNextRequest)
{
    const std::filesystem::path work = h.folder.path() / "work";
    std::filesystem::create_directories(work);
    std::ofstream(work / "notes.txt") << "first line\nsecond line\n";
    auto mcp = std::make_shared<MCPManager>(h.context.get_executor(), work, std::vector<std::filesystem::path> {}, std::nullopt);
    auto tools = std::make_shared<NativeTools>(h.context.get_executor(), work, std::vector<std::filesystem::path> {},
        h.folder.path() / "tool-output", mcp);
    loop = std::make_shared<TurnRunLoop>(clock, nullptr, std::make_shared<ToolCallBatch>());
    AgentSession::OpenParameters p = h.parameters();
    p.client = model;
    p.cwd = work;
    p.tools = tools;
    auto session = openWith(std::move(p));

    const std::vector<ToolCall> calls {
        ToolCall { "call-read", "read", JSON::makeObject({ { "path", JSON("notes.txt") } }), std::nullopt, std::nullopt },
        ToolCall { "call-bash", "bash", JSON::makeObject({ { "command", JSON("echo from bash") } }), std::nullopt, std::nullopt },
    };
    model->steps.push_back([calls](ModelClient::DeltaReceiver) -> asio::awaitable<ModelReply> {
        ModelReply reply = replyOf("Let me look.");
        for (const ToolCall& call : calls) {
            reply.message.content.push_back(JSON::makeObject({ { "type", JSON("toolCall") }, { "id", JSON(call.id) },
                { "name", JSON(call.name) }, { "arguments", call.arguments } }));
        }
        reply.calls = calls;
        co_return reply;
    });
    model->steps.push_back(streaming({ "Both done." }));
    submit(session);
    ASSERT_TRUE(test::waitUntil([&] {
        h.runUntilIdle();
        return model->requests.size() == 2 && session->state() == SessionState::idle;
    })) << model->requests.size();

    // Both requests offered the chat's tools.
    ASSERT_EQ(model->offered.size(), 2u);
    for (const std::vector<ToolDefinition>& offered : model->offered)
        EXPECT_EQ(namesOf(offered), namesOf(NativeTools::toolDefinitions(false)));

    // The second request: the question, the reply with its calls, then one
    // result per call in the reply's order.
    const std::vector<ChatMessage>& next = model->requests[1];
    ASSERT_EQ(next.size(), 4u);
    EXPECT_EQ(next[0].role, "user");
    EXPECT_EQ(next[1].role, "assistant");
    EXPECT_EQ(next[2].role, "toolResult");
    EXPECT_EQ(next[2].toolCallId, "call-read");
    EXPECT_EQ(next[2].toolName, "read");
    EXPECT_FALSE(next[2].isError);
    EXPECT_EQ(textOf(next[2]), "first line\nsecond line\n");
    EXPECT_EQ(next[3].role, "toolResult");
    EXPECT_EQ(next[3].toolCallId, "call-bash");
    EXPECT_EQ(next[3].toolName, "bash");
    EXPECT_FALSE(next[3].isError);
    EXPECT_EQ(textOf(next[3]), "from bash\n\nExit code: 0");

    // The second reply ended the turn, and the chat holds what the requests held.
    EXPECT_EQ(session->runStatus(), RunStatus::idle);
    EXPECT_FALSE(session->errorCode());
    std::vector<ChatMessage> conversation;
    for (const ChatMessage& message : session->history()) {
        if (message.role != "system")
            conversation.push_back(message);
    }
    ASSERT_EQ(conversation.size(), 5u);
    EXPECT_EQ(conversation[2].toolCallId, "call-read");
    EXPECT_EQ(conversation[3].toolCallId, "call-bash");
    EXPECT_EQ(textOf(conversation.back()), "Both done.");
    const std::vector<std::string> types = eventTypes(session);
    EXPECT_EQ(std::count(types.begin(), types.end(), "turn_end"), 2);
}

// A Stop while a call runs reaches the call through the batch: the command
// is interrupted, its result says so, and the run ends cancelled without a
// further request.
TEST_F(TurnRunLoopTest, AStopWhileABashCallRunsInterruptsItAndEndsTheRunCancelled)
{
    const std::filesystem::path work = h.folder.path() / "work";
    std::filesystem::create_directories(work);
    auto mcp = std::make_shared<MCPManager>(h.context.get_executor(), work, std::vector<std::filesystem::path> {}, std::nullopt);
    auto tools = std::make_shared<NativeTools>(h.context.get_executor(), work, std::vector<std::filesystem::path> {},
        h.folder.path() / "tool-output", mcp);
    loop = std::make_shared<TurnRunLoop>(clock, nullptr, std::make_shared<ToolCallBatch>());
    AgentSession::OpenParameters p = h.parameters();
    p.client = model;
    p.cwd = work;
    p.tools = tools;
    auto session = openWith(std::move(p));

    const ToolCall longCall { "call-bash", "bash", JSON::makeObject({ { "command", JSON("echo started; sleep 300") } }),
        std::nullopt, std::nullopt };
    model->steps.push_back([longCall](ModelClient::DeltaReceiver) -> asio::awaitable<ModelReply> {
        ModelReply reply = replyOf("Running it.");
        reply.message.content.push_back(JSON::makeObject({ { "type", JSON("toolCall") }, { "id", JSON(longCall.id) },
            { "name", JSON(longCall.name) }, { "arguments", longCall.arguments } }));
        reply.calls.push_back(longCall);
        co_return reply;
    });
    model->steps.push_back(streaming({ "never asked" }));
    submit(session);
    ASSERT_TRUE(test::waitUntil([&] {
        h.runUntilIdle();
        return h.on(session, [](AgentSession& s) { return s.toolInvocationBegan("call-bash"); });
    }));
    EXPECT_EQ(session->runStatus(), RunStatus::waitingTool);

    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    ASSERT_TRUE(test::waitUntil([&] {
        h.runUntilIdle();
        return session->runStatus() == RunStatus::cancelled;
    }));
    EXPECT_EQ(model->requests.size(), 1u);
    const std::vector<ChatMessage>& history = session->history();
    const auto result = std::find_if(history.begin(), history.end(), [](const ChatMessage& m) { return m.role == "toolResult"; });
    ASSERT_NE(result, history.end());
    EXPECT_EQ(result->toolCallId, "call-bash");
    EXPECT_TRUE(result->isError);
    EXPECT_EQ(std::count_if(history.begin(), history.end(), [](const ChatMessage& m) { return m.role == "toolResult"; }), 1);
    EXPECT_NE(textOf(*result).find("Tool interrupted."), std::string::npos) << textOf(*result);
}

} // namespace
} // namespace quix

// The side file of the streaming reply and the links of the run's requests.
namespace quix {
namespace {

std::filesystem::path sideFileOf(SessionHarness& h)
{
    return PartialReplyLog::path(test::journalFile(h));
}

std::string fileText(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// Streams the pieces, waits `delay` on the clock, then returns their text as
// the reply, or throws `error` when one is given.
ScriptedModel::Step streamingThenWaiting(std::shared_ptr<VirtualClock> clock, std::vector<std::string> pieces,
    Clock::Duration delay, std::optional<AgentError> error = std::nullopt)
{
    return [clock, pieces, delay, error](ModelClient::DeltaReceiver onDelta) -> asio::awaitable<ModelReply> {
        std::string text;
        for (const std::string& piece : pieces) {
            StreamDelta delta = StreamDelta::text(piece);
            co_await onDelta(std::move(delta));
            text += piece;
        }
        co_await clock->sleepFor(delay);
        if (error)
            throw *error;
        co_return replyOf(text);
    };
}

TEST_F(TurnRunLoopTest, TheStreamedTextReachesTheSideFileWithinTheBatchWindowAndGoesWithTheJournaledReply)
{
    auto session = open();
    model->steps.push_back(streamingThenWaiting(clock, { "Partial ", "answer" }, 1s));
    submit(session);
    const std::string replyID = session->partialID().value_or("");
    ASSERT_FALSE(replyID.empty());
    EXPECT_EQ(fileText(sideFileOf(h)), "");

    clock->advance(99ms);
    h.runUntilIdle();
    EXPECT_EQ(fileText(sideFileOf(h)), "");
    clock->advance(1ms);
    h.runUntilIdle();
    // One batch: the header that ties the reply to the journal, the batch's
    // time, and the two deltas joined into one entry.
    const std::string side = fileText(sideFileOf(h));
    ASSERT_NE(side, "") << side;
    EXPECT_NE(side.find("\"reply\":\"" + replyID + "\""), std::string::npos) << side;
    EXPECT_NE(side.find("\"turn\":\"u-1\""), std::string::npos) << side;
    EXPECT_NE(side.find("\"attemptID\":\"attempt-1\""), std::string::npos) << side;
    EXPECT_NE(side.find(R"({"t":"Partial answer"})"), std::string::npos) << side;
    const PartialReplyLog::Restoration restored
        = PartialReplyLog::restore(test::journalFile(h), std::filesystem::file_size(test::journalFile(h)));
    ASSERT_TRUE(restored.reply);
    EXPECT_EQ(restored.reply->text, "Partial answer");

    // The reply arrives and is journaled: its side file has done its work.
    clock->advance(1s);
    h.runUntilIdle();
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_EQ(textOf(session->history().back()), "Partial answer");
    EXPECT_FALSE(std::filesystem::exists(sideFileOf(h)));
    EXPECT_FALSE(session->partialReplyLog());
}

TEST_F(TurnRunLoopTest, ABatchOf16KiBIsWrittenAtOnce)
{
    auto session = open();
    const std::string large(PartialReplyLog::batchBytes, 'x');
    model->steps.push_back(stalling(clock, { "small", large }));
    submit(session);
    // No time passed: the size alone made the write due.
    EXPECT_NE(fileText(sideFileOf(h)).find("small" + large), std::string::npos);
    ASSERT_TRUE(session->partialReplyLog());
    EXPECT_EQ(session->partialReplyLog()->writes(), 1);
    h.on(session, [](AgentSession& s) { s.stopRun(true); });
}

TEST_F(TurnRunLoopTest, AStoppedReplyIsJournaledAsInterruptedAndItsSideFileGoes)
{
    auto session = open();
    model->steps.push_back(stalling(clock, { "Half an ", "answer" }));
    submit(session);
    clock->advance(100ms);
    h.runUntilIdle();
    ASSERT_NE(fileText(sideFileOf(h)).find("Half an answer"), std::string::npos);

    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    EXPECT_EQ(session->runStatus(), RunStatus::cancelled);
    const ChatMessage& kept = session->history().back();
    EXPECT_EQ(textOf(kept), "Half an answer");
    EXPECT_EQ(kept.stopReason, "interrupted");
    EXPECT_FALSE(kept.replayEligible);
    EXPECT_TRUE(ToolHistoryIndex::toolCalls(kept).empty());
    // Named by the attempt that streamed it.
    EXPECT_EQ(kept.requestAttemptIDs, std::vector<std::string> { "attempt-1" });
    EXPECT_FALSE(std::filesystem::exists(sideFileOf(h)));
    EXPECT_FALSE(session->partialReplyUnsaved());
}

TEST_F(TurnRunLoopTest, AnUnexplainedIncompleteReplyTakesItsSideFileWithIt)
{
    auto session = open({ true, 2, 500 });
    model->steps.push_back(streamingThenWaiting(clock, { "wrong" }, 200ms, AgentError::providerIncomplete(JSON())));
    model->steps.push_back(stalling(clock, { "right" }));
    submit(session);
    clock->advance(100ms);
    h.runUntilIdle();
    ASSERT_NE(fileText(sideFileOf(h)).find("wrong"), std::string::npos);

    // The attempt ends incomplete without a reason: its output is not a
    // reply, so no later open may bring it back.
    clock->advance(100ms);
    h.runUntilIdle();
    EXPECT_EQ(session->runStatus(), RunStatus::retrying);
    EXPECT_FALSE(std::filesystem::exists(sideFileOf(h)));

    clock->advance(500ms);
    h.runUntilIdle();
    ASSERT_EQ(model->requests.size(), 2u);
    clock->advance(100ms);
    h.runUntilIdle();
    const std::string side = fileText(sideFileOf(h));
    EXPECT_NE(side.find("right"), std::string::npos) << side;
    EXPECT_EQ(side.find("wrong"), std::string::npos) << side;
    h.on(session, [](AgentSession& s) { s.stopRun(true); });
}

TEST_F(TurnRunLoopTest, AnInterruptedReplyTheJournalRefusesStaysInItsSideFileForTheNextOpen)
{
    AgentSession::OpenParameters p = h.parameters();
    p.client = model;
    bool refuse = true;
    p.beforeAppend = [&refuse](const JSON& record) {
        if (refuse && JSON::member(JSON::member(record, "message"), "nativeStopReason") == JSON("interrupted"))
            throw AgentError("write_refused", "The disk refused the record");
    };
    auto session = openWith(std::move(p), QuixProviderRules::RetrySettings { false, 0, 1 });
    // The reply streams for less than the batch window before the Stop: the
    // ending writes it out itself.
    model->steps.push_back(stalling(clock, { "Kept ", "anyway" }));
    submit(session);
    const std::string replyID = session->partialID().value_or("");
    EXPECT_EQ(fileText(sideFileOf(h)), "");

    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    EXPECT_EQ(session->runStatus(), RunStatus::cancelled);
    EXPECT_TRUE(session->partialReplyUnsaved());
    EXPECT_NE(session->history().back().id, replyID);
    EXPECT_NE(fileText(sideFileOf(h)).find("Kept anyway"), std::string::npos);

    // The next open puts the reply back into the chat.
    refuse = false;
    h.await(session->close());
    AgentSession::OpenParameters again = h.parameters();
    again.client = model;
    again.journalPath = test::journalFile(h).string();
    auto reopened = h.open(std::move(again));
    ASSERT_TRUE(AgentSession::lastIndex(reopened->history(), replyID));
    EXPECT_EQ(textOf(reopened->history()[*AgentSession::lastIndex(reopened->history(), replyID)]), "Kept anyway");
    EXPECT_FALSE(std::filesystem::exists(sideFileOf(h)));
}

TEST_F(TurnRunLoopTest, TheRunsEndingHandsTheRequestLinksToTheTraceStoreBeforeTheChatSettles)
{
    std::vector<JSON> packets;
    AgentSession::OpenParameters p = h.parameters();
    p.client = model;
    p.traces = TraceStore::create(h.context.get_executor(), [&packets](JSON packet) -> asio::awaitable<bool> {
        packets.push_back(std::move(packet));
        co_return true;
    });
    auto session = openWith(std::move(p), QuixProviderRules::RetrySettings { false, 0, 1 });
    model->steps.push_back(stalling(clock, { "Cut ", "short" }));
    submit(session);
    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    h.runUntilIdle();

    // The request's ledger row and the interrupted reply came of attempt 1.
    const ChatMessage& reply = session->history().back();
    const ChatMessage& ledger = session->history()[session->history().size() - 2];
    ASSERT_EQ(ledger.kind, "requestLedger");
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(JSON::member(packets[0], "type"), JSON("links"));
    EXPECT_EQ(JSON::member(packets[0], "attemptId"), JSON("attempt-1"));
    std::vector<std::string> linked;
    for (const JSON& id : JSON::arrayElements(JSON::member(packets[0], "outputMessageIds")))
        linked.push_back(*id.stringIfAny());
    std::sort(linked.begin(), linked.end());
    std::vector<std::string> expected { ledger.id, reply.id };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(linked, expected);
    EXPECT_TRUE(session->pendingRequestLinks().empty());
}

TEST_F(TurnRunLoopTest, AReplyStartsWithAnEmptyMessageStart)
{
    auto session = open();
    model->steps.push_back(streaming({ "Hi" }));
    submit(session);
    const std::vector<JSON> starts = eventsNamed(session, "message_start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], JSON(JSON::Object {}));
}

ResponsePartEvent textPart(std::string attemptID, std::int64_t ordinal, std::string update, std::string text)
{
    ResponsePartEvent event;
    event.attemptID = std::move(attemptID);
    event.ordinal = ordinal;
    event.itemID = "output-0";
    event.outputIndex = 0;
    event.partIndex = 0;
    event.kind = "text";
    event.update = std::move(update);
    event.text = std::move(text);
    event.evidence = "observed";
    return event;
}

TEST_F(TurnRunLoopTest, StreamedPartsTakeTheChatsNextOrdinalsAndAStoppedReplyIsNamedByItsLastPartsAttempt)
{
    auto session = open();
    const std::int64_t before = session->presentationOrdinal();
    model->steps.push_back([this](ModelClient::DeltaReceiver onDelta) -> asio::awaitable<ModelReply> {
        for (StreamDelta delta : { StreamDelta::text("Hel"), StreamDelta { textPart("attempt-x", 1, "begin", "Hel") },
                 StreamDelta { textPart("attempt-x", 2, "append", "lo") }, StreamDelta { textPart("attempt-x", 2, "append", "lo") },
                 StreamDelta::text("lo") })
            co_await onDelta(std::move(delta));
        co_await clock->sleepFor(std::chrono::hours(1));
        co_return replyOf("never");
    });
    submit(session);
    // The duplicate part takes an ordinal too.
    EXPECT_EQ(session->presentationOrdinal(), before + 3);
    const auto& segments = session->partialTimeline().segments();
    ASSERT_EQ(segments.size(), 1u);
    // The segment keeps the part that began it.
    EXPECT_EQ(segments.back().part.sessionOrdinal, before + 1);

    clock->advance(100ms);
    h.runUntilIdle();
    const std::string side = fileText(sideFileOf(h));
    EXPECT_NE(side.find("\"p\""), std::string::npos) << side;
    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    const ChatMessage& kept = session->history().back();
    EXPECT_EQ(textOf(kept), "Hello");
    // The attempt of the part that streamed last, not the request's.
    EXPECT_EQ(kept.requestAttemptIDs, std::vector<std::string> { "attempt-x" });
}

TEST_F(TurnRunLoopTest, FailuresThatAreNotRetriedEndTheTurnAfterOneAttemptWithTheirOwnMessage)
{
    AgentError quota("provider_http", "The gateway refused the request: quota.");
    quota.providerMessage = "HTTP 429 Too Many Requests: insufficient_quota: You exceeded your current quota";
    AgentError incomplete = AgentError::providerIncomplete(JSON("content_filter"));
    struct Case {
        const char* name;
        QuixProviderRules::RetrySettings retry;
        AgentError error;
    };
    const Case cases[] = {
        // The quota words win over the rate limit's.
        { "quota", { true, 3, 500 }, quota },
        { "negative retry count", { true, -1, 500 }, rateLimited() },
        { "retries off", { false, 3, 500 }, rateLimited() },
        { "incomplete with a reason", { true, 3, 500 }, incomplete },
    };
    int chat = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model = std::make_shared<ScriptedModel>();
        AgentSession::OpenParameters p = h.parameters("s-" + std::to_string(++chat));
        p.client = model;
        auto session = openWith(std::move(p), c.retry);
        model->steps.push_back(failing(c.error, { "Some" }));
        model->steps.push_back(streaming({ "never sent" }));
        submit(session);
        clock->advance(1h);
        h.runUntilIdle();
        EXPECT_EQ(model->requests.size(), 1u);
        EXPECT_EQ(session->state(), SessionState::error);
        EXPECT_EQ(session->errorCode(), c.error.code);
        EXPECT_EQ(session->errorMessage(), c.error.message);
        EXPECT_TRUE(eventsNamed(session, "retry").empty());
        h.await(session->close());
    }
}

TEST_F(TurnRunLoopTest, ASideFileThatCannotBeWrittenNeverFailsTheReply)
{
    auto session = open();
    // The side file's name leads into a folder that does not exist: the log
    // cannot open it.
    std::filesystem::create_symlink(h.folder.path() / "missing" / "side", sideFileOf(h));
    model->steps.push_back(streamingThenWaiting(clock, { "Still ", "answered" }, 1s));
    submit(session);
    clock->advance(100ms);
    h.runUntilIdle();
    ASSERT_TRUE(session->partialReplyLog());
    EXPECT_TRUE(session->partialReplyLog()->isFailed());

    clock->advance(1s);
    h.runUntilIdle();
    EXPECT_EQ(session->state(), SessionState::idle);
    EXPECT_FALSE(session->errorMessage());
    EXPECT_EQ(textOf(session->history().back()), "Still answered");
}

TEST_F(TurnRunLoopTest, ABatchOfDeltasIsAppliedInOrderWithAnUpdateForEach)
{
    // The batch stays unanswered until the run is stopped, so the chat keeps
    // what the batch built as its partial reply.
    auto session = open();
    model->steps.push_back([this](ModelClient::DeltaReceiver onDelta) -> asio::awaitable<ModelReply> {
        std::vector<StreamDelta> batch { StreamDelta::thinking("Hm"), StreamDelta::text("Hel"), StreamDelta::thinking("m."),
            StreamDelta::text("lo "), StreamDelta::text("there") };
        co_await onDelta(std::move(batch));
        co_await clock->sleepFor(std::chrono::hours(1));
        co_return replyOf("never");
    });
    submit(session);
    EXPECT_TRUE(session->modelActive());
    // The request's observation is announced as "monitoring" (and its
    // published view as "request.usage") beside them.
    std::vector<std::string> types = eventTypes(session);
    std::erase(types, std::string("monitoring"));
    std::erase(types, std::string("request.usage"));
    const std::vector<std::string> expectedTail { "message_start", "message_update", "message_update", "message_update",
        "message_update", "message_update" };
    ASSERT_GE(types.size(), expectedTail.size());
    EXPECT_EQ(std::vector<std::string>(types.end() - static_cast<std::ptrdiff_t>(expectedTail.size()), types.end()), expectedTail);

    h.on(session, [](AgentSession& s) { s.stopRun(true); });
    EXPECT_EQ(session->runStatus(), RunStatus::cancelled);
    const ChatMessage& kept = session->history().back();
    EXPECT_EQ(kept.role, "assistant");
    EXPECT_EQ(textOf(kept), "Hello there");
    EXPECT_EQ(kept.thinkingText(), "Hmm.");
}

} // namespace
} // namespace quix
