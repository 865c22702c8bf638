// The connection probe end to end: the real provider client sending the test
// request to a loopback fake gateway.

#include "ProviderClient/ConnectionProbe.h"

#include "Capture/TraceStore.h"
#include "Concurrency/Blocking.h"
#include "Concurrency/EventLoop.h"
#include "Concurrency/Task.h"
#include "ProviderClient/ProviderClient.h"
#include "QuixTestSupport/Matchers.h"
#include "Values/AgentError.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace quix {
namespace {

using namespace std::chrono_literals;
using test::ThrowsAgentError;

const std::string retried = " Details are available in Requests; the test was not retried.";

struct Outcome {
    std::optional<JSON> result;
    std::exception_ptr error;
    std::atomic<bool> finished { false };

    void rethrow() const
    {
        if (error)
            std::rethrow_exception(error);
    }
};

asio::awaitable<void> runProbe(Profile profile, std::shared_ptr<ModelClient> client, Clock* clock, Outcome* outcome)
{
    try {
        outcome->result = co_await ConnectionProbe::run(std::move(profile), "sk-gateway-0123456789abcdef", "session-1",
            std::move(client), 25s, clock);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
}

class ConnectionProbeGatewayTest : public ::testing::Test {
protected:
    void SetUp() override { gateway.start(); }

    [[nodiscard]] Profile profile() const
    {
        JSON raw = JSON::parse(R"({"id":"work","api":"openai-responses","modelId":"gpt-5","providerId":"litellm",)"
                               R"("contextWindow":400000,"maxOutputTokens":32000})");
        JSON::setMember(raw, "baseUrl", JSON(gateway.baseURL()));
        return Profile::parse(raw);
    }

    // Runs a probe to its end on the real clock.
    void probe(Outcome* outcome)
    {
        runBlocking(loop.executor(), runProbe(profile(), client, &systemClock, outcome));
    }

    EventLoop loop { 2 };
    fakegateway::FakeGateway gateway;
    std::shared_ptr<TraceStore> traces
        = TraceStore::create(loop.executor(), [](JSON) -> asio::awaitable<bool> { co_return true; });
    std::shared_ptr<ProviderClient> client = std::make_shared<ProviderClient>(traces);
    SystemClock systemClock;
};

TEST_F(ConnectionProbeGatewayTest, AGatewayThatAnswersIsVerified)
{
    gateway.enqueue(fakegateway::ResponsesStream().text("OK", 2).reply());
    Outcome outcome;
    probe(&outcome);
    outcome.rethrow();
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(JSON::member(*outcome.result, "verified"), JSON(true));
    EXPECT_EQ(JSON::stringValue(JSON::member(*outcome.result, "model")), "gpt-5");
    const std::optional<std::string> attemptID = JSON::stringValue(JSON::member(*outcome.result, "attemptId"));
    ASSERT_TRUE(attemptID.has_value());
    EXPECT_EQ(attemptID->size(), 36u);

    // One request, with the short output limit and the test's own words.
    ASSERT_EQ(gateway.requestCount(), 1);
    const fakegateway::RecordedRequest request = gateway.requests().front();
    const JSON body = JSON::parse(request.body);
    EXPECT_EQ(JSON::member(body, "max_output_tokens"), JSON(256));
    EXPECT_NE(request.body.find("Reply with OK to confirm this connection."), std::string::npos);
    EXPECT_NE(request.body.find("This is a connection test. Reply briefly with OK."), std::string::npos);
    EXPECT_EQ(request.header("x-session-id"), "session-1");
}

TEST_F(ConnectionProbeGatewayTest, HTTPFailuresGetTheirSentences)
{
    struct Case { const char* name; fakegateway::Reply reply; std::string message; };
    const Case cases[] = {
        {"403", fakegateway::Reply::error(403, { "Forbidden", "auth_error", std::nullopt, "403" }),
            "The gateway rejected authentication. Check the API key and this model's access permissions." + retried},
        {"301", fakegateway::Reply::redirect(301, "https://elsewhere.example/v1/responses"),
            "The gateway redirected the request. Use its final Responses URL; redirects are not followed." + retried},
        {"500", fakegateway::Reply::error(500, { "Internal error", std::nullopt, std::nullopt, std::nullopt }),
            "The gateway rejected the test request. Check its Responses endpoint, model alias and request settings." + retried},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gateway.enqueue(c.reply);
        Outcome outcome;
        probe(&outcome);
        EXPECT_THAT([&] { outcome.rethrow(); }, ThrowsAgentError("connection_test_http", c.message));
    }
    // Never retried: one request per probe.
    EXPECT_EQ(gateway.requestCount(), 3);
}

TEST_F(ConnectionProbeGatewayTest, AnAnswerWithoutTextIsNotUsable)
{
    gateway.enqueue(fakegateway::ResponsesStream().text(" \n ").reply());
    Outcome outcome;
    probe(&outcome);
    EXPECT_THAT([&] { outcome.rethrow(); }, ThrowsAgentError("connection_test_empty",
        "The gateway returned no usable answer. Check that this model supports Responses text generation, then test again."));
}

TEST_F(ConnectionProbeGatewayTest, AGatewayThatNeverFinishesTimesOut)
{
    gateway.enqueue(fakegateway::Reply(fakegateway::ResponsesStream().text("late").reply()).beforeHead(
        fakegateway::Step::stall("hold", 20s)));
    VirtualClock clock;
    Outcome outcome;
    const TaskHandle task = spawnTask(loop.executor(), runProbe(profile(), client, &clock, &outcome), "probe");
    ASSERT_TRUE(gateway.waitForStalls("hold", 1, 10s));
    // The time limit is waiting on the clock from before the request left.
    ASSERT_EQ(clock.sleeperCount(), 1u);
    clock.advance(25s);
    runBlocking(loop.executor(), task.join());
    ASSERT_TRUE(outcome.finished);
    EXPECT_THAT([&] { outcome.rethrow(); }, ThrowsAgentError("connection_test_timeout",
        "The gateway did not finish the small connection test in time. Check its availability or try a faster model, then test again."));
    gateway.release("hold");
}

} // namespace
} // namespace quix
