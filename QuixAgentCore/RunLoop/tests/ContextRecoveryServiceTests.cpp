// A context-overflow rejection recovered through the protocol service, the
// real provider client and the loopback gateway. The host program composes no
// compaction yet, and offers no way to put a scripted one into the binary, so
// this test composes the service itself with the run loop and a scripted
// compaction.

#include "Protocol/tests/ChatHarness.h"
#include "RunLoop/TurnRunLoop.h"
#include "Session/AgentSession.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quix {
namespace {

// Compacts by adding a summary to the context, so that the request sent
// after it shows the context was prepared again.
class SummaryCompactor final : public ContextCompactor {
public:
    [[nodiscard]] bool canCompact(const AgentSession&) const override { return true; }

    asio::awaitable<bool> compact(std::shared_ptr<AgentSession> session, std::string reason) override
    {
        reasons.push_back(reason);
        ChatMessage summary("user", { textContentPart("Summary: the user asked about the parser.") });
        session->recordMessage(std::move(summary), JSON(JSON::Object {}));
        co_return true;
    }

    std::vector<std::string> reasons;
};

std::string fileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ContextRecoveryService, AnOverflowRejectedByTheGatewayIsRecoveredOnceAndTheTurnCompletes)
{
    fakegateway::FakeGateway gateway;
    gateway.start();
    gateway.enqueue(fakegateway::Reply::error(400,
        { "This model's maximum context length is 200000 tokens. However, your messages resulted in 250000 tokens.",
            "invalid_request_error", "input", "context_length_exceeded" }));
    gateway.enqueue(fakegateway::ResponsesStream().text("The recovered answer.", 3).reply(fakegateway::Ending::done()));

    auto compactor = std::make_shared<SummaryCompactor>();
    NativeHostService::Environment environment = test::ChatHarness::environment({});
    environment.runLoop = std::make_shared<TurnRunLoop>(std::make_shared<VirtualClock>(), nullptr, nullptr, compactor);
    test::WorkspaceHarness harness(std::move(environment));
    (void)test::resultOf(harness.open());
    JSON profile = test::ChatHarness::profile();
    JSON::setMember(profile, "baseUrl", JSON(gateway.baseURL()));
    (void)test::resultOf(harness.command("session.open", JSON::makeObject({
        { "sessionId", JSON("chat-1") },
        { "profile", profile },
        { "apiKey", JSON("test-key") },
    })));
    harness.advance(NativeHostService::changeFlushDelay);
    (void)harness.take();

    harness.send(harness.commandFrame("submit", "turn.submit", JSON::makeObject({
        { "sessionId", JSON("chat-1") },
        { "clientTurnId", JSON("t-1") },
        { "text", JSON("Where is the parser?") },
    })));
    const std::filesystem::path journal = harness.sessions / "chat-1.jsonl";
    ASSERT_TRUE(test::waitUntil([&] {
        harness.advance(NativeHostService::changeFlushDelay);
        return gateway.requestCount() == 2 && fileText(journal).find("The recovered answer.") != std::string::npos;
    })) << gateway.requestCount();
    harness.advance(NativeHostService::changeFlushDelay);
    (void)harness.take();

    EXPECT_EQ(compactor->reasons, (std::vector<std::string> { "context-rejection" }));
    const std::vector<fakegateway::RecordedRequest> requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body.find("Summary: the user asked about the parser."), std::string::npos);
    EXPECT_NE(requests[1].body.find("Summary: the user asked about the parser."), std::string::npos) << requests[1].body;
    EXPECT_NE(requests[1].body.find("Where is the parser?"), std::string::npos);

    // The recovery is in the chat's file, and the chat is at rest.
    const std::string text = fileText(journal);
    EXPECT_NE(text.find("\"customType\":\"quix-app.context-recovery.v1\""), std::string::npos);
    EXPECT_NE(text.find("\"failure\":\"inputContextExceeded\""), std::string::npos) << text;
    const JSON snapshot = test::resultOf(harness.command("session.open", JSON::makeObject({
        { "sessionId", JSON("chat-1") },
        { "profile", profile },
        { "apiKey", JSON("test-key") },
    })));
    EXPECT_EQ(JSON::member(snapshot, "state"), JSON("idle"));
    EXPECT_EQ(JSON::member(snapshot, "assistantMessageCount"), JSON(1));
}

} // namespace
} // namespace quix
