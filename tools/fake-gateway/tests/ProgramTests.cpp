// The quix-fake-gateway program, run as a user would run it by hand, with the
// demo scenario that README.md describes.

#include "TestClient.h"
#include "fake-gateway/ResponsesStream.h"
#include "QuixTestSupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

namespace quix::fakegateway {
namespace {

using namespace quix::fakegateway::test;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

const std::string program = QUIX_FAKE_GATEWAY_PATH;
const std::string demo = std::string(QUIX_FAKE_GATEWAY_SCENARIOS) + "/demo.json";

TEST(FakeGatewayProgram, ServesTheDemoScenarioUntilTerminated)
{
    ChildProcess gateway({ program, "--port", "0", "--scenario", demo });
    auto base = gateway.readLine();
    ASSERT_THAT(base, MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+"));

    auto models = runCurl({ base + "/v1/models" });
    EXPECT_EQ(models.exitCode, 0) << models.err;
    EXPECT_THAT(models.out, HasSubstr(R"("id":"gpt-5-mini")"));

    auto mini = runCurl({ "-N", "-H", "Content-Type: application/json", "--data-binary", R"({"model":"gpt-5-mini"})",
        base + "/v1/responses" });
    EXPECT_EQ(mini.exitCode, 0) << mini.err;
    EXPECT_EQ(mini.out,
        ResponsesStream().model("gpt-5-mini").text("OK").usage({ .inputTokens = 30, .outputTokens = 1 }).body());

    auto limited = runCurl({ "-w", "%{http_code}", "-o", "/dev/null", "-H", "x-demo-fault: rate-limit",
        "--data-binary", "{}", base + "/v1/responses" });
    EXPECT_EQ(limited.out, "429");

    gateway.signal(SIGTERM);
    auto result = gateway.wait();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(result.err, HasSubstr("GET /v1/models -> 200\n"));
    EXPECT_THAT(result.err, HasSubstr("POST /v1/responses -> 429\n"));
}

TEST(FakeGatewayProgram, RefusesABadScenarioOrBadArguments)
{
    quix::test::TempDir folder;
    auto broken = folder.write("broken.json", R"({"routes": [{"reply": {"status": 7}}]})");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string err;
    };
    const Case cases[] = {
        { "bad scenario", { "--scenario", broken.string() }, 1,
            "quix-fake-gateway: Invalid scenario: routes[0].reply.status must be an integer from 100 to 999\n" },
        { "bad port", { "--port", "70000" }, 2, "quix-fake-gateway: --port needs a number from 0 to 65535\n" },
        { "unknown option", { "--verbose", "1" }, 2, "usage: quix-fake-gateway [--port N] [--scenario FILE]\n" },
        { "missing value", { "--port" }, 2, "usage: quix-fake-gateway [--port N] [--scenario FILE]\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> command { program };
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        ChildProcess child(command);
        auto result = child.wait();
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.err, c.err);
    }
}

} // namespace
} // namespace quix::fakegateway
