#include "ProviderClient/ConnectionProbe.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Task.h"
#include "ProviderClient/ModelClient.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/Waiting.h"
#include "Values/AgentError.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace quix {
namespace {

using namespace std::chrono_literals;
using test::ThrowsAgentError;

// What reached the client of one probe.
struct SentRequest {
    Profile profile;
    std::string apiKey;
    std::vector<ChatMessage> messages;
    std::string instructions;
    std::size_t toolCount { 0 };
    std::string sessionID;
    std::string turnID;
    std::string purpose;
};

// A model client whose plain request records what it was given and then does
// what the test says: answer, fail, or wait on the virtual clock.
class ScriptedClient final : public ModelClient {
public:
    using ModelClient::complete;
    using Answer = std::function<ModelReply()>;

    ScriptedClient(Clock* clock, Answer answer, Clock::Duration takes = 0s)
        : clock_(clock)
        , answer_(std::move(answer))
        , takes_(takes)
    {
    }

    asio::awaitable<ModelReply> complete(Profile profile, std::string apiKey,
        std::shared_ptr<const PreparedRequest> request, std::string sessionID, std::string turnID, std::string purpose,
        DeltaReceiver onDelta) override
    {
        sent.push_back({ std::move(profile), std::move(apiKey), request->messages, request->instructions,
            request->definitions.size(), std::move(sessionID), std::move(turnID), std::move(purpose) });
        co_await onDelta(StreamDelta::text("O"));
        if (takes_ > 0s)
            co_await clock_->sleepFor(takes_);
        co_return answer_();
    }

