// Content search through the real host binary on a chat reopened from its
// checkpoint: the host loads the chat's full history and answers from every
// row, the older ones that stayed in the journal included.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/Waiting.h"

#include "Journal/JournalCheckpoint.h"
#include "Journal/SessionJournal.h"
#include "Values/JSON.h"
#include "Values/RandomUUID.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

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

JSON command(ProtocolDriver& host, const std::string& method, JSON params = JSON(JSON::Object {}))
{
    return host.command(method, std::move(params), chat);
}

// A host with the project's workspace and chat "chat-1" open on the gateway.
struct OpenHost {
    OpenHost(const Project& project, const std::string& baseURL, const std::optional<std::filesystem::path>& journal = std::nullopt)
    {
        EXPECT_EQ(text(host.hello(), "kind"), "ready");
        (void)resultOf(host.command("workspace.open", project.workspace()));
        (void)resultOf(host.command("session.open", openChat(chat, baseURL, journal)));
    }

    ~OpenHost()
    {
        EXPECT_TRUE(host.sendShutdown());
        EXPECT_EQ(host.waitForExit().status, 0);
    }

    ProtocolDriver host;
};

void runTurn(ProtocolDriver& host, const std::string& turn, const std::string& message, int replies)
{
    (void)resultOf(command(host, "turn.submit", JSON::makeObject({ { "clientTurnId", JSON(turn) }, { "text", JSON(message) } })));
    JSON status;
    ASSERT_TRUE(test::waitUntil([&] {
        status = resultOf(command(host, "session.status"));
        return JSON::member(status, "assistantMessageCount") == JSON(replies) && text(status, "state") == "idle";
    })) << JSON::encodedText(status);
}

// A chat of two turns whose model context is then cut to the last exchange:
// the first opening after the cut captures a checkpoint there, and every
// later one resumes from it holding those rows only.
class HistoryLoadsHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        gateway.start();
        gateway.enqueue(fakegateway::ResponsesStream().text("Aardvarks dig.", 2).reply());
        gateway.enqueue(fakegateway::ResponsesStream().text("Zebras run.", 2).reply());
        {
            OpenHost open(project, gateway.baseURL());
            runTurn(open.host, "t-1", "Tell me about the aardvark.", 1);
            runTurn(open.host, "t-2", "And the zebra?", 2);
        }
        {
            std::unique_ptr<SessionJournal> writer = SessionJournal::open(journal, chat, std::nullopt);
            const std::vector<JSON> users = test::messages(journal, "user");
            const std::vector<JSON> replies = test::messages(journal, "assistant");
            ASSERT_EQ(users.size(), 2u);
            ASSERT_EQ(replies.size(), 2u);
            JSON ids = JSON::makeArray({ JSON(text(users[1], "id")), JSON(text(replies[1], "id")) });
            (void)writer->append(JSON::makeObject({
                                     { "type", JSON("custom") },
                                     { "customType", JSON("quix-app.native.context.v1") },
                                     { "data", JSON::makeObject({ { "ids", std::move(ids) } }) },
                                 }),
                randomUUIDText(), SessionJournal::Sync::Yes);
        }
        {
            OpenHost full(project, gateway.baseURL(), journal);
        }
        ASSERT_TRUE(std::filesystem::exists(JournalCheckpoint::sidecarPath(journal)));
    }

    Project project;
    fakegateway::FakeGateway gateway;
    std::filesystem::path journal { project.journal(chat) };
};

TEST_F(HistoryLoadsHost, ContentSearchOnAChatReopenedFromItsCheckpointFindsItsOlderRows)
{
    OpenHost resumed(project, gateway.baseURL(), journal);
    const JSON reply = command(resumed.host, "session.content.search", JSON::makeObject({ { "query", JSON("aardvark") } }));
    ASSERT_EQ(failureOf(reply).rfind("<succeeded>", 0), 0u) << failureOf(reply);
    const JSON found = JSON::member(reply, "result");
    const JSON::Array& hits = *JSON::member(found, "hits").arrayIfAny();
    // The first turn's question, then its reply's rows.
    ASSERT_GE(hits.size(), 2u) << JSON::encodedText(found);
    EXPECT_EQ(text(hits.front(), "id"), "t-1");
    EXPECT_NE(text(hits.back(), "preview").find("Aardvarks dig."), std::string::npos);
}

