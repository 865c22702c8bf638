#include "fake-gateway/FakeGateway.h"

#include "TestClient.h"
#include "fake-gateway/GatewayConnection.h"
#include "fake-gateway/GatewayHeaders.h"
#include "fake-gateway/ResponsesStream.h"
#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace quix::fakegateway {
namespace {

using namespace quix::fakegateway::test;
using ::testing::ElementsAre;

// The local address of the listening socket on `port` in /proc/net/tcp
// ("0100007F" is 127.0.0.1), or empty when there is none.
std::string listeningAddress(std::uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted)
            return local.substr(0, local.size() - 5);
    }
    return {};
}

class FakeGatewayTest : public ::testing::Test {
protected:
    void SetUp() override { gateway.start(); }

    FakeGateway gateway;
};

TEST_F(FakeGatewayTest, ListensOnLoopbackOnly)
{
    EXPECT_EQ(listeningAddress(gateway.port()), "0100007F");
    EXPECT_EQ(gateway.baseURL(), "http://127.0.0.1:" + std::to_string(gateway.port()));
    EXPECT_EQ(gateway.url("/v1/responses"), gateway.baseURL() + "/v1/responses");
}

TEST_F(FakeGatewayTest, AStartedGatewayCannotStartAgain)
{
    EXPECT_THAT([&] { gateway.start(); }, quix::test::ThrowsAgentError("gateway_started", "A gateway starts only once"));
}

TEST(FakeGateway, RefusesAPortInUse)
{
    FakeGateway first;
    first.start();
    FakeGateway second;
    FakeGateway::Options options;
    options.port = first.port();
    EXPECT_THAT([&] { second.start(options); },
        quix::test::ThrowsAgentError("gateway_unavailable",
            "Cannot listen on 127.0.0.1:" + std::to_string(first.port()) + ": Address already in use"));
}

TEST_F(FakeGatewayTest, StreamsEventBytesExactlyAsScripted)
{
    auto stream = ResponsesStream().text("Hello there", 3).usage({ .inputTokens = 12, .outputTokens = 3 });
    gateway.enqueue(stream.reply(Ending::done()));

    TestClient client(gateway.port());
    client.send(postRequest("/v1/responses", R"({"model":"gpt-5","stream":true})"));
    auto response = client.readResponse();

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_THAT(response.headers,
        ElementsAre(Header { "content-type", "text/event-stream; charset=utf-8" },
            Header { "transfer-encoding", "chunked" }));
    EXPECT_EQ(response.body, stream.body(Ending::done()));
    EXPECT_EQ(response.chunks, stream.pieces(Ending::done()));
    EXPECT_EQ(response.chunks.back(), "data: [DONE]\n\n");
}

TEST_F(FakeGatewayTest, KeepsChunkBoundariesWhereverTheyFall)
{
    // Each piece is held back until the test has read the one before, so a
    // boundary cannot blur, however the kernel schedules the bytes.
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        { "inside a UTF-8 sequence", { "data: caf\xC3", "\xA9\n\n" } },
        { "between CR and LF", { "data: a\r", "\n\r\n" } },
        { "lone CR line ends", { "data: a\r\r", "data: b\r\r" } },
        { "byte-order mark split", { "\xEF\xBB", "\xBF" "data: x\n\n" } },
        { "comment, then an event", { ": keep-alive\n\n", "event: e\ndata: y\n\n" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto framing : { Framing::ContentLength, Framing::Chunked }) {
            FakeGateway server;
            server.start();
            auto reply = Reply::eventStream(c.pieces).withFraming(framing).stallBetweenWrites("next");
            server.enqueue(reply);
            TestClient client(server.port());
            client.send(postRequest("/v1/responses", "{}"));
            auto head = replyHead(reply, false);
            ASSERT_EQ(client.readExactly(head.size()), head);
            for (std::size_t i = 0; i < c.pieces.size(); ++i) {
                const auto& piece = c.pieces[i];
                auto wire = framing == Framing::Chunked
                    ? (std::ostringstream() << std::hex << piece.size()).str() + "\r\n" + piece + "\r\n"
                    : piece;
                EXPECT_EQ(client.readExactly(wire.size()), wire);
                if (i + 1 < c.pieces.size()) {
                    ASSERT_TRUE(server.waitForStalls("next", static_cast<std::int64_t>(i + 1), patience));
                    EXPECT_TRUE(client.nothingPending());
                    server.release("next");
                }
            }
            if (framing == Framing::Chunked) {
                EXPECT_EQ(client.readExactly(5), "0\r\n\r\n");
            }
        }
    }
}

