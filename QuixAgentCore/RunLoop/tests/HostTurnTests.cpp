// A turn through the real host binary: the application sends a message, the
// host asks the loopback gateway, streams the reply into the chat, journals
// it and announces it; a later host finds it in the chat.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/TempDir.h"
#include "QuixTestSupport/Waiting.h"

#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::contents;
using test::failureOf;
using test::openChat;
using test::Project;
using test::ProtocolDriver;
using test::resultOf;
using test::snapshot;
using test::text;

const std::string key(test::gatewayKey);

TEST(HostTurn, AStreamedReplyIsJournaledAnnouncedAndFoundByTheNextHost)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    gateway.enqueue(fakegateway::ResponsesStream()
                        .text("The answer, streamed in pieces.", 4)
                        .usage({ .inputTokens = 12, .outputTokens = 7 })
                        .reply(fakegateway::Ending::done()));
    std::string replyID;
    {
        ProtocolDriver host;
        ASSERT_EQ(text(host.hello(), "kind"), "ready");
        (void)resultOf(host.command("workspace.open", project.workspace()));
        (void)resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL())));
        const JSON submitted = resultOf(host.command("turn.submit",
            JSON::makeObject({ { "clientTurnId", JSON("t-1") }, { "text", JSON("What is the answer?") } }), std::string("chat-1")));
        EXPECT_EQ(text(submitted, "delivery"), "start");

        JSON settled;
        ASSERT_TRUE(test::waitUntil([&] {
            settled = snapshot(host, gateway.baseURL());
            return JSON::member(settled, "assistantMessageCount") == JSON(1) && text(settled, "state") == "idle";
        })) << JSON::encodedText(settled);
        EXPECT_EQ(text(settled, "runStatus"), "idle");
        EXPECT_EQ(JSON::member(settled, "preflightError"), JSON());
        EXPECT_EQ(JSON::member(settled, "queueCount"), JSON(0));
        replyID = text(settled, "latestAssistantMessageId");

        // One request, carrying the user's message, with the chat's identity.
        ASSERT_EQ(gateway.requestCount(), 1);
        const auto request = gateway.requests().front();
        EXPECT_EQ(request.path, "/v1/responses");
        EXPECT_EQ(request.header("x-session-id"), "chat-1");
        EXPECT_EQ(request.header("x-turn-id"), "t-1");
        EXPECT_NE(request.body.find("What is the answer?"), std::string::npos) << request.body;

        // The reply is in the chat's file before the host goes.
        const std::string journal = contents(project.journal("chat-1"));
        EXPECT_NE(journal.find("The answer, streamed in pieces."), std::string::npos);
        EXPECT_NE(journal.find(replyID), std::string::npos);
        ASSERT_TRUE(host.sendShutdown());
        EXPECT_EQ(host.waitForExit().status, 0);

        // The application heard of the change.
        bool announced = false;
        for (std::size_t start = 0; start < host.standardOutput().size();) {
            const std::size_t end = host.standardOutput().find('\n', start);
            const JSON frame = JSON::parse(host.standardOutput().substr(start, end - start));
            if (text(frame, "kind") == "event" && text(frame, "type") == "session.changed" && text(frame, "sessionId") == "chat-1")
                announced = true;
            start = end + 1;
        }
        EXPECT_TRUE(announced);
    }

    ProtocolDriver host;
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    const JSON reopened = resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL(), project.journal("chat-1"))));
    EXPECT_EQ(text(reopened, "state"), "idle");
    EXPECT_EQ(JSON::member(reopened, "assistantMessageCount"), JSON(1));
    EXPECT_EQ(text(reopened, "latestAssistantMessageId"), replyID);
    // Opening sends nothing to the model.
    EXPECT_EQ(gateway.requestCount(), 1);
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

