// Tool turns through the real host binary: the loopback gateway's reply asks
// for tools, the host runs them in the project (the built-in ones, and the
// tools of an MCP server the workspace was opened with) and the next request
// carries each call's exact result.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/LocalMachine.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/Waiting.h"

#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix {
namespace {

namespace fs = std::filesystem;
using test::contents;
using test::openChat;
using test::Project;
using test::ProtocolDriver;
using test::resultOf;
using test::snapshot;
using test::text;

const fs::path npmBin = fs::path(QUIX_MCP_NPM_PREFIX) / "node_modules" / ".bin";

// Why the MCP server from npm cannot run here, or nothing when it can.
std::optional<std::string> missingEverythingServer()
{
    const char* path = std::getenv("PATH");
    return test::missingNpmPrograms(QUIX_MCP_NPM_PREFIX, { "mcp-server-everything" }, path ? path : "");
}

// The items of a recorded request body's "input".
std::vector<JSON> inputItems(const std::string& body)
{
    return JSON::arrayElements(JSON::member(JSON::parse(body), "input"));
}

std::vector<JSON> inputItems(const std::string& body, const std::string& type)
{
    std::vector<JSON> found;
    for (const JSON& item : inputItems(body)) {
        if (text(item, "type") == type)
            found.push_back(item);
    }
    return found;
}

// Sends `message` on chat "chat-1" and waits until the turn made two requests
// and came back to rest with two replies.
JSON runToolTurn(ProtocolDriver& host, const fakegateway::FakeGateway& gateway, const std::string& message)
{
    test::submit(host, gateway.baseURL(), message);
    return test::restingWhen(host, gateway.baseURL(), [&](const JSON& settled) {
        return gateway.requestCount() == 2 && JSON::member(settled, "assistantMessageCount") == JSON(2)
            && text(settled, "state") == "idle";
    });
}

TEST(HostToolTurn, GrepAndAnMCPServersToolRunInTheTurnAndTheirExactResultsGoOutInTheNextRequest)
{
    if (const std::optional<std::string> missing = missingEverythingServer())
        GTEST_SKIP() << *missing;
    Project project;
    std::ofstream(project.root / "notes.txt") << "alpha\nbeta\ngamma beta\n";
    fakegateway::FakeGateway gateway;
    gateway.start();
    gateway.enqueue(fakegateway::ResponsesStream()
                        .toolCall("call_grep", "grep", R"({"pattern":"beta"})")
                        .toolCall("call_mcp", "mcp",
                            R"({"action":"invoke","server":"everything","tool":"echo","arguments":{"message":"hello over MCP"}})", 3)
                        .usage({ .inputTokens = 12, .outputTokens = 7 })
                        .reply(fakegateway::Ending::done()));
    gateway.enqueue(fakegateway::ResponsesStream()
                        .text("Found it twice, and the server echoed.")
                        .usage({ .inputTokens = 40, .outputTokens = 6 })
                        .reply(fakegateway::Ending::done()));

    ProtocolDriver host;
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    JSON workspace = project.workspace();
    const JSON everything = JSON::makeObject(
        { { "command", JSON((npmBin / "mcp-server-everything").native()) }, { "args", JSON::makeArray({ JSON("stdio") }) } });
    JSON::setMember(workspace, "mcp", JSON::makeObject({ { "servers", JSON::makeObject({ { "everything", everything } }) } }));
    (void)resultOf(host.command("workspace.open", workspace));
    const JSON settled = runToolTurn(host, gateway, "Where is beta? And echo something.");
    ASSERT_FALSE(testing::Test::HasFailure());
    EXPECT_EQ(text(settled, "runStatus"), "idle");
    EXPECT_EQ(JSON::member(settled, "preflightError"), JSON());

    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The second request holds the reply's calls, then their results in the
    // reply's order, exactly.
    const std::vector<JSON> calls = inputItems(requests[1].body, "function_call");
    ASSERT_EQ(calls.size(), 2u) << requests[1].body;
    EXPECT_EQ(text(calls[0], "name"), "grep");
    EXPECT_EQ(text(calls[1], "name"), "mcp");
    const std::vector<JSON> outputs = inputItems(requests[1].body, "function_call_output");
    ASSERT_EQ(outputs.size(), 2u) << requests[1].body;
    // grep names the files relative to the project, with the note of what
    // it skips; an MCP invocation answers the server's result unchanged.
    EXPECT_EQ(JSON::encodedText(outputs[0]),
        R"({"call_id":"call_grep","output":"notes.txt:2: beta\nnotes.txt:3: gamma beta\n)"
        R"([Binary and >2 MiB files, .git/node_modules/.build are skipped by grep.]","type":"function_call_output"})");
    EXPECT_EQ(JSON::encodedText(outputs[1]), R"({"call_id":"call_mcp","output":"Echo: hello over MCP","type":"function_call_output"})");

    // The results are in the chat's file.
    const std::string journal = contents(project.journal("chat-1"));
    EXPECT_NE(journal.find("hello over MCP"), std::string::npos) << journal;
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