TEST_F(FakeGatewayTest, ReusesOneConnectionForKeptAliveRequests)
{
    for (int i = 0; i < 3; ++i)
        gateway.enqueue(Reply::json(200, JSON::makeObject({ { "n", JSON(i) } })));

    TestClient client(gateway.port());
    for (int i = 0; i < 3; ++i) {
        client.send(postRequest("/v1/responses", "{}"));
        EXPECT_EQ(client.readResponse().body, "{\"n\":" + std::to_string(i) + "}");
    }

    EXPECT_EQ(gateway.connectionCount(), 1);
    auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::int64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[static_cast<std::size_t>(i)].connection, 1);
        EXPECT_EQ(requests[static_cast<std::size_t>(i)].indexOnConnection, i);
    }

    TestClient second(gateway.port());
    second.send(getRequest("/v1/models"));
    EXPECT_EQ(second.readResponse().status, 200);
    EXPECT_EQ(gateway.connectionCount(), 2);
    EXPECT_EQ(gateway.requests().back().connection, 2);
}

TEST_F(FakeGatewayTest, AnswersPipelinedRequestsInOrder)
{
    gateway.enqueue(Reply::text(200, "text/plain", "first"));
    gateway.enqueue(Reply::text(200, "text/plain", "second"));

    TestClient client(gateway.port());
    client.send(postRequest("/a", "1") + postRequest("/b", "2"));

    EXPECT_EQ(client.readResponse().body, "first");
    EXPECT_EQ(client.readResponse().body, "second");
    EXPECT_EQ(gateway.connectionCount(), 1);
}

