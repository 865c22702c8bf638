// Forks and portable previews through the real host binary and the loopback
// gateway, as the application drives them.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/Waiting.h"

#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
using test::text;

void enqueueAnswer(fakegateway::FakeGateway& gateway, const std::string& answer)
{
    gateway.enqueue(fakegateway::ResponsesStream()
                        .text(answer)
                        .usage({ .inputTokens = 12, .outputTokens = 7 })
                        .reply(fakegateway::Ending::done()));
}

// Sends a message to the chat and waits until its reply is in.
JSON answered(ProtocolDriver& host, const fakegateway::FakeGateway& gateway, const std::string& sessionId,
    const std::string& turnId, const std::string& message, int replies)
{
    (void)resultOf(host.command("turn.submit",
        JSON::makeObject({ { "clientTurnId", JSON(turnId) }, { "text", JSON(message) } }), sessionId));
    JSON settled;
    EXPECT_TRUE(test::waitUntil([&] {
        settled = snapshot(host, gateway.baseURL(), sessionId);
        return JSON::member(settled, "assistantMessageCount") == JSON(replies) && text(settled, "state") == "idle";
    })) << JSON::encodedText(settled);
    return settled;
}

TEST(HostFork, AForkFromAReplyHoldsTheHistoryUpToItAndRunsItsOwnTurn)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    enqueueAnswer(gateway, "First answer.");
    enqueueAnswer(gateway, "Second answer.");
    enqueueAnswer(gateway, "Answer in the fork.");

    ProtocolDriver host(test::isolatedHost(project));
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    (void)resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL())));
    const std::string firstReply = text(answered(host, gateway, "chat-1", "t-1", "Question one?", 1), "latestAssistantMessageId");
    (void)answered(host, gateway, "chat-1", "t-2", "Question two?", 2);

    const auto fork = [&](JSON params) { return host.command("session.fork", params, std::string("chat-1")); };
    EXPECT_EQ(failureOf(fork(JSON::makeObject({ { "forkSessionId", JSON("chat-1") } }))),
        "session_conflict: Fork identity is already in use");
    EXPECT_EQ(failureOf(fork(JSON::makeObject({ { "forkSessionId", JSON("fork-1") }, { "atMessageId", JSON("nowhere") } }))),
        "fork_target: That reply is not in this conversation's journal yet.");

    const JSON forked = resultOf(fork(JSON::makeObject({ { "forkSessionId", JSON("fork-1") }, { "atMessageId", JSON(firstReply) } })));
    const std::filesystem::path journal = project.sessions / "fork_fork-1.jsonl";
    EXPECT_EQ(JSON::member(forked, "accepted"), JSON(true));
    EXPECT_EQ(text(forked, "sessionId"), "fork-1");
    EXPECT_EQ(text(forked, "path"), journal.native());
    EXPECT_EQ(text(JSON::member(forked, "origin"), "forkedAtMessageId"), firstReply);
    EXPECT_EQ(text(JSON::member(forked, "origin"), "parentSessionId"), "chat-1");
    EXPECT_EQ(failureOf(fork(JSON::makeObject({ { "forkSessionId", JSON("fork-1") } }))),
        "session_conflict: Fork identity is already in use");

    // The fork is loaded, holds the first exchange only and runs a turn of its
    // own whose request carries that history and nothing after it.
    const JSON forkSnapshot = snapshot(host, gateway.baseURL(), "fork-1");
    EXPECT_EQ(JSON::member(forkSnapshot, "assistantMessageCount"), JSON(1)) << JSON::encodedText(forkSnapshot);
    (void)answered(host, gateway, "fork-1", "t-3", "Question in the fork?", 2);
    ASSERT_EQ(gateway.requestCount(), 3);
    const auto request = gateway.requests().back();
    EXPECT_EQ(request.header("x-session-id"), "fork-1");
    EXPECT_NE(request.body.find("Question one?"), std::string::npos) << request.body;
    EXPECT_NE(request.body.find("First answer."), std::string::npos) << request.body;
    EXPECT_NE(request.body.find("Question in the fork?"), std::string::npos) << request.body;
    EXPECT_EQ(request.body.find("Question two?"), std::string::npos) << request.body;
    EXPECT_EQ(request.body.find("Second answer."), std::string::npos) << request.body;

    // The source chat is untouched.
    EXPECT_EQ(contents(project.journal("chat-1")).find("Question in the fork?"), std::string::npos);
    EXPECT_EQ(JSON::member(snapshot(host, gateway.baseURL(), "chat-1"), "assistantMessageCount"), JSON(2));
    const JSON liveFork = resultOf(host.command("session.snapshot", JSON::Object {}, std::string("fork-1")));
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);

    // A fresh host opens the fork as it was, beside its parent's journal and
    // with its parent loaded: the fork spends from a budget of its own.
    ProtocolDriver fresh(test::isolatedHost(project));
    ASSERT_EQ(text(fresh.hello(), "kind"), "ready");
    (void)resultOf(fresh.command("workspace.open", project.workspace()));
    (void)resultOf(fresh.command("session.open", openChat("chat-1", gateway.baseURL(), project.journal("chat-1"))));
    (void)resultOf(fresh.command("session.open", openChat("fork-1", gateway.baseURL(), journal)));
    const JSON reopened = resultOf(fresh.command("session.snapshot", JSON::Object {}, std::string("fork-1")));
    EXPECT_EQ(JSON::member(reopened, "assistantMessageCount"), JSON(2));
    EXPECT_EQ(JSON::member(reopened, "messages"), JSON::member(liveFork, "messages"));
    ASSERT_TRUE(fresh.sendShutdown());
    EXPECT_EQ(fresh.waitForExit().status, 0);
}

