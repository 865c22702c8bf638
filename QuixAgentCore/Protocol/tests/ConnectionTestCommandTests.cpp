// "connection.test" on the service, against the loopback fake gateway.

#include "WorkspaceHarness.h"

#include "QuixTestSupport/LocalMachine.h"

#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace quix {
namespace {

using namespace std::chrono_literals;
using test::failureOf;
using test::resultOf;
using test::waitUntil;
using test::WorkspaceHarness;

const std::string key = "sk-gateway-0123456789abcdef";


JSON profile(const std::string& baseURL)
{
    JSON raw = JSON::parse(R"({"id":"work","api":"openai-responses","modelId":"gpt-5","providerId":"litellm",)"
                           R"("contextWindow":400000,"maxOutputTokens":32000})");
    JSON::setMember(raw, "baseUrl", JSON(baseURL));
    return raw;
}

class ConnectionTestCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        gateway.start();
        (void)resultOf(host.open());
    }

    [[nodiscard]] JSON params(std::optional<std::string> apiKey = key) const
    {
        JSON params = JSON::makeObject({ { "sessionId", JSON("s-1") }, { "profile", profile(gateway.baseURL()) } });
        if (apiKey)
            JSON::setMember(params, "apiKey", JSON(*apiKey));
        return params;
    }

    WorkspaceHarness host;
    fakegateway::FakeGateway gateway;
};

TEST_F(ConnectionTestCommand, AGatewayThatAnswersIsVerified)
{
    gateway.enqueue(fakegateway::ResponsesStream().text("OK", 2).reply());
    const JSON result = resultOf(host.command("connection.test", params()));
    EXPECT_EQ(JSON::member(result, "verified"), JSON(true));
    EXPECT_EQ(JSON::member(result, "model"), JSON("gpt-5"));
    ASSERT_EQ(gateway.requestCount(), 1);
    EXPECT_EQ(gateway.requests().front().header("x-session-id"), "s-1");
}

TEST_F(ConnectionTestCommand, TheFramesSessionIDWinsOverTheOneInParams)
{
    gateway.enqueue(fakegateway::ResponsesStream().text("OK", 2).reply());
    JSON frame = host.commandFrame("framed", "connection.test", params());
    JSON::setMember(frame, "sessionId", JSON("s-frame"));
    host.send(frame);
    ASSERT_TRUE(waitUntil([&] {
        host.run();
        return !host.outputs.empty();
    }));
    EXPECT_EQ(JSON::member(resultOf(host.takeOne()), "verified"), JSON(true));
    EXPECT_EQ(gateway.requests().front().header("x-session-id"), "s-frame");
}

TEST_F(ConnectionTestCommand, RefusalsComeFromTheIdentityTheProfileTheVaultAndTheProbe)
{
    JSON noSession = params();
    noSession = JSON::membersExcluding(noSession, { "sessionId" });
    JSON badSession = params();
    JSON::setMember(badSession, "sessionId", JSON("a/b"));
    JSON fromFile = params();
    JSON fileProfile = profile(gateway.baseURL());
    JSON::setMember(fileProfile, "apiKeyEnv", JSON("OPENAI_API_KEY"));
    JSON::setMember(fromFile, "profile", fileProfile);
    JSON keyOfAnotherType = params(std::nullopt);
    JSON::setMember(keyOfAnotherType, "apiKey", JSON(5));

    struct Case { const char* name; JSON params; std::string failure; };
    const Case cases[] = {
        {"no session id", noSession, "invalid_params: Invalid identity"},
        {"a session id with a slash", badSession, "invalid_identity: Invalid identity"},
        {"credentials from the environment", fromFile,
            "vault_configuration_required: Only explicit LiteLLM configuration from the native vault is accepted. File, "
            "shell and environment credentials are unsupported."},
        {"no key", params(std::nullopt), "credential_unavailable: Save a valid LiteLLM API key in the native configuration vault."},
        {"a key of another type", keyOfAnotherType,
            "credential_unavailable: Save a valid LiteLLM API key in the native configuration vault."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(host.command("connection.test", c.params)), c.failure);
    }
    EXPECT_EQ(gateway.requestCount(), 0);
}

TEST_F(ConnectionTestCommand, AnAuthenticationFailureIsReported)
{
    gateway.enqueue(fakegateway::Reply::error(401, { "Unauthorized", "auth_error", std::nullopt, "401" }));
    EXPECT_EQ(failureOf(host.command("connection.test", params())),
        "connection_test_http: The gateway rejected authentication. Check the API key and this model's access "
        "permissions. Details are available in Requests; the test was not retried.");
    EXPECT_EQ(gateway.requestCount(), 1);
}

TEST_F(ConnectionTestCommand, AnUnreachableGatewayIsReported)
{
    JSON unreachable = params();
    JSON::setMember(unreachable, "profile", profile("http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort())));
    EXPECT_EQ(failureOf(host.command("connection.test", unreachable)),
        "connection_test_failed: The gateway did not complete a valid Responses answer. Check its URL and model "
        "support, then retry. Details are available in Requests.");
}

TEST_F(ConnectionTestCommand, AQuiesceFailsWhileATestWaitsAndSucceedsAfterIt)
{
    gateway.enqueue(fakegateway::Reply(fakegateway::ResponsesStream().text("OK", 2).reply())
                        .beforeHead(fakegateway::Step::stall("hold", 20s)));
    host.send(host.commandFrame("test", "connection.test", params()));
    ASSERT_TRUE(waitUntil([&] {
        host.run();
        return gateway.waitForStalls("hold", 1, 0s);
    }));

    EXPECT_EQ(failureOf(host.command("workspace.quiesce")),
        "session_busy: A command is being admitted; wait before updating");

    gateway.release("hold");
    ASSERT_TRUE(waitUntil([&] {
        host.run();
        return !host.outputs.empty();
    }));
    EXPECT_EQ(JSON::member(resultOf(host.takeOne()), "verified"), JSON(true));
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("workspace.quiesce"))), R"({"quiesced":true})");
}

TEST_F(ConnectionTestCommand, AGatewayThatDoesNotFinishIn25SecondsTimesOutAndIsNoLongerCounted)
{
    gateway.enqueue(fakegateway::Reply(fakegateway::ResponsesStream().text("late").reply())
                        .beforeHead(fakegateway::Step::stall("hold", 30s)));
    host.send(host.commandFrame("test", "connection.test", params()));
    ASSERT_TRUE(waitUntil([&] {
        host.run();
        return gateway.waitForStalls("hold", 1, 0s);
    }));
    host.advance(25s);
    ASSERT_TRUE(waitUntil([&] {
        host.run();
        return !host.outputs.empty();
    }));
    EXPECT_EQ(failureOf(host.takeOne()),
        "connection_test_timeout: The gateway did not finish the small connection test in time. Check its "
        "availability or try a faster model, then test again.");
    gateway.release("hold");
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("workspace.quiesce"))), R"({"quiesced":true})");
}

} // namespace
} // namespace quix