TEST_F(FakeGatewayTest, ClosesWhenTheClientAsksOrTheReplySaysSo)
{
    struct Case {
        const char* name;
        std::string request;
        Reply reply;
        const char* connectionHeader; // null: none expected
    };
    const Case cases[] = {
        { "client sends connection: close", postRequest("/", "", "Connection: close\r\n"), Reply::text(200, "text/plain", "x"),
            "close" },
        { "HTTP/1.0 client", "GET / HTTP/1.0\r\n\r\n", Reply::text(200, "text/plain", "x"), "close" },
        { "reply closes", postRequest("/", ""), Reply::text(200, "text/plain", "x").closingConnection(), "close" },
        { "close-delimited body", postRequest("/", ""),
            Reply::text(200, "text/plain", "x").withFraming(Framing::CloseDelimited), "close" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGateway server;
        server.start();
        server.enqueue(c.reply);
        TestClient client(server.port());
        client.send(c.request);
        auto response = client.readResponse();
        EXPECT_EQ(response.body, "x");
        EXPECT_EQ(findHeader(response.headers, "connection"), std::optional<std::string>(c.connectionHeader));
        EXPECT_TRUE(client.isClosed());
    }
}

TEST_F(FakeGatewayTest, RecordsHeadersInOrderWithTheirCaseAndTheBody)
{
    TestClient client(gateway.port());
    client.send("POST /v1/responses?x=1 HTTP/1.1\r\n"
                "Host: 127.0.0.1\r\n"
                "Content-Type: application/json\r\n"
                "x-session-id: s-1\r\n"
                "Authorization:   Bearer sk-test  \r\n"
                "Transfer-Encoding: chunked\r\n"
                "\r\n"
                "3\r\n{\"m\r\n"
                "A;ext=1\r\nodel\":\"g\"}\r\n"
                "0\r\n"
                "Trailer-Field: ignored\r\n"
                "\r\n");
    EXPECT_EQ(client.readResponse().status, 404);

    auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/responses?x=1");
    EXPECT_EQ(request.path, "/v1/responses");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_THAT(request.headers,
        ElementsAre(Header { "Host", "127.0.0.1" }, Header { "Content-Type", "application/json" },
            Header { "x-session-id", "s-1" }, Header { "Authorization", "Bearer sk-test" },
            Header { "Transfer-Encoding", "chunked" }));
    EXPECT_EQ(request.header("AUTHORIZATION"), "Bearer sk-test");
    EXPECT_EQ(request.body, R"({"model":"g"})");
    EXPECT_TRUE(request.chunked);
    EXPECT_THAT(request.chunkSizes, ElementsAre(3, 10));
    EXPECT_EQ(request.model(), "g");
}

TEST_F(FakeGatewayTest, AnswersExpectContinueBeforeTheBody)
{
    gateway.enqueue(Reply::text(200, "text/plain", "done"));
    TestClient client(gateway.port());
    client.send("POST /v1/responses HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");

    std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    EXPECT_EQ(client.readExactly(interim.size()), interim);
    client.send("{}");
    EXPECT_EQ(client.readResponse().body, "done");
    EXPECT_EQ(gateway.requests().front().body, "{}");
}

TEST_F(FakeGatewayTest, SendsErrorBodiesWithTheirStatusAndHeaders)
{
    struct Case {
        int status;
        const char* reason;
        const char* retryAfter; // null: none
    };
    const Case cases[] = {
        { 400, "Bad Request", nullptr },
        { 401, "Unauthorized", nullptr },
        { 403, "Forbidden", nullptr },
        { 404, "Not Found", nullptr },
        { 413, "Content Too Large", nullptr },
        { 429, "Too Many Requests", "7" },
        { 500, "Internal Server Error", nullptr },
        { 503, "Service Unavailable", nullptr },
    };
    TestClient client(gateway.port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto reply = Reply::error(c.status,
            ErrorBody { .message = "Boom: quota", .type = "rate_limit_error", .param = std::nullopt,
                .code = std::to_string(c.status) });
        if (c.retryAfter)
            reply.withGateway(GatewayHeaders { .retryAfter = c.retryAfter });
        gateway.enqueue(reply);
        client.send(postRequest("/v1/responses", "{}"));
        auto response = client.readResponse();

        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.reason, c.reason);
        EXPECT_EQ(findHeader(response.headers, "content-type"), "application/json");
        EXPECT_EQ(findHeader(response.headers, "retry-after"),
            c.retryAfter ? std::optional<std::string>(c.retryAfter) : std::nullopt);
        EXPECT_EQ(response.body,
            R"({"error":{"message":"Boom: quota","type":"rate_limit_error","param":null,"code":")"
                + std::to_string(c.status) + "\"}}");
    }
}

