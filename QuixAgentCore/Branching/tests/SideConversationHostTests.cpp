// Side conversations through the real host binary and the loopback gateway:
// opened beside a chat, talked to, kept, closed, and reopened in a fresh
// host as the saved chat it became.

#include "Branching/SideOriginIndex.h"
#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/Waiting.h"

#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace quix {
namespace {

using test::failureOf;
using test::openChat;
using test::Project;
using test::ProtocolDriver;
using test::resultOf;
using test::text;

// Sends a message to `session` and waits until it rests with `replies`
// replies.
void runTurn(ProtocolDriver& host, const std::string& session, const std::string& turn, const std::string& message,
    int replies)
{
    (void)resultOf(host.command("turn.submit",
        JSON::makeObject({ { "clientTurnId", JSON(turn) }, { "text", JSON(message) } }), session));
    JSON status;
    ASSERT_TRUE(test::waitUntil([&] {
        status = resultOf(host.command("session.status", JSON(JSON::Object {}), session));
        return JSON::member(status, "assistantMessageCount") == JSON(replies) && text(status, "state") == "idle";
    })) << JSON::encodedText(status);
}

// How many events of this type the session's log holds.
long eventsOf(ProtocolDriver& host, const std::string& session, const std::string& type)
{
    const JSON page = resultOf(host.command("session.event-page", JSON::makeObject({ { "sessionId", JSON(session) } })));
    const JSON::Array& events = JSON::arrayElements(JSON::member(page, "events"));
    return std::count_if(events.begin(), events.end(), [&](const JSON& event) { return text(event, "type") == type; });
}

TEST(SideConversationHost, OpenTalkKeepAndCloseThenReopenInAFreshHost)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    gateway.enqueue(fakegateway::ResponsesStream().text("Parent answer.").reply(fakegateway::Ending::done()));
    gateway.enqueue(fakegateway::ResponsesStream().text("Side answer.").reply(fakegateway::Ending::done()));
    const std::filesystem::path saved = project.sessions / "side_side-1.jsonl";
    const JSON side = JSON::makeObject({ { "sideSessionId", JSON("side-1") } });