    std::vector<SentRequest> sent;

private:
    Clock* clock_;
    Answer answer_;
    Clock::Duration takes_;
};

ModelReply replyWithText(const std::string& text, std::vector<std::string> attempts = { "attempt-1", "attempt-2" })
{
    ModelReply reply;
    reply.message = ChatMessage("assistant", { textContentPart(text) });
    reply.message.requestAttemptIDs = std::move(attempts);
    return reply;
}

JSON profileRaw(std::int64_t maxOutput = 32'000)
{
    JSON raw = JSON::parse(R"({"id":"work","api":"openai-responses","modelId":"gpt-5","providerId":"litellm",)"
                           R"("contextWindow":400000,"baseUrl":"https://gateway.example","reasoning":true,)"
                           R"("thinkingLevel":"high","compat":{"supportsMaxOutputTokens":false,"supportsDeveloperRole":false}})");
    JSON::setMember(raw, "maxOutputTokens", JSON(maxOutput));
    return raw;
}

struct Outcome {
    bool finished { false };
    std::optional<JSON> result;
    std::exception_ptr error;

    // Rethrows the probe's failure, for ThrowsAgentError.
    void rethrow() const
    {
        if (error)
            std::rethrow_exception(error);
    }
};

asio::awaitable<void> runProbe(Profile profile, std::string apiKey, std::shared_ptr<ModelClient> client, Clock* clock,
    Outcome* outcome)
{
    try {
        outcome->result = co_await ConnectionProbe::run(std::move(profile), std::move(apiKey), "session-1",
            std::move(client), 25s, clock);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
}

class ConnectionProbeTest : public ::testing::Test {
protected:
    void runUntilIdle() { test::runUntilIdle(context); }

    TaskHandle start(std::shared_ptr<ModelClient> client, std::string apiKey = "sk-test", JSON raw = profileRaw())
    {
        return spawnTask(context.get_executor(), runProbe(Profile::parse(raw), std::move(apiKey), std::move(client), &clock, &outcome),
            "probe");
    }

    Outcome probe(ScriptedClient::Answer answer, std::string apiKey = "sk-test", JSON raw = profileRaw())
    {
        client = std::make_shared<ScriptedClient>(&clock, std::move(answer));
        (void)start(client, std::move(apiKey), std::move(raw));
        runUntilIdle();
        EXPECT_TRUE(outcome.finished);
        return outcome;
    }

    asio::io_context context;
    VirtualClock clock;
    std::shared_ptr<ScriptedClient> client;
    Outcome outcome;
};

TEST_F(ConnectionProbeTest, AShortAnswerVerifiesTheConnection)
{
    const Outcome result = probe([] { return replyWithText("OK"); });
    ASSERT_TRUE(result.result.has_value());
    EXPECT_EQ(JSON::encodedText(*result.result), R"({"attemptId":"attempt-1","model":"gpt-5","verified":true})");

    ASSERT_EQ(client->sent.size(), 1u);
    const SentRequest& sent = client->sent.front();
    EXPECT_EQ(sent.apiKey, "sk-test");
    EXPECT_EQ(sent.sessionID, "session-1");
    EXPECT_EQ(sent.purpose, "connection-test");
    EXPECT_EQ(sent.turnID.size(), 36u);
    EXPECT_EQ(sent.toolCount, 0u);
    EXPECT_EQ(sent.instructions, "This is a connection test. Reply briefly with OK.");
    ASSERT_EQ(sent.messages.size(), 1u);
    EXPECT_EQ(sent.messages.front().role, "user");
    EXPECT_EQ(sent.messages.front().text(), "Reply with OK to confirm this connection.");
}

TEST_F(ConnectionProbeTest, TheTestProfileAsksForAShortAnswerWithoutReasoning)
{
    (void)probe([] { return replyWithText("fine"); });
    const Profile& sent = client->sent.front().profile;
    EXPECT_EQ(sent.maxOutput, 256);
    EXPECT_EQ(sent.outputCap, 256);
    // The profile said the model takes no output limit; the test sends one.
    EXPECT_EQ(sent.requestOutputLimit(), 256);
    EXPECT_EQ(JSON::encodedText(JSON::member(sent.raw, "compat")),
        R"({"supportsDeveloperRole":false,"supportsMaxOutputTokens":true})");
    EXPECT_EQ(JSON::stringValue(JSON::member(sent.raw, "thinkingLevel")), "default");
    EXPECT_EQ(JSON::boolValue(JSON::member(sent.raw, "reasoning")), false);

    ConnectionProbeTest::outcome = {};
    (void)probe([] { return replyWithText("fine"); }, "sk-test", profileRaw(100));
    EXPECT_EQ(client->sent.front().profile.maxOutput, 100);
}

TEST_F(ConnectionProbeTest, RefusesKeysBeforeSendingAnything)
{
    for (const char* key : { "", "sk\n", "sk\r1", "sk\xC2\x85", "sk\xE2\x80\xA8x" }) {
        SCOPED_TRACE(key);
        outcome = {};
        const Outcome result = probe([] { return replyWithText("OK"); }, key);
        EXPECT_THAT([&] { result.rethrow(); },
            ThrowsAgentError("connection_test_key", "Enter a valid API key before testing this connection."));
        EXPECT_TRUE(client->sent.empty());
    }
}

TEST_F(ConnectionProbeTest, ATestProfileTheParserRefusesComesBackUnchanged)
{
    // A profile that did not come from the parser: its raw object names no id.
    Profile handMade;
    handMade.model = "gpt-5";
    handMade.maxOutput = 100;
    client = std::make_shared<ScriptedClient>(&clock, [] { return replyWithText("OK"); });
    (void)spawnTask(context.get_executor(), runProbe(handMade, "sk-test", client, &clock, &outcome), "probe");
    runUntilIdle();
    ASSERT_TRUE(outcome.finished);
    EXPECT_THAT([&] { outcome.rethrow(); }, ThrowsAgentError("invalid_params", "Invalid profile id"));
    EXPECT_TRUE(client->sent.empty());
}

TEST_F(ConnectionProbeTest, JudgesTheReply)
{
    const char* empty = "The gateway returned no usable answer. Check that this model supports Responses text generation, then test again.";
    struct Case { const char* name; ScriptedClient::Answer answer; const char* code; const char* message; };
    const Case cases[] = {
        {"white space only", [] { return replyWithText(" \n\t\xE2\x80\xA8"); }, "connection_test_empty", empty},
        {"tool calls", [] {
             ModelReply reply = replyWithText("OK");
             reply.calls.push_back(ToolCall { "call-1", "read", JSON::Object {}, std::nullopt, std::nullopt });
             return reply;
         }, "connection_test_empty", empty},
        {"truncated", [] {
             ModelReply reply = replyWithText("O");
             reply.truncated = true;
             return reply;
         }, "connection_test_truncated",
            "The model reached the connection test's output limit. Choose a model that can return a short answer, then test again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcome = {};
        const Outcome result = probe(c.answer);
        EXPECT_THAT([&] { result.rethrow(); }, ThrowsAgentError(c.code, c.message));
    }

    outcome = {};
    const Outcome noAttempts = probe([] { return replyWithText("Sure.", {}); });
    ASSERT_TRUE(noAttempts.result.has_value());
    EXPECT_TRUE(JSON::isNull(JSON::member(*noAttempts.result, "attemptId")));
}

TEST_F(ConnectionProbeTest, TranslatesFailures)
{
    const std::string retried = " Details are available in Requests; the test was not retried.";
    struct Case { const char* name; std::function<void()> fail; const char* code; std::string message; };
    const Case cases[] = {
        {"403", [] { throw AgentError("provider_http", "Provider returned HTTP 403. Forbidden."); }, "connection_test_http",
            "The gateway rejected authentication. Check the API key and this model's access permissions." + retried},
        {"401", [] { throw AgentError("provider_http", "Provider returned HTTP 401."); }, "connection_test_http",
            "The gateway rejected authentication. Check the API key and this model's access permissions." + retried},
        {"404", [] { throw AgentError("provider_http", "Provider returned HTTP 404."); }, "connection_test_http",
            "The gateway could not find the Responses endpoint or model. Check the URL and model alias." + retried},
        {"429", [] { throw AgentError("provider_http", "Provider returned HTTP 429."); }, "connection_test_http",
            "The gateway rate limit or quota was reached. Check its quota and retry when available." + retried},
        {"301", [] { throw AgentError("provider_http", "Provider returned HTTP 301."); }, "connection_test_http",
            "The gateway redirected the request. Use its final Responses URL; redirects are not followed." + retried},
        {"500", [] { throw AgentError("provider_http", "Provider returned HTTP 500."); }, "connection_test_http",
            "The gateway rejected the test request. Check its Responses endpoint, model alias and request settings." + retried},
        {"other host error", [] { throw AgentError("provider_transport", "Could not connect"); }, "connection_test_failed",
            "The gateway did not complete a valid Responses answer. Check its URL and model support, then retry. Details are available in Requests."},
        {"not an AgentError", [] { throw std::runtime_error("boom"); }, "connection_test_failed",
            "The connection test failed. Check that the gateway is reachable, then retry. Details are available in Requests."},
        {"own code kept", [] { throw AgentError("connection_test_custom", "As it was."); }, "connection_test_custom", "As it was."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcome = {};
        auto fail = c.fail;
        const Outcome result = probe([fail]() -> ModelReply {
            fail();
            return {};
        });
        EXPECT_THAT([&] { result.rethrow(); }, ThrowsAgentError(c.code, c.message));
    }
}

TEST_F(ConnectionProbeTest, AGatewayThatNeverAnswersTimesOut)
{
    client = std::make_shared<ScriptedClient>(&clock, [] { return replyWithText("too late"); }, 1h);
    (void)start(client);
    runUntilIdle();
    clock.advance(25s - 1ns);
    runUntilIdle();
    EXPECT_FALSE(outcome.finished);
    clock.advance(1ns);
    runUntilIdle();
    ASSERT_TRUE(outcome.finished);
    EXPECT_THAT([&] { outcome.rethrow(); }, ThrowsAgentError("connection_test_timeout",
        "The gateway did not finish the small connection test in time. Check its availability or try a faster model, then test again."));
    // The request was cancelled, not left waiting.
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(ConnectionProbeTest, AnAnswerInsideTheLimitWins)
{
    client = std::make_shared<ScriptedClient>(&clock, [] { return replyWithText("OK"); }, 24s);
    (void)start(client);
    runUntilIdle();
    clock.advance(24s);
    runUntilIdle();
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.result.has_value());
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(ConnectionProbeTest, CancellingTheCommandCancelsTheRequest)
{
    client = std::make_shared<ScriptedClient>(&clock, [] { return replyWithText("OK"); }, 1h);
    const TaskHandle task = start(client);
    runUntilIdle();
    task.cancel();
    runUntilIdle();
    ASSERT_TRUE(outcome.finished);
    EXPECT_THROW(outcome.rethrow(), Cancelled);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

} // namespace
} // namespace quix