TEST_F(FakeGatewayTest, SendsTheGatewayHeadersInOrder)
{
    GatewayHeaders values {
        .responseCost = "0.0123",
        .responseCostOriginal = "0.02",
        .responseCostDiscountAmount = "0.001",
        .responseCostMarginAmount = "0.002",
        .responseCostMarginPercent = "10",
        .responseCostInput = "0.004",
        .responseCostOutput = "0.008",
        .responseCostReasoning = "0.003",
        .responseCostToolUsage = "0",
        .classifierCost = "0.0001",
        .modelGroup = "gpt-5",
        .modelName = "openai/gpt-5-2025",
        .callID = "call-1",
        .version = "1.74.0",
        .keySpend = "3.5",
        .cacheKey = "ck",
        .rateLimitLimitRequests = "100",
        .rateLimitRemainingRequests = "99",
        .rateLimitResetRequests = "1s",
        .rateLimitLimitTokens = "1000",
        .rateLimitRemainingTokens = "900",
        .rateLimitResetTokens = "6s",
        .retryAfter = "2",
    };
    gateway.enqueue(ResponsesStream().text("ok").reply().withGateway(values));
    TestClient client(gateway.port());
    client.send(postRequest("/v1/responses", "{}"));
    auto response = client.readResponse();

    Headers expected { { "content-type", "text/event-stream; charset=utf-8" },
        { "x-litellm-response-cost", "0.0123" }, { "x-litellm-response-cost-original", "0.02" },
        { "x-litellm-response-cost-discount-amount", "0.001" }, { "x-litellm-response-cost-margin-amount", "0.002" },
        { "x-litellm-response-cost-margin-percent", "10" }, { "x-litellm-response-cost-input", "0.004" },
        { "x-litellm-response-cost-output", "0.008" }, { "x-litellm-response-cost-reasoning", "0.003" },
        { "x-litellm-response-cost-tool-usage", "0" }, { "x-litellm-classifier-cost", "0.0001" },
        { "x-litellm-model-group", "gpt-5" }, { "x-litellm-model-name", "openai/gpt-5-2025" },
        { "x-litellm-call-id", "call-1" }, { "x-litellm-version", "1.74.0" }, { "x-litellm-key-spend", "3.5" },
        { "x-litellm-cache-key", "ck" }, { "x-ratelimit-limit-requests", "100" },
        { "x-ratelimit-remaining-requests", "99" }, { "x-ratelimit-reset-requests", "1s" },
        { "x-ratelimit-limit-tokens", "1000" }, { "x-ratelimit-remaining-tokens", "900" },
        { "x-ratelimit-reset-tokens", "6s" }, { "retry-after", "2" }, { "transfer-encoding", "chunked" } };
    EXPECT_EQ(response.headers, expected);
}

TEST_F(FakeGatewayTest, RedirectsWithoutFollowing)
{
    gateway.enqueue(Reply::redirect(302, "https://gateway.example/v1/responses"));
    TestClient client(gateway.port());
    client.send(postRequest("/v1/responses", "{}"));
    auto response = client.readResponse();

    EXPECT_EQ(response.wire,
        "HTTP/1.1 302 Found\r\nlocation: https://gateway.example/v1/responses\r\ncontent-length: 0\r\n\r\n");
}

TEST_F(FakeGatewayTest, ClosesMidBodyWithTheWholeLengthAnnounced)
{
    auto body = ResponsesStream().text("partial reply").body();
    gateway.enqueue(Reply::eventStream({ body }).withFraming(Framing::ContentLength).closeAfterBodyBytes(40));
    TestClient client(gateway.port());
    client.send(postRequest("/v1/responses", "{}"));

    std::string head = "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream; charset=utf-8\r\ncontent-length: "
        + std::to_string(body.size()) + "\r\n\r\n";
    EXPECT_EQ(client.readUntilClosed(), head + body.substr(0, 40));
}

TEST_F(FakeGatewayTest, ClosesMidChunkedBodyWithoutTheLastChunk)
{
    gateway.enqueue(Reply::eventStream({ "data: a\n\n", "data: b\n\n" }).closeAfterBodyBytes(12));
    TestClient client(gateway.port());
    client.send(postRequest("/v1/responses", "{}"));

    EXPECT_EQ(client.readUntilClosed(),
        "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream; charset=utf-8\r\ntransfer-encoding: chunked\r\n\r\n"
        "9\r\ndata: a\n\n\r\n3\r\ndat\r\n");
}

TEST_F(FakeGatewayTest, ClosesBeforeTheHead)
{
    gateway.enqueue(Reply::closeBeforeHead());
    TestClient client(gateway.port());
    client.send(postRequest("/v1/responses", "{}"));

    EXPECT_TRUE(client.isClosed());
    EXPECT_EQ(gateway.requestCount(), 1);
}

