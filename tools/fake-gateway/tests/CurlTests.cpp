// The fake gateway seen through libcurl's command-line client: what a real
// HTTP stack makes of its framing, keep-alive, redirects and faults.

#include "fake-gateway/FakeGateway.h"

#include "TestClient.h"
#include "fake-gateway/GatewayHeaders.h"
#include "fake-gateway/ResponsesStream.h"
#include "QuixTestSupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace quix::fakegateway {
namespace {

using namespace quix::fakegateway::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

class CurlTest : public ::testing::Test {
protected:
    void SetUp() override { gateway.start(); }

    FakeGateway gateway;
    quix::test::TempDir folder;
};

TEST_F(CurlTest, ReceivesTheEventStreamBytesAndTheGatewayHeaders)
{
    auto stream = ResponsesStream()
                      .reasoningSummary("Checking", 2)
                      .text("Héllo wörld", 4)
                      .toolCall("call_1", "read", R"({"path":"a.txt"})", 3)
                      .usage({ .inputTokens = 20, .outputTokens = 9 });
    gateway.enqueue(stream.reply(Ending::done())
                        .withGateway({ .responseCost = "0.0123", .modelGroup = "gpt-5", .callID = "call-abc" }));
    auto body = folder.path() / "body";

    auto result = runCurl({ "-N", "-D", "-", "-o", body.string(), "-H", "Content-Type: application/json",
        "--data-binary", R"({"model":"gpt-5","stream":true})", gateway.url("/v1/responses") });

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(fileBytes(body), stream.body(Ending::done()));
    EXPECT_THAT(result.out, HasSubstr("\r\nx-litellm-response-cost: 0.0123\r\n"));
    EXPECT_THAT(result.out, HasSubstr("\r\nx-litellm-model-group: gpt-5\r\n"));
    EXPECT_THAT(result.out, HasSubstr("\r\nx-litellm-call-id: call-abc\r\n"));
    auto request = gateway.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, R"({"model":"gpt-5","stream":true})");
    EXPECT_EQ(request.header("content-type"), "application/json");
}

TEST_F(CurlTest, ReusesTheConnectionForSuccessiveRequests)
{
    auto null = folder.path() / "null";
    auto result = runCurl({ "-o", null.string(), "-o", null.string(), "-o", null.string(), "-w",
        "%{http_code} %{num_connects}\\n", gateway.url("/v1/models"), gateway.url("/model/info"),
        gateway.url("/v1/models") });

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "200 1\n200 0\n200 0\n");
    EXPECT_EQ(gateway.connectionCount(), 1);
    auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].connection, 1);
    EXPECT_EQ(requests[2].indexOnConnection, 2);
}

TEST_F(CurlTest, OpensANewConnectionAfterAReplyThatCloses)
{
    gateway.enqueue(Reply::text(200, "text/plain", "a").closingConnection());
    gateway.enqueue(Reply::text(200, "text/plain", "b"));
    auto result = runCurl({ "-w", "%{num_connects}", gateway.url("/one"), gateway.url("/two") });

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "a1b1");
    EXPECT_EQ(gateway.connectionCount(), 2);
}

TEST_F(CurlTest, GetsErrorBodiesWithTheirStatusAndRetryAfter)
{
    gateway.enqueue(Reply::error(429,
        ErrorBody { .message = "Rate limit reached", .type = "rate_limit_error", .code = "429" })
                        .withGateway({ .retryAfter = "3" }));
    auto body = folder.path() / "body";
    auto result = runCurl({ "-D", "-", "-o", body.string(), "-w", "%{http_code}", "--data-binary", "{}",
        gateway.url("/v1/responses") });

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("HTTP/1.1 429 Too Many Requests\r\n"));
    EXPECT_THAT(result.out, HasSubstr("\r\nretry-after: 3\r\n"));
    EXPECT_THAT(result.out, ::testing::EndsWith("429"));
    EXPECT_EQ(fileBytes(body),
        R"({"error":{"message":"Rate limit reached","type":"rate_limit_error","param":null,"code":"429"}})");
}

TEST_F(CurlTest, SeesARedirectItDoesNotFollow)
{
    gateway.enqueue(Reply::redirect(302, "https://gateway.example/v1/responses"));
    auto result = runCurl({ "-w", "%{http_code} %{redirect_url}", "--data-binary", "{}",
        gateway.url("/v1/responses") });

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "302 https://gateway.example/v1/responses");
    EXPECT_EQ(gateway.requestCount(), 1);
}

TEST_F(CurlTest, ReportsTheFaultsAsTransferErrors)
{
    struct Case {
        const char* name;
        Reply reply;
        int exitCode; // curl's: 18 partial file, 52 empty reply
    };
    auto body = ResponsesStream().text("cut short").body();
    const Case cases[] = {
        { "close mid-body, length", Reply::eventStream({ body }).withFraming(Framing::ContentLength).closeAfterBodyBytes(30), 18 },
        { "close mid-body, chunked", Reply::eventStream({ body }).closeAfterBodyBytes(30), 18 },
        { "close before the head", Reply::closeBeforeHead(), 52 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gateway.enqueue(c.reply);
        auto result = runCurl({ "--data-binary", "{}", gateway.url("/v1/responses") });
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    }
}

TEST_F(CurlTest, ListsTheModels)
{
    gateway.setModels({ ModelEntry { .id = "gpt-5" } });
    auto result = runCurl({ gateway.url("/v1/models") });

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
        R"({"data":[{"created":1700000000,"id":"gpt-5","object":"model","owned_by":"openai"}],"object":"list"})");
}

TEST_F(CurlTest, RecordsAChunkedUpload)
{
    std::string payload = R"({"model":"gpt-5","input":")" + std::string(100'000, 'x') + "\"}";
    auto file = folder.write("payload.json", payload);
    gateway.enqueue(Reply::json(200, JSON::makeObject({ { "ok", JSON(true) } })));
    auto result = runCurl({ "-H", "Transfer-Encoding: chunked", "--data-binary", "@" + file.string(),
        gateway.url("/v1/responses") });

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, R"({"ok":true})");
    auto request = gateway.requests().front();
    EXPECT_TRUE(request.chunked);
    EXPECT_EQ(request.body, payload);
    EXPECT_EQ(request.model(), "gpt-5");
}

} // namespace
} // namespace quix::fakegateway
