// The ways a turn ends badly, through the real host binary and the loopback
// gateway: an error event in the stream, a connection dropped mid-stream,
// replies that end incomplete, and a rate limit that a retry gets past. Each
// ends the turn as the chat's file, its state record and its snapshot say.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/TempDir.h"
#include "QuixTestSupport/Waiting.h"

#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::contents;
using test::messages;
using test::Project;
using test::ProtocolDriver;
using test::resultOf;
using test::records;
using test::text;
using test::textOf;
using fakegateway::Ending;
using fakegateway::ResponsesStream;

// The data of the last custom record of this type; null without one.
JSON lastCustom(const std::filesystem::path& journal, const std::string& customType)
{
    JSON found;
    for (const JSON& record : records(journal)) {
        if (text(record, "customType") == customType)
            found = JSON::member(record, "data");
    }
    return found;
}

std::vector<std::string> partTypes(const JSON& message)
{
    std::vector<std::string> types;
    for (const JSON& part : JSON::arrayElements(JSON::member(message, "content")))
        types.push_back(text(part, "type"));
    return types;
}

JSON attemptsOf(const JSON& message)
{
    return JSON::member(message, "nativeRequestAttemptIds");
}

JSON retry(bool enabled, std::int64_t maxRetries)
{
    return JSON::makeObject({ { "enabled", JSON(enabled) }, { "maxRetries", JSON(maxRetries) }, { "baseDelayMs", JSON(1) } });
}

// A host with the project's chat "chat-1" on the gateway, the retry settings
// given, and one message sent.
class FailingTurn : public ::testing::Test {
protected:
    void SetUp() override { gateway.start(); }

    void send(const JSON& retrySettings, const std::string& message = "Go on.")
    {
        ASSERT_EQ(text(host.hello(), "kind"), "ready");
        (void)resultOf(host.command("retry.configure", retrySettings));
        (void)resultOf(host.command("workspace.open", project.workspace()));
        test::submit(host, gateway.baseURL(), message);
    }

    // The snapshot once the chat rests in `state` with the run settled.
    JSON restingIn(const std::string& state)
    {
        return test::restingWhen(host, gateway.baseURL(), [&](const JSON& snapshot) {
            return text(snapshot, "state") == state
                && JSON::member(JSON::member(snapshot, "activity"), "modelActive") == JSON(false)
                && text(lastCustom(journal(), "quix-app.native.state.v1"), "runStatus") != "running";
        });
    }

    void TearDown() override
    {
        // The run's side file never outlives a run that ended in the host.
        EXPECT_FALSE(std::filesystem::exists(project.journal("chat-1").native() + ".stream"));
        EXPECT_TRUE(host.sendShutdown());
        EXPECT_EQ(host.waitForExit().status, 0);
    }

    [[nodiscard]] std::filesystem::path journal() const { return project.journal("chat-1"); }

    // What a failed run leaves: the snapshot, the state record and the task's
    // terminal record agree on how it ended.
    void expectFailed(const JSON& snapshot, const std::string& code, const std::string& message)
    {
        EXPECT_EQ(text(snapshot, "runStatus"), "failed");
        EXPECT_EQ(text(snapshot, "preflightError"), message);
        EXPECT_EQ(JSON::member(snapshot, "queuePaused"), JSON(true));
        const JSON state = lastCustom(journal(), "quix-app.native.state.v1");
        EXPECT_EQ(text(state, "runStatus"), "failed");
        EXPECT_EQ(text(state, "errorCode"), code);
        EXPECT_EQ(text(state, "errorMessage"), message);
        EXPECT_EQ(JSON::member(state, "active"), JSON(false));
        const JSON task = lastCustom(journal(), "quix-app.task-terminal.v1");
        EXPECT_EQ(text(task, "outcome"), "failed");
        EXPECT_EQ(text(task, "errorCode"), code);
        EXPECT_EQ(text(task, "detail"), message);
    }

    // An unfinished reply in the chat's file: its text as it streamed,
    // interrupted, never sent again as a reply, no tool calls, named by the
    // attempt that streamed it.
    void expectUnfinished(const JSON& reply, const std::string& words)
    {
        EXPECT_EQ(textOf(reply), words);
        EXPECT_EQ(partTypes(reply), std::vector<std::string> { "text" });
        EXPECT_EQ(text(reply, "nativeStopReason"), "interrupted");
        EXPECT_EQ(JSON::member(reply, "nativeReplayEligible"), JSON(false));
        ASSERT_EQ(JSON::arrayElements(attemptsOf(reply)).size(), 1u) << JSON::encodedText(reply);
    }

