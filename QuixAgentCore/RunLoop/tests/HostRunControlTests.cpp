// The run-control commands through the real host binary, the loopback
// gateway, the real tools and a real MCP server: Stop while a reply streams
// and the Resume after it, a retry of a failed turn, and the inspector's MCP
// call. (Stop during a long bash call is in HostToolTurnTests.)

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/LocalMachine.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/TempDir.h"
#include "QuixTestSupport/Waiting.h"

#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quix {
namespace {

using test::contents;
using test::failureOf;
using test::openChat;
using test::Project;
using test::ProtocolDriver;
using test::resultOf;
using test::snapshot;
using test::startTurn;
using test::text;

using namespace std::chrono_literals;

const std::string cancelledText = "Run cancelled. Pending messages are paused; inspect tool effects before retrying.";

// Waits until the chat's run has ended in `state`; its snapshot then.
JSON restIn(ProtocolDriver& host, const fakegateway::FakeGateway& gateway, const std::string& state)
{
    return test::restingWhen(host, gateway.baseURL(),
        [&](const JSON& settled) { return text(settled, "state") == state && text(settled, "runStatus") != "running"; });
}

JSON inputOf(const std::string& body)
{
    return JSON::member(JSON::parse(body), "input");
}

TEST(HostRunControl, StopEndsAStreamingReplyAndResumeSendsTheContextAgain)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    // The reply stays open after its second delta: a stall waits before
    // every piece, and the test lets through those up to that delta.
    const fakegateway::ResponsesStream stream = fakegateway::ResponsesStream().textDeltas({ "Partial ", "answer", " never sent" });
    const std::vector<std::string> pieces = stream.pieces(fakegateway::Ending::done());
    std::int64_t through = 0;
    while (through < static_cast<std::int64_t>(pieces.size()) && pieces[static_cast<std::size_t>(through)].find("answer") == std::string::npos)
        ++through;
    ASSERT_LT(through, static_cast<std::int64_t>(pieces.size()));
    gateway.enqueue(stream.reply(fakegateway::Ending::done()).stallBetweenWrites("hold", 30s));
    gateway.release("hold", through);
    ProtocolDriver host;
    startTurn(host, project, gateway.baseURL(), "Tell me a long story.");
    ASSERT_TRUE(gateway.waitForStalls("hold", through + 1, 20s));

    EXPECT_EQ(JSON::encodedText(resultOf(host.command("turn.stop", JSON::Object {}, std::string("chat-1")))), R"({"accepted":true})");
    const JSON stopped = restIn(host, gateway, "paused");
    EXPECT_EQ(text(stopped, "runStatus"), "cancelled");
    EXPECT_EQ(text(stopped, "preflightError"), cancelledText);
    // The open reply was dropped, not read to its end: the rest of it meets
    // a closed connection. Nothing more was asked of the model.
    gateway.release("hold", 10);
    EXPECT_TRUE(gateway.waitForClosedConnections(1, 20s));
    EXPECT_EQ(gateway.requestCount(), 1);
    EXPECT_EQ(contents(project.journal("chat-1")).find("never sent"), std::string::npos);

    // A second Stop of the resting chat is acknowledged and changes nothing.
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("turn.stop", JSON::Object {}, std::string("chat-1")))), R"({"accepted":true})");
    EXPECT_EQ(gateway.requestCount(), 1);

    // Resume sends the context again: the user's message, without what had
    // arrived of the stopped reply.
    gateway.enqueue(fakegateway::ResponsesStream()
                        .text("The whole story.")
                        .usage({ .inputTokens = 12, .outputTokens = 4 })
                        .reply(fakegateway::Ending::done()));
    const JSON resume = JSON::makeObject({ { "resumeToken", JSON(text(snapshot(host, gateway.baseURL()), "resumeToken")) } });
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("run.continue", resume, std::string("chat-1")))),
        R"({"accepted":true,"continued":true})");
    const JSON resumed = restIn(host, gateway, "idle");
    EXPECT_EQ(text(resumed, "runStatus"), "idle");
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(JSON::encodedText(inputOf(requests[1].body)), JSON::encodedText(inputOf(requests[0].body)));
    EXPECT_NE(contents(project.journal("chat-1")).find("The whole story."), std::string::npos);
    EXPECT_EQ(failureOf(host.command("run.continue", JSON::Object {}, std::string("chat-1"))),
        "nothing_to_continue: There is nothing to resume; send a new message instead");
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