TEST_F(FakeGatewayTest, WritesRawBytesAsTheyAre)
{
    std::string bytes = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
    gateway.enqueue(Reply::raw({ bytes.substr(0, 10), bytes.substr(10) }));
    gateway.enqueue(Reply::text(200, "text/plain", "next"));
    TestClient client(gateway.port());
    client.send(postRequest("/", ""));
    EXPECT_EQ(client.readExactly(bytes.size()), bytes);

    client.send(postRequest("/", ""));
    EXPECT_EQ(client.readResponse().body, "next");
}

TEST(FakeGateway, ReportsHowMuchAFloodWroteBeforeTheSocketWasFull)
{
    FakeGateway gateway;
    FakeGateway::Options options;
    options.sendBufferBytes = 16 * 1024;
    gateway.start(options);
    const std::int64_t repetitions = 64 * 1024;
    const std::string pattern = "data: {\"type\":\"response.output_text.delta\",\"delta\":\"x\"}\n\n"; // 59 bytes
    Reply reply = Reply::eventStream({});
    reply.framing = Framing::ContentLength;
    reply.steps.push_back(Step::flood("deltas", pattern, repetitions));
    gateway.enqueue(reply);

    TestClient client(gateway.port(), 16 * 1024);
    client.send(postRequest("/v1/responses", "{}"));
    auto blocked = gateway.waitForBlocked("deltas", patience);

    ASSERT_TRUE(blocked.has_value());
    const auto total = static_cast<std::int64_t>(pattern.size()) * repetitions;
    EXPECT_TRUE(blocked->blocked);
    EXPECT_GT(blocked->bytesBeforeBlock, 0);
    EXPECT_LT(blocked->bytesBeforeBlock, total);
    EXPECT_FALSE(blocked->finished);

    auto response = client.readResponse();
    EXPECT_EQ(static_cast<std::int64_t>(response.body.size()), total);
    EXPECT_EQ(response.body.substr(0, pattern.size()), pattern);
    auto finished = gateway.waitForFlood("deltas", patience);
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->bytesWritten, total);
    EXPECT_EQ(finished->bytesBeforeBlock, blocked->bytesBeforeBlock);
}

TEST_F(FakeGatewayTest, ServesTheModelLists)
{
    gateway.setModels({ ModelEntry { .id = "gpt-5" },
        ModelEntry { .id = "claude", .ownedBy = "anthropic", .providerModel = "anthropic/claude-x",
            .info = JSON::makeObject({ { "max_input_tokens", JSON(200000) } }) } });
    TestClient client(gateway.port());

    client.send(getRequest("/v1/models"));
    auto list = client.readResponse();
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(findHeader(list.headers, "content-type"), "application/json");
    EXPECT_EQ(list.body,
        R"({"data":[{"created":1700000000,"id":"gpt-5","object":"model","owned_by":"openai"},)"
        R"({"created":1700000000,"id":"claude","object":"model","owned_by":"anthropic"}],"object":"list"})");

    client.send(getRequest("/model/info"));
    EXPECT_EQ(client.readResponse().body,
        R"({"data":[{"litellm_params":{"model":"openai/gpt-5"},"model_info":{"id":"gpt-5"},"model_name":"gpt-5"},)"
        R"({"litellm_params":{"model":"anthropic/claude-x"},"model_info":{"max_input_tokens":200000},)"
        R"("model_name":"claude"}]})");
}

TEST_F(FakeGatewayTest, AnswersAnUnscriptedRequestWithA404)
{
    TestClient client(gateway.port());
    client.send(postRequest("/v1/responses", "{}"));
    auto response = client.readResponse();

    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body,
        R"({"error":{"message":"No scripted reply for POST /v1/responses","type":"not_found_error","param":null,"code":"404"}})");
}

