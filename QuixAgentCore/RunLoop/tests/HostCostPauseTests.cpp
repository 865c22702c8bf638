// The cost limit through the real host binary and the loopback gateway: a
// chat whose spend reaches its limit with a reply pauses there,
// holds the reply's tool call, keeps the pause across a SIGKILL of the host,
// and goes on with the held call once the limit was raised and the user
// chose Resume.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/Waiting.h"

#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/GatewayHeaders.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace quix {
namespace {

using namespace std::chrono_literals;
using test::failureOf;
using test::openChat;
using test::Project;
using test::ProtocolDriver;
using test::resultOf;
using test::text;

// A reply that asks for one read of notes.txt, for which the gateway
// reports a cost of 1.25 dollars.
// A streamed reply reports its final cost in the terminal event's usage (a
// cost header on a stream is only what the gateway knew before the reply).
fakegateway::Reply costlyReadCall()
{
    return fakegateway::ResponsesStream()
        .toolCall("call_read", "read", R"({"path":"notes.txt"})")
        .usage({ .inputTokens = 12, .outputTokens = 7, .cost = JSON(1.25) })
        .reply(fakegateway::Ending::done());
}

JSON limited(const std::string& baseURL, double limit, const std::optional<std::filesystem::path>& journal)
{
    JSON params = openChat("chat-1", baseURL, journal);
    JSON::setMember(params, "costLimit", JSON::makeObject({ { "usd", JSON(limit) } }));
    return params;
}

JSON chatSnapshot(ProtocolDriver& host, const std::string& baseURL, double limit, const Project& project)
{
    return resultOf(host.command("session.open", limited(baseURL, limit, project.journal("chat-1"))));
}

TEST(HostCostPause, AChatPausedAtItsLimitHoldsItsCallKeepsThePauseAcrossAKillAndResumesWithIt)
{
    Project project;
    std::ofstream(project.root / "notes.txt") << "alpha\n";
    fakegateway::FakeGateway gateway;
    gateway.start();
    gateway.enqueue(costlyReadCall());

    {
        ProtocolDriver host;
        ASSERT_EQ(text(host.hello(), "kind"), "ready");
        (void)resultOf(host.command("workspace.open", project.workspace()));
        (void)resultOf(host.command("session.open", limited(gateway.baseURL(), 1.0, std::nullopt)));
        (void)resultOf(host.command("turn.submit",
            JSON::makeObject({ { "clientTurnId", JSON("t-1") }, { "text", JSON("Read the notes.") } }), std::string("chat-1")));

        // The pause shows before the run has held its call: wait for the held
        // call, which is what makes the chat continuable.
        const JSON paused = test::restingWhen(host, gateway.baseURL(), [](const JSON& s) {
            return text(s, "state") != "running" && text(s, "state") != "stopping"
                && (text(s, "state") != "paused" || JSON::member(s, "continuable") == JSON(true));
        });
        ASSERT_FALSE(testing::Test::HasFailure()) << JSON::encodedText(paused);
        EXPECT_EQ(text(paused, "state"), "paused");
        EXPECT_EQ(JSON::member(paused, "costPaused"), JSON(true));
        EXPECT_EQ(text(paused, "errorCode"), "cost_limit");
        EXPECT_EQ(text(paused, "preflightError"),
            "Paused at the cost limit: $1.25 spent of $1.00. Raise the limit above the spend, then choose Resume.");
        const JSON& cost = JSON::member(paused, "cost");
        EXPECT_EQ(JSON::member(cost, "reached"), JSON(true));
        EXPECT_EQ(JSON::member(cost, "paused"), JSON(true));
        EXPECT_EQ(JSON::member(cost, "limitUSD"), JSON(1));
        EXPECT_EQ(JSON::member(cost, "spentUSD"), JSON(1.25));
        EXPECT_EQ(JSON::member(paused, "continuable"), JSON(true));
        EXPECT_EQ(gateway.requestCount(), 1);

        // New work is refused while the chat is paused.
        EXPECT_EQ(failureOf(host.command("turn.retry", JSON::Object {}, std::string("chat-1"))),
            "cost_limit: This chat is paused at its cost limit. Choose Resume to go on with the paused work.");
        host.sendSignal(SIGKILL);
        EXPECT_EQ(host.waitForExit().signal, SIGKILL);
    }

    gateway.enqueue(fakegateway::ResponsesStream().text("The notes say alpha.").reply(fakegateway::Ending::done()));
    ProtocolDriver host;
    // The chat's receipts hold the first host's command ids; this driver
    // counts its own from the start again.
    for (int n = 0; n < 16; ++n)
        (void)host.nextCommandId();
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    const JSON reopened = chatSnapshot(host, gateway.baseURL(), 1.0, project);
    EXPECT_EQ(text(reopened, "state"), "paused");
    EXPECT_EQ(JSON::member(reopened, "costPaused"), JSON(true));
    EXPECT_EQ(JSON::member(JSON::member(reopened, "cost"), "spentUSD"), JSON(1.25));
    EXPECT_EQ(JSON::member(JSON::member(reopened, "cost"), "paused"), JSON(true));

    // Still at the limit: refused with the Resume's own sentence.
    EXPECT_EQ(failureOf(host.command("run.continue", JSON::Object {}, std::string("chat-1"))),
        "cost_limit: Still at the cost limit. Raise the limit above the current spend, then choose Resume.");

    const JSON raised = JSON::makeObject({ { "costLimit", JSON::makeObject({ { "usd", JSON(10.0) } }) } });
    (void)resultOf(host.command("session.configure", raised, std::string("chat-1")));
    EXPECT_EQ(JSON::encodedText(resultOf(host.command("run.continue", JSON::Object {}, std::string("chat-1")))),
        R"({"accepted":true,"continued":true,"pausedMembers":[],"resumedFamily":true})");
    const JSON settled = test::restingWhen(host, gateway.baseURL(),
        [&](const JSON& s) { return gateway.requestCount() == 2 && text(s, "state") == "idle"; });
    ASSERT_FALSE(testing::Test::HasFailure()) << JSON::encodedText(settled);
    EXPECT_EQ(JSON::member(settled, "costPaused"), JSON());
    EXPECT_EQ(JSON::member(JSON::member(settled, "cost"), "paused"), JSON());

    // The held call ran on the Resume: its result went out in the next request.
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].body.find(R"("call_id":"call_read","output":)"), std::string::npos) << requests[1].body;
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

} // namespace
} // namespace quix