TEST_F(HistoryLoadsHost, AMessageBeforeTheCheckpointCanBePreparedForEditing)
{
    OpenHost resumed(project, gateway.baseURL(), journal);
    const JSON reply = command(resumed.host, "session.edit.prepare", JSON::makeObject({ { "messageId", JSON("t-1") } }));
    ASSERT_EQ(failureOf(reply).rfind("<succeeded>", 0), 0u) << failureOf(reply);
    EXPECT_NE(JSON::encodedText(JSON::member(reply, "result")).find("Tell me about the aardvark."), std::string::npos)
        << JSON::encodedText(reply);
}

// An edit of a chat that holds only its last exchange: the host loads the
// whole history first, and the edited request carries the earlier turn.
TEST_F(HistoryLoadsHost, AnEditOfAChatOpenedFromItsCheckpointContinuesFromTheWholeHistory)
{
    gateway.enqueue(fakegateway::ResponsesStream().text("Okapis hide.", 2).reply());
    JSON live;
    {
        OpenHost resumed(project, gateway.baseURL(), journal);
        const JSON prepared = resultOf(command(resumed.host, "session.edit.prepare", JSON::makeObject({ { "messageId", JSON("t-2") } })));
        (void)resultOf(command(resumed.host, "turn.edit", JSON::makeObject({
            { "clientTurnId", JSON("t-3") },
            { "text", JSON("And the okapi?") },
            { "messageId", JSON("t-2") },
            { "editSourcePrefix", JSON::member(prepared, "sourcePrefix") },
            { "editSourceTextDigest", JSON::member(prepared, "sourceTextDigest") },
        })));
        JSON status;
        ASSERT_TRUE(test::waitUntil([&] {
            status = resultOf(command(resumed.host, "session.status"));
            return JSON::member(status, "assistantMessageCount") == JSON(3) && text(status, "state") == "idle";
        })) << JSON::encodedText(status);
        live = resultOf(command(resumed.host, "session.snapshot"));
    }
    const std::string body = gateway.requests().back().body;
    for (const char* kept : { "Tell me about the aardvark.", "Aardvarks dig.", "And the okapi?" })
        EXPECT_NE(body.find(kept), std::string::npos) << kept << "\n" << body;
    EXPECT_EQ(body.find("And the zebra?"), std::string::npos) << body;
    EXPECT_EQ(body.find("Zebras run."), std::string::npos) << body;

    OpenHost reopened(project, gateway.baseURL(), journal);
    const JSON snapshot = resultOf(command(reopened.host, "session.snapshot"));
    const JSON::Array& rows = *JSON::member(snapshot, "messages").arrayIfAny();
    ASSERT_FALSE(rows.empty()) << JSON::encodedText(snapshot);
    EXPECT_EQ(text(rows.back(), "role"), "assistant");
    // The rows the edit left live, each once, are the rows a fresh host reads.
    EXPECT_EQ(JSON::member(snapshot, "total"), JSON::member(live, "total"));
    EXPECT_EQ(JSON::encodedText(JSON::member(snapshot, "messages")), JSON::encodedText(JSON::member(live, "messages")));
}

TEST_F(HistoryLoadsHost, AMessageBeforeTheCheckpointIsReadWhole)
{
    const std::string answerID = text(test::messages(journal, "assistant").front(), "id");
    OpenHost resumed(project, gateway.baseURL(), journal);
    const JSON heldRows = JSON::member(resultOf(command(resumed.host, "session.history")), "total");
    const JSON reply = command(resumed.host, "session.message.read", JSON::makeObject({ { "messageId", JSON(answerID) } }));
    ASSERT_EQ(failureOf(reply).rfind("<succeeded>", 0), 0u) << failureOf(reply);
    EXPECT_EQ(text(JSON::member(reply, "result"), "text"), "Aardvarks dig.");
    // Read from its journal line: the chat still holds the rows after its
    // checkpoint only.
    EXPECT_EQ(JSON::member(resultOf(command(resumed.host, "session.history")), "total"), JSON(heldRows))
        << "nothing loaded the full history";
}

} // namespace
} // namespace quix
