// A host killed while a reply streams, then a fresh host on the same chat:
// what the user saw arrive comes back as an interrupted reply, the chat says
// that the run was interrupted, and nothing is sent to the model or run in
// the project again.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/TempDir.h"
#include "QuixTestSupport/Waiting.h"

#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <signal.h>
#include <sys/types.h>
#include <filesystem>
#include <string>
#include <vector>

namespace quix {
namespace {

using namespace std::chrono_literals;
using test::contents;
using test::messages;
using test::openChat;
using test::Project;
using test::ProtocolDriver;
using test::resultOf;
using test::text;
using test::textOf;

constexpr std::string_view interruptedRunNotice
    = "The previous run was interrupted. No model or tool request was replayed. Inspect tool effects before continuing.";

std::filesystem::path sideFile(const std::filesystem::path& journal)
{
    std::filesystem::path side = journal;
    side += ".stream";
    return side;
}

// A reply that streams `words` as deltas and then holds the stream open,
// with no terminal event, until the test releases "hold".
fakegateway::Reply heldOpen(const std::string& words)
{
    fakegateway::Reply reply = fakegateway::ResponsesStream().text(words, 3).noTerminal().reply();
    reply.steps.push_back(fakegateway::Step::stall("hold", 60s));
    return reply;
}

// Kills the host once the streamed text is in the chat's side file: the
// batch window has passed since the last delta.
void killWhenKept(ProtocolDriver& host, const Project& project, const std::string& words)
{
    ASSERT_TRUE(test::waitUntil([&] { return contents(sideFile(project.journal("chat-1"))).find(words) != std::string::npos; }))
        << contents(sideFile(project.journal("chat-1")));
    host.sendSignal(SIGKILL);
    EXPECT_EQ(host.waitForExit().signal, SIGKILL);
}

// A host that sends `message` and is killed while the held reply streams,
// once `words` are in the side file.
void killDuringHeldReply(const Project& project, fakegateway::FakeGateway& gateway, const std::string& message,
    const std::string& words)
{
    ProtocolDriver host;
    ASSERT_NO_FATAL_FAILURE(test::startTurn(host, project, gateway.baseURL(), message));
    ASSERT_TRUE(gateway.waitForStalls("hold", 1, 10s));
    killWhenKept(host, project, words);
}

JSON reopen(ProtocolDriver& host, const Project& project, const fakegateway::FakeGateway& gateway)
{
    EXPECT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    return resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL(), project.journal("chat-1"))));
}

TEST(HostCrash, AHostKilledWhileAReplyStreamsLeavesTheStreamedTextToTheNextHostAndReplaysNothing)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    const std::string words = "The first half of an answer that never ends";
    gateway.enqueue(heldOpen(words));
    ASSERT_NO_FATAL_FAILURE(killDuringHeldReply(project, gateway, "Tell me everything.", words));
    // Nothing of the reply reached the journal before the host died.
    EXPECT_TRUE(messages(project.journal("chat-1"), "assistant").empty());

    ProtocolDriver host;
    const JSON reopened = reopen(host, project, gateway);
    EXPECT_EQ(text(reopened, "state"), "paused");
    EXPECT_EQ(text(reopened, "preflightError"), interruptedRunNotice);
    EXPECT_EQ(JSON::member(reopened, "queuePaused"), JSON(true));
    EXPECT_EQ(JSON::member(reopened, "assistantMessageCount"), JSON(1));
    EXPECT_EQ(JSON::member(JSON::member(reopened, "activity"), "modelActive"), JSON(false));

    // The streamed text is journaled as an interrupted reply to the turn's
    // message, and its side file is gone.
    const std::vector<JSON> replies = messages(project.journal("chat-1"), "assistant");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(textOf(replies[0]), words);
    EXPECT_EQ(text(replies[0], "nativeStopReason"), "interrupted");
    EXPECT_EQ(text(replies[0], "id"), text(reopened, "latestAssistantMessageId"));
    EXPECT_FALSE(std::filesystem::exists(sideFile(project.journal("chat-1"))));

    // Opening sent nothing: the gateway saw the one request of the first host.
    EXPECT_EQ(gateway.requestCount(), 1);
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
    EXPECT_EQ(gateway.requestCount(), 1);
    // A third open finds the reply once, not twice.
    ProtocolDriver third;
    const JSON again = reopen(third, project, gateway);
    EXPECT_EQ(JSON::member(again, "assistantMessageCount"), JSON(1));
    EXPECT_EQ(messages(project.journal("chat-1"), "assistant").size(), 1u);
    ASSERT_TRUE(third.sendShutdown());
    EXPECT_EQ(third.waitForExit().status, 0);
    gateway.release("hold");
}