TEST_F(FakeGatewayTest, ChoosesRepliesByRouteInOrder)
{
    auto text = [](const char* body) { return Reply::text(200, "text/plain", body); };
    gateway.addRoute({ .match = { .model = "mini" }, .replies = { text("mini") }, .repeatLast = true });
    gateway.addRoute({ .match = { .headers = { { "X-Turn-Id", "t-9" } } }, .replies = { text("turn 9") } });
    gateway.addRoute({ .match = { .method = "GET", .path = "/health" }, .replies = { text("healthy") } });
    gateway.enqueue(text("first"));
    gateway.enqueue(text("second"));

    struct Case {
        const char* name;
        std::string request;
        const char* body;
    };
    const Case cases[] = {
        { "model match", postRequest("/v1/responses", R"({"model":"mini"})"), "mini" },
        { "no match: first in order", postRequest("/v1/responses", R"({"model":"big"})"), "first" },
        { "header match ignores name case", postRequest("/v1/responses", "{}", "x-turn-id: t-9\r\n"), "turn 9" },
        { "path and method match", getRequest("/health?full=1"), "healthy" },
        { "model route repeats its last reply", postRequest("/v1/responses", R"({"model":"mini"})"), "mini" },
        { "header route is used up", postRequest("/v1/responses", "{}", "x-turn-id: t-9\r\n"), "second" },
    };
    TestClient client(gateway.port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client.send(c.request);
        EXPECT_EQ(client.readResponse().body, c.body);
    }
    client.send(postRequest("/v1/responses", "{}"));
    EXPECT_EQ(client.readResponse().status, 404);
}