    Project project;
    fakegateway::FakeGateway gateway;
    ProtocolDriver host;
};

TEST_F(FailingTurn, AnErrorEventMidStreamIsRetriedAndThenEndsTheTurnWithItsMessage)
{
    gateway.enqueue(ResponsesStream().text("First try", 2).errorEvent("server_error", "Upstream exploded").reply());
    gateway.enqueue(ResponsesStream().text("Second try", 2).errorEvent("server_error", "Upstream exploded").reply());
    send(retry(true, 1));
    const JSON snapshot = restingIn("error");
    expectFailed(snapshot, "provider_failed", "Failed after 2 attempts. Upstream exploded (server_error)");
    EXPECT_EQ(gateway.requestCount(), 2);

    // Each attempt's text stays as a message of its own.
    const std::vector<JSON> replies = messages(journal(), "assistant");
    ASSERT_EQ(replies.size(), 2u);
    expectUnfinished(replies[0], "First try");
    expectUnfinished(replies[1], "Second try");
    EXPECT_NE(attemptsOf(replies[0]), attemptsOf(replies[1]));
    EXPECT_EQ(JSON::member(snapshot, "assistantMessageCount"), JSON(2));
    // The unfinished first reply is not sent again with the retry.
    const std::string second = gateway.requests()[1].body;
    EXPECT_EQ(second.find("First try"), std::string::npos) << second;
}

TEST_F(FailingTurn, AConnectionDroppedMidStreamEndsTheTurnAndKeepsWhatArrived)
{
    // The connection closes a few bytes into the event after the second
    // text delta.
    const ResponsesStream stream = ResponsesStream().text("Hello there", 4);
    std::int64_t cut = 0;
    int deltas = 0;
    for (const std::string& piece : stream.pieces()) {
        cut += static_cast<std::int64_t>(piece.size());
        if (piece.find("response.output_text.delta") != std::string::npos && ++deltas == 2)
            break;
    }
    gateway.enqueue(stream.reply().closeAfterBodyBytes(cut + 5));
    send(retry(false, 0));
    const JSON snapshot = restingIn("error");
    const std::vector<JSON> replies = messages(journal(), "assistant");
    ASSERT_EQ(replies.size(), 1u);
    expectFailed(snapshot, "provider_transport",
        "The gateway could not be reached; check the base URL, that the gateway is running, and your network. "
        "Inspect request "
            + JSON::stringValue(JSON::arrayElements(attemptsOf(replies[0])).front()).value_or("") + ".");
    EXPECT_FALSE(textOf(replies[0]).empty());
    EXPECT_EQ(std::string("Hello there").rfind(textOf(replies[0]), 0), 0u) << textOf(replies[0]);
    EXPECT_EQ(text(replies[0], "nativeStopReason"), "interrupted");
    EXPECT_EQ(JSON::member(replies[0], "nativeReplayEligible"), JSON(false));
    EXPECT_EQ(gateway.requestCount(), 1);
}

TEST_F(FailingTurn, AReplyIncompleteWithoutAReasonIsDiscardedAndSentAgain)
{
    gateway.enqueue(ResponsesStream().text("Discarded words", 2).incomplete("").reply());
    gateway.enqueue(ResponsesStream().text("The real answer.", 2).reply());
    send(retry(true, 2));
    const JSON snapshot = restingIn("idle");
    EXPECT_EQ(text(snapshot, "runStatus"), "idle");
    EXPECT_EQ(JSON::member(snapshot, "preflightError"), JSON());
    EXPECT_EQ(gateway.requestCount(), 2);
    // The incomplete attempt's output is gone, from the chat and from the
    // next request; only the answer is kept.
    const std::vector<JSON> replies = messages(journal(), "assistant");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(textOf(replies[0]), "The real answer.");
    EXPECT_EQ(contents(journal()).find("Discarded words"), std::string::npos);
    EXPECT_EQ(gateway.requests()[1].body.find("Discarded words"), std::string::npos);
    EXPECT_EQ(text(lastCustom(journal(), "quix-app.task-terminal.v1"), "outcome"), "completed");
}