TEST(HostTurn, AGatewayThatRefusesTheRequestEndsTheTurnWithItsErrorAndKeepsTheMessage)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    gateway.enqueue(fakegateway::Reply::error(400, { "Unknown model gpt-5", "invalid_request_error", std::nullopt, "400" }));
    ProtocolDriver host;
    ASSERT_NO_FATAL_FAILURE(test::startTurn(host, project, gateway.baseURL(), "hello"));
    JSON ended;
    ASSERT_TRUE(test::waitUntil([&] {
        ended = snapshot(host, gateway.baseURL());
        return text(ended, "state") == "error";
    })) << JSON::encodedText(ended);
    EXPECT_EQ(text(ended, "runStatus"), "failed");
    EXPECT_EQ(JSON::member(ended, "queuePaused"), JSON(true));
    EXPECT_EQ(JSON::member(ended, "assistantMessageCount"), JSON(0));
    EXPECT_NE(text(ended, "preflightError"), "<not a string>");
    EXPECT_EQ(gateway.requestCount(), 1);
    EXPECT_NE(contents(project.journal("chat-1")).find("hello"), std::string::npos);
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

// The items of a recorded request body's "input" of one type.
std::vector<JSON> inputItems(const std::string& body, const std::string& type)
{
    std::vector<JSON> found;
    const JSON request = JSON::parse(body);
    for (const JSON& item : JSON::arrayElements(JSON::member(request, "input"))) {
        if (text(item, "type") == type)
            found.push_back(item);
    }
    return found;
}

std::vector<std::string> toolNames(const std::string& body)
{
    std::vector<std::string> names;
    const JSON request = JSON::parse(body);
    for (const JSON& tool : JSON::arrayElements(JSON::member(request, "tools")))
        names.push_back(text(tool, "name"));
    return names;
}

// Opens the project's workspace and chat "chat-1" on the gateway, sends
// `message` and waits until the turn has made two requests, recorded two
// replies and come back to rest; the chat's snapshot then.
JSON runToolTurn(ProtocolDriver& host, const Project& project, const fakegateway::FakeGateway& gateway,
    const std::string& message)
{
    test::startTurn(host, project, gateway.baseURL(), message);
    return test::restingWhen(host, gateway.baseURL(), [&](const JSON& settled) {
        return gateway.requestCount() == 2 && JSON::member(settled, "assistantMessageCount") == JSON(2)
            && text(settled, "state") == "idle";
    });
}

