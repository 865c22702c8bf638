// A turn through the real host binary: the application sends a message, the
// host asks the loopback gateway, streams the reply into the chat, journals
// it and announces it; a later host finds it in the chat.

#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/TempDir.h"
#include "QuixTestSupport/Waiting.h"

#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quix {
namespace {

using test::ProtocolDriver;

const std::string key = "sk-gateway-0123456789abcdef";

std::string text(const JSON& value, std::string_view member)
{
    return JSON::stringValue(JSON::member(value, member)).value_or("<not a string>");
}

JSON resultOf(const JSON& reply)
{
    EXPECT_EQ(JSON::member(reply, "ok"), JSON(true)) << JSON::encodedText(reply);
    return JSON::member(reply, "result");
}

std::string contents(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

struct Project {
    test::TempDir folder;
    std::filesystem::path base { std::filesystem::canonical(folder.path()) };
    std::filesystem::path root { base / "project" };
    std::filesystem::path sessions { base / "state" / "sessions" };

    Project() { std::filesystem::create_directories(root); }

    [[nodiscard]] JSON workspace() const
    {
        return JSON::makeObject({ { "roots", JSON::makeArray({ JSON(root.native()) }) }, { "directory", JSON(sessions.native()) } });
    }
    [[nodiscard]] std::filesystem::path journal(const std::string& sessionId) const { return sessions / (sessionId + ".jsonl"); }
};

JSON openChat(const std::string& sessionId, const std::string& baseURL, std::optional<std::filesystem::path> journal = std::nullopt)
{
    JSON profile = JSON::parse(R"({"id":"work","api":"openai-responses","modelId":"gpt-5","providerId":"litellm",)"
                               R"("contextWindow":400000,"maxOutputTokens":32000})");
    JSON::setMember(profile, "baseUrl", JSON(baseURL));
    JSON params = JSON::makeObject({ { "sessionId", JSON(sessionId) }, { "profile", profile }, { "apiKey", JSON(key) } });
    if (journal)
        JSON::setMember(params, "path", JSON(journal->native()));
    return params;
}

// The chat's snapshot, as a repeated open answers it.
JSON snapshot(ProtocolDriver& host, const std::string& baseURL)
{
    return resultOf(host.command("session.open", openChat("chat-1", baseURL)));
}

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
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    (void)resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL())));
    (void)resultOf(host.command("turn.submit",
        JSON::makeObject({ { "clientTurnId", JSON("t-1") }, { "text", JSON("hello") } }), std::string("chat-1")));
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

} // namespace
} // namespace quix