TEST_F(FailingTurn, AReplyIncompleteWithAReasonIsNotRetriedAndFailsTheTurn)
{
    gateway.enqueue(ResponsesStream().text("Filtered", 2).incomplete("content_filter").reply());
    send(retry(true, 2));
    const JSON snapshot = restingIn("error");
    expectFailed(snapshot, "provider_incomplete", "Response incomplete: content_filter");
    EXPECT_EQ(gateway.requestCount(), 1);
    const std::vector<JSON> replies = messages(journal(), "assistant");
    ASSERT_EQ(replies.size(), 1u);
    expectUnfinished(replies[0], "Filtered");
}

TEST_F(FailingTurn, RepliesCutAtTheOutputLimitAreKeptTheirToolCallsAreNotRunAndTheTurnEndsOutputLimited)
{
    // The first reply's call is answered as not executed and the turn goes
    // on; the second reply, cut short too, ends the turn.
    gateway.enqueue(ResponsesStream()
                        .text("Writing the file", 2)
                        .toolCall("call_bash", "bash", R"({"command":"echo ran >> runs.txt"})")
                        .incomplete("max_output_tokens")
                        .reply());
    gateway.enqueue(ResponsesStream().text("The arguments were too long to", 2).incomplete("max_output_tokens").reply());
    send(retry(true, 2));
    const JSON snapshot = restingIn("idle");
    EXPECT_EQ(text(snapshot, "runStatus"), "idle");
    EXPECT_EQ(JSON::member(snapshot, "preflightError"), JSON());
    EXPECT_EQ(gateway.requestCount(), 2);
    EXPECT_FALSE(std::filesystem::exists(project.root / "runs.txt"));

    const std::vector<JSON> replies = messages(journal(), "assistant");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(textOf(replies[0]), "Writing the file");
    EXPECT_EQ(text(replies[0], "nativeStopReason"), "length");
    EXPECT_EQ(textOf(replies[1]), "The arguments were too long to");
    EXPECT_EQ(text(replies[1], "nativeStopReason"), "length");
    const std::string notExecuted = "Tool call \"bash\" was not executed: the response hit the output token limit, so its "
                                    "arguments may be truncated. Re-issue the tool call with complete arguments.";
    const std::vector<JSON> results = messages(journal(), "toolResult");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(text(results[0], "toolCallId"), "call_bash");
    EXPECT_EQ(JSON::member(results[0], "isError"), JSON(true));
    EXPECT_EQ(textOf(results[0]), notExecuted);
    // The next request carries that answer.
    EXPECT_NE(gateway.requests()[1].body.find("Re-issue the tool call with complete arguments."), std::string::npos);
    EXPECT_EQ(text(lastCustom(journal(), "quix-app.task-terminal.v1"), "outcome"), "output-limited");
}

TEST_F(FailingTurn, ARateLimitedRequestIsSentAgainAndItsAnswerKept)
{
    gateway.enqueue(fakegateway::Reply::error(429, { "Rate limit reached for requests", "rate_limit_error", std::nullopt, "429" }));
    gateway.enqueue(ResponsesStream().text("Answered on the second try.", 2).reply(Ending::done()));
    send(retry(true, 2));
    const JSON snapshot = restingIn("idle");
    EXPECT_EQ(text(snapshot, "runStatus"), "idle");
    EXPECT_EQ(JSON::member(snapshot, "preflightError"), JSON());
    EXPECT_EQ(gateway.requestCount(), 2);
    // The same request went out twice.
    const auto requests = gateway.requests();
    EXPECT_EQ(requests[0].body, requests[1].body);
    const std::vector<JSON> replies = messages(journal(), "assistant");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(textOf(replies[0]), "Answered on the second try.");
    EXPECT_EQ(text(lastCustom(journal(), "quix-app.task-terminal.v1"), "outcome"), "completed");
}

TEST_F(FailingTurn, ARateLimitThatOutlastsTheRetriesFailsTheTurnSayingHowManyAttemptsWereMade)
{
    for (int attempt = 0; attempt < 2; ++attempt)
        gateway.enqueue(fakegateway::Reply::error(429, { "Rate limit reached for requests", "rate_limit_error", std::nullopt, "429" }));
    send(retry(true, 1));
    const JSON snapshot = restingIn("error");
    EXPECT_EQ(gateway.requestCount(), 2);
    EXPECT_EQ(text(snapshot, "preflightError").rfind("Failed after 2 attempts. ", 0), 0u) << text(snapshot, "preflightError");
    EXPECT_EQ(text(lastCustom(journal(), "quix-app.native.state.v1"), "errorCode"), "provider_http");
    EXPECT_TRUE(messages(journal(), "assistant").empty());
}

} // namespace
} // namespace quix
