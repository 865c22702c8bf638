#include "fake-gateway/Scenario.h"

#include "TestClient.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"
#include "QuixTestSupport/Matchers.h"
#include "QuixTestSupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quix::fakegateway {
namespace {

using namespace quix::fakegateway::test;
using quix::test::ThrowsAgentError;
using ::testing::ElementsAre;

Reply replyOf(const char* json)
{
    return Scenario::replyFromJSON(JSON::parse(json), "reply");
}

TEST(Scenario, ReadsRoutesMatchesAndModels)
{
    auto scenario = Scenario::fromJSON(JSON::parse(R"({
        "routes": [
            {"match": {"method": "POST", "path": "/v1/responses", "model": "gpt-5",
                       "headers": [["x-turn-id", "t-1"]]},
             "replies": [{"json": {"ok": true}}, {"status": 503, "error": {"message": "busy"}}],
             "repeatLast": true},
            {"reply": {"redirect": "https://elsewhere.example/v1/responses", "status": 307}}
        ],
        "models": [{"id": "gpt-5"}, {"id": "claude", "ownedBy": "anthropic", "providerModel": "anthropic/claude",
                    "info": {"mode": "responses"}}]
    })"));

    ASSERT_EQ(scenario.routes.size(), 2u);
    const auto& first = scenario.routes[0];
    EXPECT_EQ(first.match.method, "POST");
    EXPECT_EQ(first.match.path, "/v1/responses");
    EXPECT_EQ(first.match.model, "gpt-5");
    EXPECT_EQ(first.match.headers, (Headers { { "x-turn-id", "t-1" } }));
    EXPECT_TRUE(first.repeatLast);
    ASSERT_EQ(first.replies.size(), 2u);
    EXPECT_EQ(first.replies[0].bodyBytes(), R"({"ok":true})");
    EXPECT_EQ(first.replies[1].status, 503);
    EXPECT_EQ(first.replies[1].bodyBytes(), R"({"error":{"message":"busy","type":null,"param":null,"code":null}})");
    EXPECT_EQ(scenario.routes[1].replies[0].status, 307);
    EXPECT_EQ(scenario.routes[1].replies[0].headers,
        (Headers { { "location", "https://elsewhere.example/v1/responses" } }));
    EXPECT_FALSE(scenario.routes[1].repeatLast);

    ASSERT_EQ(scenario.models.size(), 2u);
    EXPECT_EQ(scenario.models[0].id, "gpt-5");
    EXPECT_EQ(scenario.models[0].ownedBy, "openai");
    EXPECT_EQ(scenario.models[1].infoEntry(),
        JSON::parse(R"({"litellm_params":{"model":"anthropic/claude"},"model_info":{"mode":"responses"},"model_name":"claude"})"));
}

TEST(Scenario, ReadsAStreamReplyAsTheBuilderMakesIt)
{
    auto reply = replyOf(R"({
        "stream": {"model": "gpt-5", "id": "resp_9",
                   "output": [{"type": "reasoning", "summary": "Think", "deltas": 2},
                              {"type": "message", "text": "Hi there", "deltas": ["Hi", " there"]},
                              {"type": "function_call", "callId": "call_1", "name": "read",
                               "arguments": "{\"p\":1}", "deltas": 3}],
                   "usage": {"input": 10, "output": 4, "cached": 1, "reasoning": 2, "cost": 0.5},
                   "terminal": {"incomplete": "max_output_tokens"}},
        "ending": "done",
        "gateway": {"responseCost": 0.5, "modelGroup": "gpt-5"},
        "headers": {"x-extra": "1"}
    })");
    auto expected = ResponsesStream()
                        .model("gpt-5")
                        .responseID("resp_9")
                        .reasoningSummary("Think", 2)
                        .textDeltas({ "Hi", " there" })
                        .toolCall("call_1", "read", R"({"p":1})", 3)
                        .usage({ .inputTokens = 10, .outputTokens = 4, .cachedTokens = 1, .reasoningTokens = 2,
                            .cost = JSON(0.5) })
                        .incomplete("max_output_tokens")
                        .reply(Ending::done());

    EXPECT_EQ(reply.steps, expected.steps);
    EXPECT_EQ(reply.framing, Framing::Chunked);
    EXPECT_EQ(reply.headers,
        (Headers { { "content-type", "text/event-stream; charset=utf-8" }, { "x-extra", "1" },
            { "x-litellm-response-cost", "0.5" }, { "x-litellm-model-group", "gpt-5" } }));
}