TEST(HostTurn, TheToolCallsOfAReplyRunInTheProjectAndTheirResultsGoOutInTheNextRequest)
{
    Project project;
    std::ofstream(project.root / "notes.txt") << "alpha\nbeta\n";
    fakegateway::FakeGateway gateway;
    gateway.start();
    gateway.enqueue(fakegateway::ResponsesStream()
                        .text("Let me look.")
                        .toolCall("call_read", "read", R"({"path":"notes.txt"})")
                        .toolCall("call_bash", "bash", R"({"command":"echo hello from bash"})", 3)
                        .usage({ .inputTokens = 12, .outputTokens = 7 })
                        .reply(fakegateway::Ending::done()));
    gateway.enqueue(fakegateway::ResponsesStream()
                        .text("The file has two lines.")
                        .usage({ .inputTokens = 40, .outputTokens = 6 })
                        .reply(fakegateway::Ending::done()));

    ProtocolDriver host;
    const JSON settled = runToolTurn(host, project, gateway, "What is in notes.txt?");
    ASSERT_FALSE(testing::Test::HasFailure());
    EXPECT_EQ(text(settled, "runStatus"), "idle");
    EXPECT_EQ(JSON::member(settled, "preflightError"), JSON());

    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Both requests offer the project's tools.
    for (const auto& request : requests) {
        const std::vector<std::string> names = toolNames(request.body);
        for (const std::string name : { "read", "bash" })
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " in " << request.body;
    }
    EXPECT_TRUE(inputItems(requests[0].body, "function_call_output").empty());

    // The second holds both calls, then their results in the reply's order,
    // each with the tool's exact output.
    const std::vector<JSON> calls = inputItems(requests[1].body, "function_call");
    ASSERT_EQ(calls.size(), 2u) << requests[1].body;
    EXPECT_EQ(text(calls[0], "name"), "read");
    EXPECT_EQ(text(calls[1], "name"), "bash");
    const std::vector<JSON> outputs = inputItems(requests[1].body, "function_call_output");
    ASSERT_EQ(outputs.size(), 2u) << requests[1].body;
    EXPECT_EQ(text(outputs[0], "call_id"), text(calls[0], "call_id"));
    EXPECT_EQ(text(outputs[1], "call_id"), text(calls[1], "call_id"));
    EXPECT_EQ(text(outputs[0], "output"), "alpha\nbeta\n");
    EXPECT_EQ(text(outputs[1], "output"), "hello from bash\n\nExit code: 0");

    // The chat's file holds the results, and a later host finds them.
    const std::string journal = contents(project.journal("chat-1"));
    EXPECT_NE(journal.find("\"toolResult\""), std::string::npos);
    EXPECT_NE(journal.find("alpha\\nbeta\\n"), std::string::npos) << journal;
    EXPECT_NE(journal.find("hello from bash\\n\\nExit code: 0"), std::string::npos) << journal;
    EXPECT_NE(journal.find("The file has two lines."), std::string::npos);
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

TEST(HostTurn, WriteAndEditCallsChangeTheProjectsFilesAndTheirResultsGoOutInTheNextRequest)
{
    Project project;
    std::ofstream(project.root / "notes.txt") << "alpha\nbeta\n";
    fakegateway::FakeGateway gateway;
    gateway.start();
    gateway.enqueue(fakegateway::ResponsesStream()
                        .toolCall("call_write", "write", R"({"path":"plan.txt","content":"one\ntwo\n"})")
                        .toolCall("call_edit", "edit", R"({"path":"notes.txt","oldText":"beta","newText":"gamma"})")
                        .usage({ .inputTokens = 12, .outputTokens = 7 })
                        .reply(fakegateway::Ending::done()));
    gateway.enqueue(fakegateway::ResponsesStream()
                        .text("Written and edited.")
                        .usage({ .inputTokens = 40, .outputTokens = 6 })
                        .reply(fakegateway::Ending::done()));

    ProtocolDriver host;
    const JSON settled = runToolTurn(host, project, gateway, "Write the plan, fix the notes.");
    ASSERT_FALSE(testing::Test::HasFailure());
    EXPECT_EQ(text(settled, "runStatus"), "idle");

    EXPECT_EQ(contents(project.root / "plan.txt"), "one\ntwo\n");
    EXPECT_EQ(contents(project.root / "notes.txt"), "alpha\ngamma\n");

    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::vector<JSON> calls = inputItems(requests[1].body, "function_call");
    const std::vector<JSON> outputs = inputItems(requests[1].body, "function_call_output");
    ASSERT_EQ(calls.size(), 2u) << requests[1].body;
    ASSERT_EQ(outputs.size(), 2u) << requests[1].body;
    EXPECT_EQ(text(outputs[0], "call_id"), text(calls[0], "call_id"));
    EXPECT_EQ(text(outputs[1], "call_id"), text(calls[1], "call_id"));
    const std::string plan = (project.root / "plan.txt").native();
    const std::string notes = (project.root / "notes.txt").native();
    // The text after the last line feed counts as a line of its own.
    EXPECT_EQ(text(outputs[0], "output"), "Wrote " + plan + " (+3 -0)");
    EXPECT_EQ(text(outputs[1], "output"), "Edited " + notes + " (+1 -1)");

    const std::string journal = contents(project.journal("chat-1"));
    EXPECT_NE(journal.find("Wrote " + plan + " (+3 -0)"), std::string::npos) << journal;
    EXPECT_NE(journal.find("Edited " + notes + " (+1 -1)"), std::string::npos) << journal;
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

} // namespace
} // namespace quix
