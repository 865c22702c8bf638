// "session.snapshot" and "session.status" through the real host binary, and
// a chat's rows as a fresh host shows them after a turn against the loopback
// gateway: the same as the host that ran the turn showed them. The versions
// of an edited message, and the whole text of a long message and of a long
// tool input, read the same way.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/Waiting.h"

#include "Journal/SessionJournal.h"
#include "Values/Base64.h"
#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <fstream>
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

bool has(const JSON& object, std::string_view key)
{
    return JSON::isObject(object) && JSON::objectMembers(object).contains(key);
}

// A host with a workspace and chat "chat-1" open on the gateway.
struct OpenHost {
    explicit OpenHost(const Project& project, const std::string& baseURL,
        const std::optional<std::filesystem::path>& journal = std::nullopt, const JSON& hello = JSON(JSON::Object {}))
    {
        EXPECT_EQ(text(host.hello(hello), "kind"), "ready");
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

// Submits a message as turn `turn` and waits until the chat rests with
// `replies` replies.
void runTurn(ProtocolDriver& host, const std::string& turn, const std::string& message, int replies)
{
    (void)resultOf(command(host, "turn.submit",
        JSON::makeObject({ { "clientTurnId", JSON(turn) }, { "text", JSON(message) } })));
    JSON status;
    ASSERT_TRUE(test::waitUntil([&] {
        status = resultOf(command(host, "session.status"));
        return JSON::member(status, "assistantMessageCount") == JSON(replies) && text(status, "state") == "idle";
    })) << JSON::encodedText(status);
}

// What a client draws of a chat: its rows and where they sit in its history.
JSON drawn(const JSON& snapshot)
{
    return JSON::makeObject({
        { "messages", JSON::member(snapshot, "messages") },
        { "total", JSON::member(snapshot, "total") },
        { "before", JSON::member(snapshot, "before") },
        { "historyFollows", JSON::member(snapshot, "historyFollows") },
        { "historyLineage", JSON::member(snapshot, "historyLineage") },
    });
}

class SessionReadsHost : public ::testing::Test {
protected:
    void SetUp() override { gateway.start(); }

    Project project;
    fakegateway::FakeGateway gateway;
};

TEST_F(SessionReadsHost, ReadsOfAChatThatIsNotLoadedAreRefused)
{
    ProtocolDriver host;
    ASSERT_EQ(text(host.hello(), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    for (const char* method : { "session.snapshot", "session.status" }) {
        SCOPED_TRACE(method);
        EXPECT_EQ(failureOf(command(host, method)), "session_missing: Session runtime is not loaded");
    }
    ASSERT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

TEST_F(SessionReadsHost, SnapshotSendsRowsWholeThenAsChangesThenNotAtAll)
{
    gateway.enqueue(fakegateway::ResponsesStream().text("First answer.").reply(fakegateway::Ending::done()));
    gateway.enqueue(fakegateway::ResponsesStream().text("Second answer.").reply(fakegateway::Ending::done()));
    OpenHost open(project, gateway.baseURL());
    ProtocolDriver& host = open.host;
    runTurn(host, "t-1", "First question?", 1);

    // Empty params: everything, rows included.
    const JSON first = resultOf(command(host, "session.snapshot"));
    ASSERT_TRUE(has(first, "messages")) << JSON::encodedText(first);
    const auto& rows = JSON::arrayElements(JSON::member(first, "messages"));
    // The question, the request's ledger row and the reply.
    ASSERT_EQ(rows.size(), 3u) << JSON::encodedText(first);
    EXPECT_EQ(text(rows[0], "role"), "user");
    EXPECT_EQ(text(rows[2], "id"), text(first, "latestAssistantMessageId"));
    EXPECT_EQ(JSON::member(first, "total"), JSON(3));
    EXPECT_EQ(JSON::member(first, "before"), JSON());
    EXPECT_EQ(JSON::member(first, "historyOlder"), JSON());
    EXPECT_EQ(JSON::member(first, "historyFollows"), JSON());
    EXPECT_EQ(text(first, "historyLineage"), "root");
    EXPECT_EQ(text(first, "captureMode"), "memory");
    EXPECT_TRUE(has(first, "commands"));
    const std::string revision = text(first, "displayRevision");
    EXPECT_TRUE(revision.starts_with(text(first, "historyIncarnation") + ":")) << revision;

    // The revision just received: no rows, no observation time.
    const JSON same = resultOf(command(host, "session.snapshot",
        JSON::makeObject({ { "displayRevision", JSON(revision) }, { "messageDelta", JSON(true) },
            { "commandsRevision", JSON(text(first, "commandsRevision")) } })));
    EXPECT_FALSE(has(same, "messages"));
    EXPECT_FALSE(has(same, "messageDelta"));
    EXPECT_FALSE(has(same, "displayObservedAt"));
    EXPECT_FALSE(has(same, "commands"));
    EXPECT_FALSE(has(same, "commandsRevision"));
    EXPECT_TRUE(has(same, "before")) << "the projection built before is still current";

    runTurn(host, "t-2", "Second question?", 2);
    ASSERT_FALSE(HasFailure());
    const JSON delta = resultOf(command(host, "session.snapshot",
        JSON::makeObject({ { "displayRevision", JSON(revision) }, { "messageDelta", JSON(true) } })));
    ASSERT_TRUE(has(delta, "messageDelta")) << JSON::encodedText(delta);
    EXPECT_FALSE(has(delta, "messages"));
    const JSON& changes = JSON::member(delta, "messageDelta");
    EXPECT_EQ(text(changes, "base"), revision);
    ASSERT_EQ(JSON::arrayElements(JSON::member(changes, "rows")).size(), 3u) << JSON::encodedText(changes);
    EXPECT_EQ(JSON::arrayElements(JSON::member(changes, "order")).size(), 6u);

    // A client holding an older revision than the last sent one gets them all.
    const JSON stale = resultOf(command(host, "session.snapshot",
        JSON::makeObject({ { "displayRevision", JSON(revision) }, { "messageDelta", JSON(true) } })));
    ASSERT_TRUE(has(stale, "messages"));
    EXPECT_EQ(JSON::arrayElements(JSON::member(stale, "messages")).size(), 6u);

    // Without metrics: no cost, context, turn metrics or capture mode.
    const JSON lean = resultOf(command(host, "session.snapshot", JSON::makeObject({ { "includeMetrics", JSON(false) } })));
    for (const char* key : { "cost", "turnMetrics", "context", "captureMode", "latestAttempt" })
        EXPECT_FALSE(has(lean, key)) << key;
}

TEST_F(SessionReadsHost, StatusIsASnapshotWithoutRowsAndBudgetOnlyIsTheCostAlone)
{
    OpenHost open(project, gateway.baseURL());
    ProtocolDriver& host = open.host;
    const JSON status = resultOf(command(host, "session.status", JSON::makeObject({ { "includeMessages", JSON(true) } })));
    EXPECT_EQ(text(status, "sessionId"), chat);
    EXPECT_FALSE(has(status, "messages"));
    EXPECT_FALSE(has(status, "before")) << "no projection was built yet";
    EXPECT_TRUE(has(status, "displayRevision"));

    const JSON budget = resultOf(command(host, "session.status", JSON::makeObject({ { "budgetOnly", JSON(true) } })));
    ASSERT_TRUE(JSON::isObject(budget));
    EXPECT_EQ(JSON::objectMembers(budget).size(), 1u) << JSON::encodedText(budget);
    EXPECT_EQ(JSON::member(budget, "cost"), JSON::member(status, "cost"));

    // "budgetOnly" that is not the bool true is a plain status.
    const JSON notBudget = resultOf(command(host, "session.status", JSON::makeObject({ { "budgetOnly", JSON("yes") } })));
    EXPECT_TRUE(has(notBudget, "sessionId"));
}

// The result of a read, fetched through "display.result.read" when it came
// as a display transfer.
JSON wholeResult(ProtocolDriver& host, const JSON& reply)
{
    const JSON result = resultOf(reply);
    if (!has(result, "_displayTransfer"))
        return result;
    std::string data;
    JSON offset(0);
    while (!JSON::isNull(offset)) {
        const JSON chunk = resultOf(host.command("display.result.read",
            JSON::makeObject({ { "id", JSON::member(result, "id") }, { "offset", offset } })));
        data += base64Decoded(text(chunk, "data")).value_or("");
        offset = JSON::member(chunk, "next");
    }
    return JSON::parse(data);
}

// The rows of the chat's current snapshot.
JSON::Array rowsOf(ProtocolDriver& host)
{
    return JSON::arrayElements(JSON::member(resultOf(command(host, "session.snapshot")), "messages"));
}

TEST_F(SessionReadsHost, LongMessagesAndToolInputsAreReadWhole)
{
    const std::string path(1'200'000, 'p');
    const std::string arguments = R"({"path":")" + path + R"(","pattern":"beta"})";
    std::string answer;
    for (int line = 0; line < 3000; ++line)
        answer += "Line " + std::to_string(line) + " of the answer.\n";
    gateway.enqueue(fakegateway::ResponsesStream().toolCall("call_big", "grep", arguments, 4).reply(fakegateway::Ending::done()));
    gateway.enqueue(fakegateway::ResponsesStream().text(answer, 8).reply(fakegateway::Ending::done()));
    OpenHost open(project, gateway.baseURL(), std::nullopt, JSON::makeObject({ { "displayTransfers", JSON(true) } }));
    ProtocolDriver& host = open.host;
    runTurn(host, "t-1", "Search the long path", 2);
    ASSERT_FALSE(HasFailure());

    // The call's row is too large for the snapshot's budget; the journal
    // names it.
    std::string callerID;
    for (const JSON& message : test::messages(project.journal(chat), "assistant")) {
        if (JSON::encodedText(message).find("call_big") != std::string::npos)
            callerID = text(message, "id");
    }
    const std::string answerID = text(resultOf(command(host, "session.status")), "latestAssistantMessageId");
    ASSERT_FALSE(callerID.empty());
    ASSERT_FALSE(answerID.empty());

    // The input is over a reply frame: it comes as a display transfer.
    const JSON inputReply = command(host, "session.tool.input",
        JSON::makeObject({ { "messageId", JSON(callerID) }, { "callId", JSON("call_big") } }));
    EXPECT_TRUE(has(JSON::member(inputReply, "result"), "_displayTransfer")) << JSON::encodedText(inputReply).substr(0, 300);
    const JSON input = wholeResult(host, inputReply);
    EXPECT_EQ(JSON::member(input, "input"), JSON(arguments));
    EXPECT_EQ(JSON::member(input, "inputBytes"), JSON(arguments.size()));
    EXPECT_EQ(JSON::member(input, "name"), JSON("grep"));
    EXPECT_EQ(JSON::member(input, "streaming"), JSON(false));
    EXPECT_EQ(failureOf(command(host, "session.tool.input",
                  JSON::makeObject({ { "messageId", JSON(callerID) }, { "callId", JSON("call_other") } }))),
        "tool_call_missing: That message does not retain this tool call");

    // The answer a page at a time.
    std::string read;
    JSON offset(0);
    int pages = 0;
    while (!JSON::isNull(offset) && pages < 20) {
        const JSON page = resultOf(command(host, "session.message.read",
            JSON::makeObject({ { "messageId", JSON(answerID) }, { "offset", offset } })));
        read += text(page, "text");
        offset = JSON::member(page, "next");
        ++pages;
    }
    EXPECT_EQ(read, answer);
    EXPECT_EQ(pages, static_cast<int>((answer.size() + 16383) / 16384));
    EXPECT_EQ(failureOf(command(host, "session.message.read", JSON::makeObject({ { "messageId", JSON("nope") } }))),
        "message_missing: Message is not retained");
}

// A chat whose first question was answered, then edited: the journal
// holds a branch from the question, the new question and its answer, as an
// edit of a sent message leaves them. The first question's id.
std::string editedChat(const Project& project, fakegateway::FakeGateway& gateway)
{
    gateway.enqueue(fakegateway::ResponsesStream().text("First answer.").reply(fakegateway::Ending::done()));
    std::string userID;
    {
        OpenHost open(project, gateway.baseURL());
        runTurn(open.host, "t-1", "First question?", 1);
        userID = text(rowsOf(open.host)[0], "id");
    }
    const std::unique_ptr<SessionJournal> journal = SessionJournal::open(project.journal(chat), chat, std::nullopt);
    journal->append(JSON::makeObject({ { "type", JSON("branch") }, { "fromMessageId", JSON(userID) },
                        { "keptIds", JSON(JSON::Array {}) } }),
        "branch-1", SessionJournal::Sync::Yes);
    for (const auto& [id, role, words] : { std::tuple { "edit-1", "user", "First question, edited?" },
             std::tuple { "edit-1-answer", "assistant", "Edited answer." } }) {
        const JSON message = JSON::makeObject({ { "role", JSON(role) },
            { "content", JSON::makeArray({ JSON::makeObject({ { "type", JSON("text") }, { "text", JSON(words) } }) }) },
            { "timestamp", JSON(0) } });
        journal->append(JSON::makeObject({ { "type", JSON("message") }, { "message", message } }), id,
            SessionJournal::Sync::Yes);
    }
    return userID;
}

// A chat whose first question was edited through "turn.edit": a turn, the
// edit with what "session.edit.prepare" reported, and the edited turn's
// reply. Returns the request body the edited turn sent.
std::string editedThroughHost(const Project& project, fakegateway::FakeGateway& gateway)
{
    gateway.enqueue(fakegateway::ResponsesStream().text("First answer.").reply(fakegateway::Ending::done()));
    gateway.enqueue(fakegateway::ResponsesStream().text("Edited answer.").usage({ .inputTokens = 9, .outputTokens = 2 })
                        .reply(fakegateway::Ending::done()));
    OpenHost open(project, gateway.baseURL());
    runTurn(open.host, "t-1", "First question?", 1);
    const std::string userID = text(rowsOf(open.host)[0], "id");
    const JSON prepared = resultOf(command(open.host, "session.edit.prepare", JSON::makeObject({ { "messageId", JSON(userID) } })));
    const JSON reply = resultOf(command(open.host, "turn.edit", JSON::makeObject({
        { "clientTurnId", JSON("t-2") },
        { "text", JSON("First question, edited?") },
        { "messageId", JSON(userID) },
        { "editSourceTimeline", JSON::member(prepared, "sourceTimeline") },
        { "editSourceTextDigest", JSON::member(prepared, "sourceTextDigest") },
        { "editSourcePrefix", JSON::member(prepared, "sourcePrefix") },
    })));
    EXPECT_EQ(JSON::member(reply, "delivery"), JSON("start")) << JSON::encodedText(reply);
    JSON status;
    EXPECT_TRUE(test::waitUntil([&] {
        status = resultOf(command(open.host, "session.status"));
        return JSON::member(status, "assistantMessageCount") == JSON(2) && text(status, "state") == "idle";
    })) << JSON::encodedText(status);
    const std::vector<fakegateway::RecordedRequest> requests = gateway.requests();
    return requests.empty() ? std::string() : requests.back().body;
}

TEST_F(SessionReadsHost, AnEditContinuesTheChatFromTheEditedMessage)
{
    const std::string body = editedThroughHost(project, gateway);
    ASSERT_FALSE(HasFailure());
    // The edited request holds the edited question and nothing of the branch
    // it replaced.
    EXPECT_NE(body.find("First question, edited?"), std::string::npos) << body;
    EXPECT_EQ(body.find("First question?"), std::string::npos) << body;
    EXPECT_EQ(body.find("First answer."), std::string::npos) << body;
    EXPECT_EQ(body.find("Edited from here"), std::string::npos) << body;

    OpenHost reopened(project, gateway.baseURL(), project.journal(chat));
    const JSON::Array rows = rowsOf(reopened.host);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(text(rows.back(), "role"), "assistant");
    const JSON listed = resultOf(command(reopened.host, "session.versions"));
    const auto& groups = JSON::arrayElements(JSON::member(listed, "groups"));
    ASSERT_EQ(groups.size(), 1u) << JSON::encodedText(listed);
    EXPECT_EQ(JSON::member(groups[0], "current"), JSON(2));
}

TEST_F(SessionReadsHost, AnEditedMessageShowsItsVersionsAfterReopening)
{
    const std::string userID = editedChat(project, gateway);
    ASSERT_FALSE(HasFailure());

    OpenHost reopened(project, gateway.baseURL(), project.journal(chat));
    ProtocolDriver& host = reopened.host;
    const JSON listed = resultOf(command(host, "session.versions"));
    const auto& groups = JSON::arrayElements(JSON::member(listed, "groups"));
    ASSERT_EQ(groups.size(), 1u) << JSON::encodedText(listed);
    EXPECT_EQ(JSON::member(groups[0], "group"), JSON(userID));
    EXPECT_EQ(JSON::member(groups[0], "current"), JSON(2));
    const auto& versions = JSON::arrayElements(JSON::member(groups[0], "versions"));
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(text(versions[0], "text"), "First question?");
    EXPECT_EQ(text(versions[1], "text"), "First question, edited?");

    const JSON earlier = resultOf(command(host, "session.version.page", JSON::makeObject({ { "messageId", JSON(userID) } })));
    const auto& rows = JSON::arrayElements(JSON::member(earlier, "messages"));
    ASSERT_GE(rows.size(), 2u) << JSON::encodedText(earlier);
    EXPECT_EQ(text(rows.front(), "id"), userID);
    EXPECT_EQ(JSON::member(earlier, "live"), JSON(false));
    EXPECT_EQ(JSON::member(earlier, "total"), JSON(rows.size()));
    // The first answer belongs to the earlier version and leads back to it.
    const JSON found = resultOf(command(host, "session.versions",
        JSON::makeObject({ { "containing", JSON::member(rows.back(), "id") } })));
    EXPECT_EQ(JSON::member(found, "anchor"), JSON("edit-1"));
    EXPECT_EQ(JSON::member(found, "selected"), JSON(1));
    EXPECT_EQ(failureOf(command(host, "session.version.page", JSON::makeObject({ { "messageId", JSON("edit-1-answer") } }))),
        "version_missing: That message has no earlier versions.");
}

struct ReopenCase {
    const char* name;
    // Queues the turn's replies. Each carries its usage: a reply without one
    // reads back from the journal with a null usage, which its row shows.
    std::function<void(fakegateway::FakeGateway&)> replies;
    int replyCount;
    // Stops the turn while the reply streams, once this many pieces of it
    // went out; the reply then holds at a stall named "hold".
    std::optional<std::int64_t> stopAfterPieces {};
    // The turn follows an edit of the chat's first question.
    bool edited { false };
    // The same edit made through "turn.edit" on the host.
    bool editedThroughHost { false };
};

// The pieces of the interrupted case's reply up to the one that carries "In
// notes".
std::int64_t interruptedPieces()
{
    const std::vector<std::string> pieces = fakegateway::ResponsesStream()
                                                .textDeltas({ "In notes", ".txt, twice", " and more." })
                                                .pieces(fakegateway::Ending::done());
    std::int64_t through = 0;
    while (through < static_cast<std::int64_t>(pieces.size())
        && pieces[static_cast<std::size_t>(through)].find("In notes") == std::string::npos)
        ++through;
    return through + 1;
}

class SessionReadsReopen : public SessionReadsHost, public ::testing::WithParamInterface<ReopenCase> { };

TEST_P(SessionReadsReopen, AFreshHostShowsTheChatAsTheLiveOneDid)
{
    std::ofstream(project.root / "notes.txt") << "alpha\nbeta\ngamma beta\n";
    std::optional<std::filesystem::path> journal;
    if (GetParam().edited) {
        (void)editedChat(project, gateway);
        ASSERT_FALSE(HasFailure());
        journal = project.journal(chat);
    }
    if (GetParam().editedThroughHost) {
        (void)editedThroughHost(project, gateway);
        ASSERT_FALSE(HasFailure());
        journal = project.journal(chat);
    }
    GetParam().replies(gateway);
    JSON live;
    {
        OpenHost open(project, gateway.baseURL(), journal);
        if (const std::optional<std::int64_t> pieces = GetParam().stopAfterPieces) {
            gateway.release("hold", *pieces);
            (void)resultOf(command(open.host, "turn.submit",
                JSON::makeObject({ { "clientTurnId", JSON("t-1") }, { "text", JSON("Where is beta?") } })));
            ASSERT_TRUE(gateway.waitForStalls("hold", *pieces + 1, std::chrono::seconds(20)));
            (void)resultOf(command(open.host, "turn.stop"));
            JSON status;
            ASSERT_TRUE(test::waitUntil([&] {
                status = resultOf(command(open.host, "session.status"));
                return text(status, "runStatus") == "cancelled";
            })) << JSON::encodedText(status);
            gateway.release("hold", 10);
        } else {
            const std::int64_t before
                = JSON::integerValue(JSON::member(resultOf(command(open.host, "session.status")), "assistantMessageCount")).value_or(0);
            runTurn(open.host, GetParam().editedThroughHost ? "t-3" : GetParam().edited ? "t-2" : "t-1", "Where is beta?", static_cast<int>(before) + GetParam().replyCount);
        }
        ASSERT_FALSE(HasFailure());
        live = resultOf(command(open.host, "session.snapshot"));
    }
    OpenHost reopened(project, gateway.baseURL(), project.journal(chat));
    const JSON fresh = resultOf(command(reopened.host, "session.snapshot"));
    ASSERT_GE(JSON::arrayElements(JSON::member(live, "messages")).size(), 2u) << JSON::encodedText(live);
    EXPECT_EQ(JSON::membersExcluding(drawn(fresh), { "messages" }), JSON::membersExcluding(drawn(live), { "messages" }));
    const auto& liveRows = JSON::arrayElements(JSON::member(live, "messages"));
    const auto& freshRows = JSON::arrayElements(JSON::member(fresh, "messages"));
    ASSERT_EQ(freshRows.size(), liveRows.size());
    for (std::size_t index = 0; index < liveRows.size(); ++index) {
        EXPECT_EQ(freshRows[index], liveRows[index]) << "row " << index << "\nlive:  " << JSON::encodedText(liveRows[index])
                                                     << "\nfresh: " << JSON::encodedText(freshRows[index]);
    }
}

INSTANTIATE_TEST_SUITE_P(Chats, SessionReadsReopen,
    ::testing::Values(
        ReopenCase { "Plain",
            [](fakegateway::FakeGateway& gateway) {
                gateway.enqueue(fakegateway::ResponsesStream()
                                    .text("In notes.txt.", 2)
                                    .usage({ .inputTokens = 12, .outputTokens = 4 })
                                    .reply(fakegateway::Ending::done()));
            },
            1 },
        ReopenCase { "WithToolCalls",
            [](fakegateway::FakeGateway& gateway) {
                gateway.enqueue(fakegateway::ResponsesStream()
                                    .toolCall("call_grep", "grep", R"({"pattern":"beta"})")
                                    .usage({ .inputTokens = 12, .outputTokens = 7 })
                                    .reply(fakegateway::Ending::done()));
                gateway.enqueue(fakegateway::ResponsesStream()
                                    .text("Twice, in notes.txt.")
                                    .usage({ .inputTokens = 40, .outputTokens = 6 })
                                    .reply(fakegateway::Ending::done()));
            },
            2 },
        // Stopped after "In notes" went out: the interrupted reply is kept
        // and shown.
        ReopenCase { "Interrupted",
            [](fakegateway::FakeGateway& gateway) {
                gateway.enqueue(fakegateway::ResponsesStream()
                                    .textDeltas({ "In notes", ".txt, twice", " and more." })
                                    .reply(fakegateway::Ending::done())
                                    .stallBetweenWrites("hold", std::chrono::seconds(30)));
            },
            0, interruptedPieces() },
        // The chat's first question was edited before the turn: the rows
        // after the branch, the lineage and the versions of the question.
        ReopenCase { "Edited",
            [](fakegateway::FakeGateway& gateway) {
                gateway.enqueue(fakegateway::ResponsesStream()
                                    .text("In notes.txt.", 2)
                                    .usage({ .inputTokens = 12, .outputTokens = 4 })
                                    .reply(fakegateway::Ending::done()));
            },
            1, std::nullopt, true },
        // The same edit made through "turn.edit".
        ReopenCase { "EditedThroughTheHost",
            [](fakegateway::FakeGateway& gateway) {
                gateway.enqueue(fakegateway::ResponsesStream()
                                    .text("In notes.txt.", 2)
                                    .usage({ .inputTokens = 12, .outputTokens = 4 })
                                    .reply(fakegateway::Ending::done()));
            },
            1, std::nullopt, false, true }),
    [](const ::testing::TestParamInfo<ReopenCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quix