    {
        ProtocolDriver host(test::isolatedHost(project));
        ASSERT_EQ(text(host.hello(), "kind"), "ready");
        (void)resultOf(host.command("workspace.open", project.workspace()));
        (void)resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL())));
        runTurn(host, "chat-1", "t-1", "Parent question", 1);

        const JSON opened = resultOf(host.command("side.open", side, "chat-1"));
        EXPECT_EQ(JSON::member(opened, "accepted"), JSON(true));
        EXPECT_EQ(JSON::member(opened, "sessionId"), JSON("side-1"));
        EXPECT_EQ(JSON::member(opened, "ephemeral"), JSON(true));
        EXPECT_TRUE(JSON::isNull(JSON::member(opened, "path")));
        const JSON& info = JSON::member(opened, "side");
        EXPECT_EQ(JSON::member(info, "parentSessionId"), JSON("chat-1"));
        EXPECT_EQ(JSON::member(info, "parentToolMode"), JSON("editing"));
        EXPECT_TRUE(JSON::stringValue(JSON::member(info, "cutoffEntryId")));
        // Nothing of the side is on disk yet.
        EXPECT_FALSE(std::filesystem::exists(saved));
        EXPECT_FALSE(std::filesystem::exists(project.journal("side-1")));

        // Refusals, with their texts.
        EXPECT_EQ(failureOf(host.command("side.open", side, "chat-1")), "side_conflict: Side identity is already in use");
        EXPECT_EQ(failureOf(host.command("side.open", JSON::makeObject({ { "sideSessionId", JSON("chat-1") } }), "chat-1")),
            "side_conflict: Side identity is already in use");
        EXPECT_EQ(failureOf(host.command("side.close", JSON(JSON::Object {}), "chat-1")),
            "not_side: Only side conversations use this operation");
        EXPECT_EQ(resultOf(host.command("side.keep", JSON(JSON::Object {}), "chat-1")),
            JSON::makeObject({ { "accepted", JSON(true) }, { "ephemeral", JSON(false) },
                { "path", JSON(project.journal("chat-1").native()) } }));

        // The side sees its parent's conversation and goes on from it.
        runTurn(host, "side-1", "s-1", "Side question", 2);
        ASSERT_EQ(gateway.requests().size(), 2u);
        EXPECT_NE(gateway.requests()[1].body.find("Parent answer."), std::string::npos);
        EXPECT_NE(gateway.requests()[1].body.find("Side question"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(saved));

        const JSON kept = resultOf(host.command("side.keep", JSON::makeObject({ { "whenFinished", JSON("yes") } }), "side-1"));
        const JSON expected = JSON::makeObject({ { "accepted", JSON(true) }, { "sessionId", JSON("side-1") },
            { "path", JSON(saved.native()) }, { "ephemeral", JSON(false) } });
        EXPECT_EQ(kept, expected);
        EXPECT_EQ(eventsOf(host, "side-1", "side.kept"), 1);
        EXPECT_EQ(resultOf(host.command("side.close", JSON(JSON::Object {}), "side-1")), expected);
        // The parent stays while its side spends from its budget; once the
        // kept side is closed like any chat, the parent closes too.
        EXPECT_EQ(failureOf(host.command("session.close", JSON(JSON::Object {}), "chat-1")),
            "session_busy: Wait for managed work and close loaded side sessions before unloading their budget owner");
        const JSON sideClosed = host.command("session.close", JSON(JSON::Object {}), "side-1");
        EXPECT_EQ(JSON::member(sideClosed, "ok"), JSON(true)) << JSON::encodedText(sideClosed);
        const JSON parentClosed = host.command("session.close", JSON(JSON::Object {}), "chat-1");
        EXPECT_EQ(JSON::member(parentClosed, "ok"), JSON(true)) << JSON::encodedText(parentClosed);
        EXPECT_TRUE(host.sendShutdown());
        EXPECT_EQ(host.waitForExit().status, 0);
    }

    // Found again as a side of its parent, by the index.
    SideOriginIndex::forgetCache();
    const std::optional<SideBudgetRecovery::Origin> origin = SideOriginIndex::origin(saved);
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->id, "side-1");
    EXPECT_EQ(origin->parent, "chat-1");

    ProtocolDriver host(test::isolatedHost(project));
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    (void)resultOf(host.command("session.open", openChat("side-1", gateway.baseURL(), saved)));
    const JSON status = resultOf(host.command("session.status", JSON(JSON::Object {}), "side-1"));
    EXPECT_EQ(JSON::member(status, "assistantMessageCount"), JSON(2)) << JSON::encodedText(status);
    std::vector<std::string> texts;
    for (const JSON& message : test::messages(saved, "assistant"))
        texts.push_back(test::textOf(message));
    EXPECT_EQ(texts, (std::vector<std::string> { "Parent answer.", "Side answer." }));
    // Kept, it only reports.
    EXPECT_EQ(resultOf(host.command("side.close", JSON(JSON::Object {}), "side-1")),
        JSON::makeObject({ { "accepted", JSON(true) }, { "sessionId", JSON("side-1") }, { "path", JSON(saved.native()) },
            { "ephemeral", JSON(false) } }));
    EXPECT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