TEST(HostFork, ThePortablePreviewOfAChatAndTheInspectionOfAForeignHistory)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    enqueueAnswer(gateway, "First answer.");

    ProtocolDriver host(test::isolatedHost(project));
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    (void)resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL())));
    (void)answered(host, gateway, "chat-1", "t-1", "Question one?", 1);

    const JSON preview = resultOf(host.command("session.portable.preview",
        JSON::makeObject({ { "path", JSON(project.journal("chat-1").native()) } })));
    EXPECT_EQ(text(preview, "text"), "[user]\nQuestion one?\n\n[assistant]\nFirst answer.");
    EXPECT_EQ(text(preview, "sessionId"), "chat-1");
    EXPECT_EQ(text(preview, "notice"), "Portable text of the selected branch. Original unchanged. Review before sending.");

    const std::filesystem::path foreign = project.base / "foreign.jsonl";
    std::ofstream(foreign) << R"({"type":"session","id":"old-agent"})" "\n"
                           << R"({"type":"message","id":"m1","message":{"role":"user","content":[{"type":"text","text":"Hi"}]}})" "\n";
    const JSON inspected = resultOf(host.command("session.import.inspect", JSON::makeObject({ { "path", JSON(foreign.native()) } })));
    EXPECT_EQ(text(inspected, "text"), "[user]\nHi");
    EXPECT_EQ(text(inspected, "sessionId"), "old-agent");
    EXPECT_EQ(text(inspected, "notice"),
        "Portable text only, active branch and latest compaction. Opaque reasoning, executable state and permissions are "
        "not transferred. Original unchanged. Review before sending.");

    // The header's id is answered unchanged; one larger than a frame makes
    // the reply the frame limit's refusal, never an oversized frame.
    const std::filesystem::path huge = project.base / "huge.jsonl";
    std::ofstream(huge) << R"({"type":"session","id":")" << std::string(1'100'000, 'x') << "\"}\n";
    const std::string hugeCommand
        = host.sendCommand("session.import.inspect", JSON::makeObject({ { "path", JSON(huge.native()) } }));
    const JSON hugeReply = host.awaitReply(hugeCommand);
    EXPECT_EQ(failureOf(hugeReply), "reply_limit: Result exceeds the IPC frame limit; request a smaller range");
    EXPECT_LE(JSON::encodedData(hugeReply).size(), 1'048'576u);

    // A loaded chat does not move to another connection, nor a file outside
    // the workspace's own journals.
    JSON rebind = JSON::makeObject({ { "sessionId", JSON("chat-1") }, { "path", JSON(project.journal("chat-1").native()) },
        { "profile", test::gatewayProfile(gateway.baseURL()) } });
    EXPECT_EQ(failureOf(host.command("session.rebind", rebind)),
        "session_busy: Close this chat before moving it to another connection");
    JSON::setMember(rebind, "path", JSON(foreign.native()));
    EXPECT_EQ(failureOf(host.command("session.rebind", rebind)),
        "session_scope: Only this workspace's own journals move to another connection");

    EXPECT_EQ(failureOf(host.command("session.import.inspect", JSON::makeObject({ { "path", JSON("") } }))),
        "invalid_params: Invalid session path");
    EXPECT_EQ(failureOf(host.command("session.import.inspect",
                  JSON::makeObject({ { "path", JSON(project.journal("chat-1").native() + ".missing") } })))
                  .substr(0, 16),
        "file_unavailable");
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

TEST(HostFork, APreviewedHandoffStartsANewChatWhoseFirstRequestCarriesIt)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    enqueueAnswer(gateway, "First answer.");
    enqueueAnswer(gateway, "Answer in the new chat.");

    ProtocolDriver host(test::isolatedHost(project));
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    (void)resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL())));
    (void)answered(host, gateway, "chat-1", "t-1", "Question one?", 1);
    const JSON preview = resultOf(host.command("session.portable.preview",
        JSON::makeObject({ { "path", JSON(project.journal("chat-1").native()) } })));

    JSON params = openChat("chat-2", gateway.baseURL());
    JSON::setMember(params, "handoff", JSON::makeObject({ { "text", JSON::member(preview, "draft") } }));
    (void)resultOf(host.command("session.open", params));
    (void)answered(host, gateway, "chat-2", "t-2", "And now?", 1);
    const auto request = gateway.requests().back();
    EXPECT_EQ(request.header("x-session-id"), "chat-2");
    EXPECT_NE(request.body.find("User-approved portable conversation context."), std::string::npos) << request.body;
    EXPECT_NE(request.body.find("Question one?"), std::string::npos) << request.body;
    EXPECT_NE(request.body.find("And now?"), std::string::npos) << request.body;
    // The source chat is untouched.
    EXPECT_EQ(contents(project.journal("chat-1")).find("And now?"), std::string::npos);
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

} // namespace
} // namespace quix