constexpr std::string_view interruptedText
    = "Tool interrupted. Effects may already have occurred; inspect before retrying. No automatic replay.";
constexpr std::string_view cancelledText
    = "Run cancelled. Pending messages are paused; inspect tool effects before retrying.";

// Whether the process is gone (or a zombie nobody reaped in this container).
bool processGone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// Starts a turn whose reply runs a bash call that leaves a sleeping child in
// its process group, and waits until the child runs; its process id.
pid_t startLongBashCall(ProtocolDriver& host, const Project& project, fakegateway::FakeGateway& gateway)
{
    gateway.enqueue(fakegateway::ResponsesStream()
                        .toolCall("call_long", "bash", R"({"command":"sleep 300 & echo $! > child.pid; wait"})")
                        .usage({ .inputTokens = 12, .outputTokens = 7 })
                        .reply(fakegateway::Ending::done()));
    test::startTurn(host, project, gateway.baseURL(), "Wait a while.");
    pid_t child = 0;
    const fs::path pidFile = project.root / "child.pid";
    EXPECT_TRUE(test::waitUntil([&] {
        std::ifstream in(pidFile);
        return static_cast<bool>(in >> child) && child > 0;
    })) << "the bash call never started its child";
    return child;
}

// What a long bash call cut short leaves: the call's whole process group is
// gone, the sleeper in the background included, the chat's file has its
// result saying it was interrupted with an unknown outcome, and nothing more
// was asked of the model.
void expectCallInterrupted(const Project& project, const fakegateway::FakeGateway& gateway, pid_t child)
{
    EXPECT_TRUE(test::waitUntil([&] { return processGone(child); }));
    const std::string journal = contents(project.journal("chat-1"));
    EXPECT_NE(journal.find(interruptedText), std::string::npos) << journal;
    EXPECT_NE(journal.find("\"toolResult\""), std::string::npos) << journal;
    EXPECT_NE(journal.find(R"("outcome":"unknown")"), std::string::npos) << journal;
    EXPECT_EQ(gateway.requestCount(), 1);
}

// The application's Stop during a long bash call: the call's process group
// is killed, the chat records it as interrupted with an unknown outcome, and
// nothing is sent to the model after it.
TEST(HostToolTurn, StopDuringALongBashCallKillsItsProcessGroupAndRecordsTheCallAsInterrupted)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    ProtocolDriver host;
    const pid_t child = startLongBashCall(host, project, gateway);
    ASSERT_GT(child, 0);

    EXPECT_EQ(JSON::encodedText(resultOf(host.command("turn.stop", JSON::Object {}, std::string("chat-1")))), R"({"accepted":true})");

    JSON settled;
    ASSERT_TRUE(test::waitUntil([&] {
        settled = snapshot(host, gateway.baseURL());
        return text(settled, "runStatus") == "cancelled" && text(settled, "state") == "paused";
    })) << JSON::encodedText(settled);
    EXPECT_EQ(text(settled, "preflightError"), cancelledText);
    expectCallInterrupted(project, gateway, child);
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

// The host told to shut down during a long bash call stops the run the same
// way before it exits: no tool process outlives it, and the chat's file says
// what was interrupted.
TEST(HostToolTurn, ShutdownDuringALongBashCallKillsItsProcessGroupAndRecordsTheCallAsInterrupted)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    ProtocolDriver host;
    const pid_t child = startLongBashCall(host, project, gateway);
    ASSERT_GT(child, 0);

    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
    expectCallInterrupted(project, gateway, child);
}

} // namespace
} // namespace quix