TEST(SideConversationHost, BusySideIsRefusedOrKeptWhenItsRunEnds)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    gateway.enqueue(fakegateway::ResponsesStream().text("Parent answer.").reply(fakegateway::Ending::done()));
    // The side's reply waits until the test lets it go.
    gateway.enqueue(fakegateway::ResponsesStream()
                        .text("Side answer.")
                        .reply(fakegateway::Ending::done())
                        .beforeHead(fakegateway::Step::stall("side", std::chrono::seconds(60))));
    const std::filesystem::path saved = project.sessions / "side_side-2.jsonl";

    ProtocolDriver host(test::isolatedHost(project));
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    (void)resultOf(host.command("session.open", openChat("chat-1", gateway.baseURL())));
    runTurn(host, "chat-1", "t-1", "Parent question", 1);

    // A quiesced workspace opens no side, whatever the parameters.
    (void)resultOf(host.command("workspace.quiesce"));
    EXPECT_EQ(failureOf(host.command("side.open", JSON::makeObject({ { "sideSessionId", JSON("..") } }), "chat-1")),
        "quiesced: Workspace is quiesced for update");
    (void)resultOf(host.command("workspace.resume"));
    EXPECT_EQ(failureOf(host.command("side.open", JSON::makeObject({ { "sideSessionId", JSON("a/b") } }), "chat-1")),
        "invalid_identity: Invalid identity");

    (void)resultOf(host.command("side.open", JSON::makeObject({ { "sideSessionId", JSON("side-2") } }), "chat-1"));
    (void)resultOf(host.command("turn.submit",
        JSON::makeObject({ { "clientTurnId", JSON("s-1") }, { "text", JSON("Side question") } }), "side-2"));
    ASSERT_TRUE(gateway.waitForStalls("side", 1, std::chrono::seconds(20)));

    EXPECT_EQ(failureOf(host.command("side.keep", JSON(JSON::Object {}), "side-2")),
        "session_busy: Keep when idle or choose Keep when finished");
    const JSON deferred = JSON::makeObject({ { "accepted", JSON(true) }, { "whenFinished", JSON(true) } });
    EXPECT_EQ(resultOf(host.command("side.keep", JSON::makeObject({ { "whenFinished", JSON(true) } }), "side-2")), deferred);
    EXPECT_EQ(resultOf(host.command("side.keep", JSON::makeObject({ { "whenFinished", JSON(true) } }), "side-2")), deferred);
    EXPECT_EQ(JSON::member(resultOf(host.command("session.snapshot", JSON(JSON::Object {}), "side-2")), "keepRequested"),
        JSON(true));
    EXPECT_FALSE(std::filesystem::exists(saved));

    gateway.release("side");
    JSON status;
    ASSERT_TRUE(test::waitUntil([&] {
        status = resultOf(host.command("session.status", JSON(JSON::Object {}), "side-2"));
        return text(status, "state") == "idle" && std::filesystem::exists(saved);
    })) << JSON::encodedText(status);
    EXPECT_EQ(eventsOf(host, "side-2", "side.keep-requested"), 2);
    EXPECT_EQ(eventsOf(host, "side-2", "side.kept"), 1);
    std::vector<std::string> texts;
    for (const JSON& message : test::messages(saved, "assistant"))
        texts.push_back(test::textOf(message));
    EXPECT_EQ(texts, (std::vector<std::string> { "Parent answer.", "Side answer." }));
    EXPECT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

TEST(SideConversationHost, SideTakesItsParentsCaptureModeAndIsReadOnly)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    ProtocolDriver host(test::isolatedHost(project));
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    JSON open = openChat("chat-1", gateway.baseURL());
    JSON::setMember(open, "captureMode", JSON("off"));
    (void)resultOf(host.command("session.open", open));

    (void)resultOf(host.command("side.open", JSON::makeObject({ { "sideSessionId", JSON("side-3") } }), "chat-1"));
    const JSON status = resultOf(host.command("session.status", JSON(JSON::Object {}), "side-3"));
    EXPECT_EQ(JSON::member(status, "captureMode"), JSON("off"));
    EXPECT_EQ(JSON::member(status, "toolMode"), JSON("read-only"));
    EXPECT_EQ(JSON::member(status, "ephemeral"), JSON(true));
    // An empty parent: nothing to see up to, and the digest of no ids.
    EXPECT_TRUE(JSON::isNull(JSON::member(JSON::member(status, "side"), "cutoffEntryId")));
    EXPECT_EQ(JSON::member(JSON::member(status, "side"), "contextRevision"),
        JSON("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

} // namespace
} // namespace quix