TEST(HostRunControl, RetryAfterAFailedTurnSendsTheSameContextAgain)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    gateway.enqueue(fakegateway::Reply::error(400, { "Unknown model gpt-5", "invalid_request_error", std::nullopt, "400" }));
    gateway.enqueue(fakegateway::ResponsesStream()
                        .text("Second time lucky.")
                        .usage({ .inputTokens = 12, .outputTokens = 4 })
                        .reply(fakegateway::Ending::done()));
    ProtocolDriver host;
    startTurn(host, project, gateway.baseURL(), "hello");
    (void)restIn(host, gateway, "error");
    ASSERT_EQ(gateway.requestCount(), 1);

    EXPECT_EQ(JSON::encodedText(resultOf(host.command("turn.retry", JSON::Object {}, std::string("chat-1")))), R"({"accepted":true})");
    const JSON settled = restIn(host, gateway, "idle");
    EXPECT_EQ(JSON::member(settled, "assistantMessageCount"), JSON(1));
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(JSON::encodedText(inputOf(requests[1].body)), JSON::encodedText(inputOf(requests[0].body)));
    EXPECT_EQ(requests[1].header("x-turn-id"), "t-1");

    // Nothing failed since: nothing to retry.
    EXPECT_EQ(failureOf(host.command("turn.retry", JSON::Object {}, std::string("chat-1"))),
        "nothing_to_retry: There is no failed request to retry; send a new message instead");
    // A chat this short has nothing a summary could replace, and says so.
    EXPECT_EQ(failureOf(host.command("context.compact", JSON::makeObject({ { "focus", JSON("the story") } }), std::string("chat-1"))),
        "compact_unavailable: No useful checkpoint can be planned while preserving required inputs and continuation "
        "headroom. Original context is unchanged.");
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

TEST(HostRunControl, TheInspectorInvokesAToolOfTheWorkspacesServer)
{
    const char* path = std::getenv("PATH");
    if (const auto missing = test::missingNpmPrograms(QUIX_MCP_NPM_PREFIX, { "mcp-server-everything" }, path ? path : ""))
        GTEST_SKIP() << *missing;
    Project project;
    const std::filesystem::path program = std::filesystem::path(QUIX_MCP_NPM_PREFIX) / "node_modules" / ".bin" / "mcp-server-everything";
    JSON workspace = project.workspace();
    JSON::setMember(workspace, "mcp", JSON::makeObject({ { "servers", JSON::makeObject({ { "everything",
        JSON::makeObject({ { "command", JSON(program.native()) }, { "args", JSON::makeArray({ JSON("stdio") }) } }) } }) } }));
    ProtocolDriver host;
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", workspace));
    (void)resultOf(host.command("session.open", openChat("chat-1", "http://127.0.0.1:9")));

    const std::string id = host.sendCommand("mcp.invoke", JSON::makeObject({ { "server", JSON("everything") }, { "tool", JSON("echo") },
        { "arguments", JSON::makeObject({ { "message", JSON("from the inspector") } }) } }), std::string("chat-1"));
    const JSON result = resultOf(host.awaitReply(id));
    EXPECT_NE(JSON::encodedText(result).find("Echo: from the inspector"), std::string::npos) << JSON::encodedText(result);

    // The result waits for the application's word, under this command's id.
    const std::string busy = "mcp_busy: An MCP invocation is executing or awaiting result retention";
    EXPECT_EQ(failureOf(host.command("workspace.quiesce")), busy);
    (void)resultOf(host.command("mcp.resultRetained", JSON::makeObject({ { "commandId", JSON(id) }, { "retained", JSON(true) } })));
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("workspace.quiesce"))), R"({"quiesced":true})");
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

} // namespace
} // namespace quix