TEST(Scenario, ReadsEventsWithTheirSplitLineEndAndEnding)
{
    auto reply = replyOf(R"({
        "events": [{"comment": "hello"}, {"event": "response.created", "data": {"type": "response.created"}},
                   {"data": "plain text"}, {"rawHex": "efbbbf"}],
        "lineEnd": "crlf",
        "ending": {"error": {"message": "Budget exceeded", "code": "400"}},
        "split": {"at": [3, 20]}
    })");
    std::string body = ": hello\r\n\r\n"
                       "event: response.created\r\ndata: {\"type\":\"response.created\"}\r\n\r\n"
                       "data: plain text\r\n\r\n"
                       "\xEF\xBB\xBF"
                       "data: {\"error\":{\"message\":\"Budget exceeded\",\"type\":null,\"param\":null,\"code\":\"400\"}}"
                       "\r\n\r\n";

    EXPECT_EQ(reply.bodyBytes(), body);
    EXPECT_EQ(reply.steps, Reply::eventStream({ body.substr(0, 3), body.substr(3, 17), body.substr(20) }).steps);
}

TEST(Scenario, ReadsStepsAndFaults)
{
    auto reply = replyOf(R"({
        "status": 200, "reason": "Fine", "framing": "length", "contentLength": 100, "closeConnection": true,
        "steps": [{"delayMs": 5}, {"head": true}, {"write": "ab"}, {"writeHex": "c3"}, {"stall": "next", "timeoutMs": 50},
                  {"rawHex": "a9"}, {"flood": "xy", "count": 3, "name": "big"}, {"close": true}]
    })");

    EXPECT_EQ(reply.reason, "Fine");
    EXPECT_EQ(reply.contentLength, 100);
    EXPECT_TRUE(reply.closeConnection);
    EXPECT_THAT(reply.steps,
        ElementsAre(Step::delay(std::chrono::milliseconds(5)), Step::head(), Step::write("ab"), Step::write("\xC3"),
            Step::stall("next", std::chrono::milliseconds(50)), Step::raw("\xA9"), Step::flood("big", "xy", 3),
            Step::close()));
}

TEST(Scenario, ReadsTheShortForms)
{
    struct Case {
        const char* name;
        const char* json;
        int status;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        { "empty body", R"({"status": 204})", 204, { Step::head() } },
        { "close before head", R"({"closeBeforeHead": true})", 200, { Step::close() } },
        { "text", R"({"text": "hi", "contentType": "text/html"})", 200, { Step::head(), Step::write("hi") } },
        { "delay before head", R"({"jsonText": "{}", "delayMs": 7})", 200,
            { Step::delay(std::chrono::milliseconds(7)), Step::head(), Step::write("{}") } },
        { "stall between writes", R"({"events": [{"data": "a"}, {"data": "b"}], "stallBetweenWrites": "go"})", 200,
            { Step::head(), Step::write("data: a\n\n"), Step::stall("go"), Step::write("data: b\n\n") } },
        { "close after body bytes", R"({"text": "abcdef", "closeAfterBodyBytes": 2})", 200,
            { Step::head(), Step::write("ab"), Step::close() } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = replyOf(c.json);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.steps, c.steps);
    }
}