TEST_F(FakeGatewayTest, RefusesRequestsItCannotRead)
{
    struct Case {
        const char* name;
        std::string request;
        int status;
        const char* message;
    };
    const Case cases[] = {
        { "request line", "HELLO\r\n\r\n", 400, "Malformed request line" },
        { "version", "GET / HTTP/2\r\n\r\n", 400, "Malformed request line" },
        { "header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400, "Malformed header line" },
        { "space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400, "Malformed header line" },
        { "folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400, "Folded header lines are not accepted" },
        { "content length", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400, "Invalid Content-Length" },
        { "two content lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400,
            "Invalid Content-Length" },
        { "body over 64 MiB", "POST / HTTP/1.1\r\nContent-Length: 67108865\r\n\r\n", 413,
            "Request body exceeds 64 MiB" },
        { "chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400, "Invalid chunk size" },
        { "chunk over 64 MiB", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4000001\r\n", 413,
            "Request body exceeds 64 MiB" },
        { "chunk line end", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", 400,
            "Chunk data without its line end" },
        { "transfer coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400,
            "Unsupported transfer encoding" },
        { "head over 64 KiB", "GET / HTTP/1.1\r\nX: " + std::string(70'000, 'a') + "\r\n\r\n", 431,
            "Request head exceeds 64 KiB" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestClient client(gateway.port());
        client.send(c.request);
        auto response = client.readResponse();
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body,
            std::string(R"({"error":{"message":")") + c.message + R"(","type":"invalid_request_error","param":null,"code":")"
                + std::to_string(c.status) + "\"}}");
        EXPECT_EQ(findHeader(response.headers, "connection"), "close");
        EXPECT_TRUE(client.isClosed());
    }
    EXPECT_EQ(gateway.requestCount(), 0);
}

TEST_F(FakeGatewayTest, HoldsAStallUntilReleased)
{
    gateway.enqueue(Reply::text(200, "text/plain", "late").beforeHead(Step::stall("gate", patience)));
    TestClient client(gateway.port());
    client.send(postRequest("/", ""));

    ASSERT_TRUE(gateway.waitForStalls("gate", 1, patience));
    EXPECT_TRUE(client.nothingPending());
    gateway.release("gate");
    EXPECT_EQ(client.readResponse().body, "late");
}

TEST_F(FakeGatewayTest, KeepsAReleaseThatComesBeforeItsStall)
{
    gateway.release("gate");
    gateway.enqueue(Reply::text(200, "text/plain", "through").beforeHead(Step::stall("gate", patience)));
    TestClient client(gateway.port());
    client.send(postRequest("/", ""));

    EXPECT_EQ(client.readResponse().body, "through");
}

TEST_F(FakeGatewayTest, GoesOnAfterAStallTimesOut)
{
    gateway.enqueue(Reply::text(200, "text/plain", "anyway").beforeHead(Step::stall("never", std::chrono::milliseconds(1))));
    TestClient client(gateway.port());
    client.send(postRequest("/", ""));

    EXPECT_EQ(client.readResponse().body, "anyway");
}

TEST(FakeGateway, StopEndsStalledAndIdleConnections)
{
    FakeGateway gateway;
    gateway.start();
    gateway.enqueue(Reply::eventStream({ "data: a\n\n", "data: b\n\n" }).stallBetweenWrites("forever", std::chrono::hours(1)));
    TestClient stalled(gateway.port());
    stalled.send(postRequest("/v1/responses", "{}"));
    TestClient idle(gateway.port());
    ASSERT_TRUE(gateway.waitForStalls("forever", 1, patience));

    gateway.stop();

    EXPECT_FALSE(gateway.isRunning());
    EXPECT_EQ(gateway.openConnectionCount(), 0);
    EXPECT_TRUE(idle.isClosed());
    auto bytes = stalled.readUntilClosed();
    EXPECT_NE(bytes.find("data: a\n\n"), std::string::npos);
    EXPECT_EQ(bytes.find("data: b"), std::string::npos);
    EXPECT_EQ(gateway.requestCount(), 1); // records outlive the stop
}

TEST(FakeGateway, StopEndsADelay)
{
    FakeGateway gateway;
    gateway.start();
    gateway.enqueue(Reply::closeBeforeHead().beforeHead(Step::delay(std::chrono::hours(1))));
    TestClient client(gateway.port());
    client.send(postRequest("/v1/responses", "{}"));
    ASSERT_TRUE(gateway.waitForRequests(1, patience));

    gateway.stop();

    EXPECT_TRUE(client.isClosed());
    EXPECT_EQ(gateway.replyCount(), 1);
}

TEST_F(FakeGatewayTest, DelaysAndGoesOn)
{
    gateway.enqueue(Reply::eventStream({ "data: a\n\n", "data: b\n\n" })
                        .beforeHead(Step::delay(std::chrono::milliseconds(1)))
                        .delayBetweenWrites(std::chrono::milliseconds(1)));
    TestClient client(gateway.port());
    client.send(postRequest("/v1/responses", "{}"));

    EXPECT_EQ(client.readResponse().chunks, (std::vector<std::string> { "data: a\n\n", "data: b\n\n" }));
}

TEST(FakeGateway, ClosesAnIdleKeptAliveConnection)
{
    FakeGateway gateway;
    FakeGateway::Options options;
    options.idleTimeout = std::chrono::milliseconds(20);
    gateway.start(options);
    TestClient client(gateway.port());

    EXPECT_TRUE(client.isClosed());
    EXPECT_TRUE(gateway.waitForClosedConnections(1, patience));
}

TEST(FakeGateway, LogsEachRequest)
{
    std::mutex mutex;
    std::vector<std::string> lines;
    FakeGateway gateway;
    FakeGateway::Options options;
    options.log = [&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    };
    gateway.start(options);
    TestClient client(gateway.port());
    client.send(getRequest("/v1/models?x"));
    (void)client.readResponse();
    ASSERT_TRUE(gateway.waitForReplies(1, patience));

    std::lock_guard lock(mutex);
    EXPECT_THAT(lines, ElementsAre("GET /v1/models?x -> 200"));
}

} // namespace
} // namespace quix::fakegateway
