// Preparing the edit of a sent message ("session.edit.prepare") through the
// real host binary: the reply pages the message's text with the digests the
// later edit must match, and the parameters are checked before the chat is
// asked.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/Waiting.h"

#include "Values/Digest.h"
#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace quix {
namespace {

using test::failureOf;
using test::openChat;
using test::Project;
using test::ProtocolDriver;
using test::resultOf;
using test::text;

const std::string chat = "chat-1";
const std::string question = "What is the answer?";

// The ids of the journal's message records in order, and the first user
// message's id.
struct Journaled {
    std::vector<std::string> ids;
    std::string userID;
};

Journaled journaledMessages(const Project& project)
{
    Journaled found;
    std::istringstream lines(test::contents(project.journal(chat)));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty())
            continue;
        const JSON record = JSON::parse(line);
        if (text(record, "type") != "message")
            continue;
        found.ids.push_back(text(record, "id"));
        if (found.userID.empty() && text(JSON::member(record, "message"), "role") == "user")
            found.userID = found.ids.back();
    }
    return found;
}

// A chat with one finished exchange.
void answeredChat(ProtocolDriver& host, const Project& project, fakegateway::FakeGateway& gateway)
{
    gateway.enqueue(fakegateway::ResponsesStream().text("Forty-two.").reply(fakegateway::Ending::done()));
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    (void)resultOf(host.command("session.open", openChat(chat, gateway.baseURL())));
    (void)resultOf(host.command("turn.submit",
        JSON::makeObject({ { "clientTurnId", JSON("t-1") }, { "text", JSON(question) } }), chat));
    JSON settled;
    ASSERT_TRUE(test::waitUntil([&] {
        settled = resultOf(host.command("session.open", openChat(chat, gateway.baseURL())));
        return JSON::member(settled, "assistantMessageCount") == JSON(1) && text(settled, "state") == "idle";
    })) << JSON::encodedText(settled);
}

JSON prepare(ProtocolDriver& host, JSON params)
{
    return host.command("session.edit.prepare", params, chat);
}

TEST(HostEditPrepare, ASentMessageIsPagedWithTheDigestsTheEditMustMatch)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    ProtocolDriver host;
    answeredChat(host, project, gateway);
    const Journaled journaled = journaledMessages(project);
    // The question, the request's ledger row and the reply.
    ASSERT_EQ(journaled.ids.size(), 3u) << test::contents(project.journal(chat));
    const std::string timeline = journaled.ids[0] + "\n" + journaled.ids[1] + "\n" + journaled.ids[2];

    const JSON page = resultOf(prepare(host, JSON::makeObject({ { "messageId", JSON(journaled.userID) } })));
    EXPECT_EQ(text(page, "text"), question);
    EXPECT_EQ(JSON::member(page, "offset"), JSON(0));
    EXPECT_EQ(text(page, "messageId"), journaled.userID);
    EXPECT_EQ(text(page, "sourceTimeline"), sha256Hex(timeline));
    EXPECT_EQ(text(page, "sourcePrefix"), sha256Hex(journaled.userID));
    EXPECT_EQ(text(page, "sourceTextDigest"), sha256Hex(question));
    EXPECT_TRUE(JSON::objectMembers(page).contains("input"));
    EXPECT_EQ(JSON::member(page, "legacyInputs"), JSON(false));

    // The digests come back with a later page; a digest that is not a text
    // counts as none.
    JSON again = JSON::makeObject({ { "messageId", JSON(journaled.userID) }, { "offset", JSON(8) },
        { "sourceTimeline", JSON(5) }, { "sourceTextDigest", JSON(sha256Hex(question)) } });
    const JSON later = resultOf(prepare(host, again));
    EXPECT_EQ(text(later, "text"), "the answer?");
    EXPECT_FALSE(JSON::objectMembers(later).contains("input"));

    JSON::setMember(again, "sourceTimeline", JSON(sha256Hex(journaled.userID)));
    EXPECT_EQ(failureOf(prepare(host, again)),
        "edit_changed: The source changed during edit preparation. Select the message again.");
    EXPECT_EQ(failureOf(prepare(host, JSON::makeObject({ { "messageId", JSON(journaled.ids[2]) } }))),
        "edit_target: The user message is unavailable or belongs to an abandoned branch. History is preserved; no "
        "edit was applied.");

    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

TEST(HostEditPrepare, ParametersAreCheckedBeforeTheChatIsAsked)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    ProtocolDriver host;
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    (void)resultOf(host.command("session.open", openChat(chat, gateway.baseURL())));

    struct Case {
        const char* params;
        std::string failure;
    };
    const std::string unknown
        = "edit_target: The user message is unavailable or belongs to an abandoned branch. History is preserved; no "
          "edit was applied.";
    const std::vector<Case> cases {
        { R"({"messageId":"."})", "invalid_identity: Invalid identity" },
        { R"({"messageId":"m/1"})", "invalid_identity: Invalid identity" },
        { R"({})", "invalid_params: Invalid identity" },
        { R"({"messageId":7})", "invalid_params: Invalid identity" },
        { R"({"messageId":"m1","offset":262145})", "invalid_range: Invalid numeric range" },
        { R"({"messageId":"m1","offset":-1})", "invalid_range: Invalid numeric range" },
        { R"({"messageId":"m1","offset":1.5})", "invalid_range: Invalid numeric range" },
        { R"({"messageId":"m1","offset":"3"})", "invalid_range: Invalid numeric range" },
        // Accepted parameters reach the chat, which does not hold the message.
        { R"({"messageId":"m1","offset":262144})", unknown },
        { R"({"messageId":"m1","offset":null,"sourceTimeline":5})", unknown },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(failureOf(prepare(host, JSON::parse(c.params))), c.failure);
    }

    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

} // namespace
} // namespace quix