TEST(Scenario, NamesWhereAndWhatIsWrong)
{
    struct Case {
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        { R"([])", "Invalid scenario: top level must be an object" },
        { R"({"route": []})", "Invalid scenario: top level has an unknown member route" },
        { R"({"routes": {}})", "Invalid scenario: routes must be an array" },
        { R"({"routes": [{}]})", "Invalid scenario: routes[0] needs exactly one of reply and replies" },
        { R"({"routes": [{"replies": []}]})", "Invalid scenario: routes[0].replies must not be empty" },
        { R"({"routes": [{"reply": {"status": 99}}]})",
            "Invalid scenario: routes[0].reply.status must be an integer from 100 to 999" },
        { R"({"routes": [{"reply": {"json": 1, "stream": {}}}]})",
            "Invalid scenario: routes[0].reply has both json and stream" },
        { R"({"routes": [{"reply": {"steps": [{"writeHex": "c"}]}}]})",
            "Invalid scenario: routes[0].reply.steps[0].writeHex must hold pairs of hexadecimal digits" },
        { R"({"routes": [{"reply": {"steps": [{"flood": "x"}]}}]})",
            "Invalid scenario: routes[0].reply.steps[0] needs an integer member count" },
        { R"({"routes": [{"reply": {"steps": [{"jump": 1}]}}]})",
            "Invalid scenario: routes[0].reply.steps[0] has an unknown member jump" },
        { R"({"routes": [{"reply": {"framing": "gzip"}}]})",
            "Invalid scenario: routes[0].reply.framing must be length, chunked or close" },
        { R"({"routes": [{"reply": {"headers": [["a", "b"], ["c"]]}}]})",
            "Invalid scenario: routes[0].reply.headers[1] must be a [name, value] pair of texts" },
        { R"({"routes": [{"reply": {"gateway": {"cost": "1"}}}]})",
            "Invalid scenario: routes[0].reply.gateway has an unknown member cost" },
        { R"({"routes": [{"reply": {"gateway": {"responseCost": true}}}]})",
            "Invalid scenario: routes[0].reply.gateway.responseCost must be a text or a number" },
        { R"({"routes": [{"reply": {"stream": {"output": [{"type": "image"}]}}}]})",
            "Invalid scenario: routes[0].reply.stream.output[0].type must be reasoning, message or function_call" },
        { R"({"routes": [{"reply": {"stream": {"output": [{"type": "message", "text": "ab", "deltas": ["a"]}]}}}]})",
            "Invalid scenario: routes[0].reply.stream.output[0].deltas must join to the text" },
        { R"({"routes": [{"reply": {"stream": {"output": [{"type": "message", "text": "ab", "deltas": 0}]}}}]})",
            "Invalid scenario: routes[0].reply.stream.output[0].deltas must be an integer from 1 to 1000000" },
        { R"({"routes": [{"reply": {"stream": {}, "ending": "eof"}}]})",
            "Invalid scenario: routes[0].reply.ending must be none, done or {\"error\": {...}}" },
        { R"({"routes": [{"reply": {"json": {}, "ending": "done"}}]})",
            "Invalid scenario: routes[0].reply.ending belongs to stream or events replies only" },
        { R"({"routes": [{"reply": {"events": [{"data": "a"}], "split": {"at": [5, 5]}}}]})",
            "Invalid scenario: routes[0].reply.split.at[1] must be an ascending positive integer" },
        { R"({"routes": [{"reply": {"error": {"type": "x"}}}]})",
            "Invalid scenario: routes[0].reply.error needs a text member message" },
        { R"({"models": [{"ownedBy": "x"}]})", "Invalid scenario: models[0] needs a text member id" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_THAT([&] { (void)Scenario::fromJSON(JSON::parse(c.json)); },
            ThrowsAgentError("invalid_scenario", c.message));
    }
}

TEST(Scenario, ReadsAFile)
{
    quix::test::TempDir folder;
    auto path = folder.write("scenario.json", R"({"routes": [{"reply": {"text": "from file"}}]})");
    EXPECT_EQ(Scenario::fromFile(path).routes.front().replies.front().bodyBytes(), "from file");

    auto missing = folder.path() / "missing.json";
    EXPECT_THAT([&] { (void)Scenario::fromFile(missing); },
        ThrowsAgentError("file_unavailable", "Cannot open " + missing.string()));
    auto broken = folder.write("broken.json", "{");
    EXPECT_THAT([&] { (void)Scenario::fromFile(broken); }, ThrowsAgentError("invalid_json", "Invalid JSON: expected a key"));
}

TEST(Scenario, DrivesTheGatewayFromJSON)
{
    FakeGateway gateway(Scenario::fromJSON(JSON::parse(R"({
        "routes": [{"match": {"path": "/v1/responses"},
                    "reply": {"stream": {"output": [{"type": "message", "text": "ok"}]},
                              "ending": "done", "framing": "close", "gateway": {"callID": "c-1"}}}],
        "models": [{"id": "gpt-5"}]
    })")));
    gateway.start();
    TestClient client(gateway.port());
    client.send(getRequest("/v1/models"));
    EXPECT_EQ(client.readResponse().body,
        R"({"data":[{"created":1700000000,"id":"gpt-5","object":"model","owned_by":"openai"}],"object":"list"})");

    client.send(postRequest("/v1/responses", "{}"));
    auto response = client.readResponse();
    EXPECT_EQ(response.headers,
        (Headers { { "content-type", "text/event-stream; charset=utf-8" }, { "x-litellm-call-id", "c-1" },
            { "connection", "close" } }));
    EXPECT_EQ(response.body, ResponsesStream().text("ok").body(Ending::done()));
}

} // namespace
} // namespace quix::fakegateway