TEST(HostCrash, AToolThatRanBeforeTheHostWasKilledIsNotRunAgainAndItsResultStays)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    // The first reply appends one line to a file; the second streams and
    // never ends.
    gateway.enqueue(fakegateway::ResponsesStream()
                        .toolCall("call_bash", "bash", R"({"command":"echo ran >> runs.txt"})")
                        .reply(fakegateway::Ending::done()));
    const std::string words = "The line is written; now";
    gateway.enqueue(heldOpen(words));
    ASSERT_NO_FATAL_FAILURE(killDuringHeldReply(project, gateway, "Write the line.", words));
    EXPECT_EQ(contents(project.root / "runs.txt"), "ran\n");
    ASSERT_EQ(gateway.requestCount(), 2);

    ProtocolDriver host;
    const JSON reopened = reopen(host, project, gateway);
    EXPECT_EQ(text(reopened, "state"), "paused");
    EXPECT_EQ(text(reopened, "preflightError"), interruptedRunNotice);
    // The call's reply, its result and the interrupted second reply.
    EXPECT_EQ(JSON::member(reopened, "assistantMessageCount"), JSON(2));
    const std::vector<JSON> results = messages(project.journal("chat-1"), "toolResult");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(text(results[0], "toolCallId"), "call_bash");
    const std::vector<JSON> replies = messages(project.journal("chat-1"), "assistant");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(textOf(replies[1]), words);
    EXPECT_EQ(text(replies[1], "nativeStopReason"), "interrupted");

    // Neither the model request nor the tool ran again.
    EXPECT_EQ(gateway.requestCount(), 2);
    EXPECT_EQ(contents(project.root / "runs.txt"), "ran\n");
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
    EXPECT_EQ(gateway.requestCount(), 2);
    gateway.release("hold");
}

TEST(HostCrash, AToolCallCutShortByTheKilledHostIsRecordedAsUnknownAndNotRunAgain)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    // The call notes its process id and then outlives the host.
    gateway.enqueue(fakegateway::ResponsesStream()
                        .text("Running it.")
                        .toolCall("call_bash", "bash", R"({"command":"echo $$ >> started.txt; exec sleep 20"})")
                        .reply(fakegateway::Ending::done()));
    std::string callProcess;
    {
        ProtocolDriver host;
        ASSERT_NO_FATAL_FAILURE(test::startTurn(host, project, gateway.baseURL(), "Run it."));
        ASSERT_TRUE(test::waitUntil([&] {
            callProcess = contents(project.root / "started.txt");
            return callProcess.ends_with("\n");
        }));
        host.sendSignal(SIGKILL);
        EXPECT_EQ(host.waitForExit().signal, SIGKILL);
    }
    // The call's own process is this test's to end.
    const pid_t orphan = static_cast<pid_t>(std::stol(callProcess));
    ASSERT_GT(orphan, 1);
    ::kill(orphan, SIGKILL);

    ProtocolDriver host;
    const JSON reopened = reopen(host, project, gateway);
    EXPECT_EQ(text(reopened, "state"), "paused");
    EXPECT_EQ(text(reopened, "preflightError"), interruptedRunNotice);
    // The call has a result that says its outcome is unknown.
    const std::vector<JSON> results = messages(project.journal("chat-1"), "toolResult");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(text(results[0], "toolCallId"), "call_bash");
    EXPECT_EQ(JSON::member(results[0], "isError"), JSON(true));
    EXPECT_EQ(textOf(results[0]),
        "Interrupted before durable tool result. Outcome unknown; inspect effects. The application did not rerun this tool.");
    EXPECT_EQ(text(JSON::member(results[0], "nativeToolStats"), "outcome"), "unknown");
    // Nothing ran or was asked again.
    EXPECT_EQ(gateway.requestCount(), 1);
    EXPECT_EQ(contents(project.root / "started.txt"), callProcess);
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
    EXPECT_EQ(gateway.requestCount(), 1);
    EXPECT_EQ(contents(project.root / "started.txt"), callProcess);
}

} // namespace
} // namespace quix
