// "session.history" through the real host binary: the windows and pages of a
// chat that ran against the loopback gateway are the same in a fresh host
// that reopens its journal as in the host that ran it, for chats of every
// shape a user makes.

#include "QuixTestSupport/HostChats.h"
#include "QuixTestSupport/ProtocolDriver.h"
#include "QuixTestSupport/Waiting.h"

#include "Journal/SessionJournal.h"
#include "ProviderValues/Profile.h"
#include "Values/Base64.h"
#include "Values/Digest.h"
#include "Values/JSON.h"
#include "fake-gateway/FakeGateway.h"
#include "fake-gateway/ResponsesStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace quix {
namespace {

using namespace std::chrono_literals;
using test::failureOf;
using test::Project;
using test::ProtocolDriver;
using test::resultOf;
using test::text;

const std::string chat = "chat-1";

JSON onChat(ProtocolDriver& host, const std::string& method, JSON params = JSON(JSON::Object {}))
{
    return host.command(method, std::move(params), chat);
}

JSON openParams(const std::string& baseURL, const std::optional<std::filesystem::path>& journal)
{
    JSON params = test::openChat(chat, baseURL, journal);
    JSON profile = JSON::member(params, "profile");
    JSON::setMember(profile, "input", JSON::makeArray({ JSON("text"), JSON("image") }));
    JSON::setMember(params, "profile", std::move(profile));
    return params;
}

struct OpenHost {
    OpenHost(const Project& project, const std::string& baseURL,
        const std::optional<std::filesystem::path>& journal = std::nullopt)
    {
        EXPECT_EQ(text(host.hello(), "kind"), "ready");
        (void)resultOf(host.command("workspace.open", project.workspace()));
        (void)resultOf(host.command("session.open", openParams(baseURL, journal)));
    }

    ~OpenHost()
    {
        EXPECT_TRUE(host.sendShutdown());
        EXPECT_EQ(host.waitForExit().status, 0);
    }

    ProtocolDriver host;
};

// Waits until the chat's state is `state` and the gateway has answered
// `requests` requests.
void restIn(ProtocolDriver& host, const fakegateway::FakeGateway& gateway, const std::string& state, int requests)
{
    JSON status;
    ASSERT_TRUE(test::waitUntil([&] {
        status = resultOf(onChat(host, "session.status"));
        return text(status, "state") == state && gateway.requestCount() == requests;
    })) << JSON::encodedText(status);
}

void submitTurn(ProtocolDriver& host, const std::string& turn, const std::string& message, JSON extra = JSON(JSON::Object {}))
{
    JSON::setMember(extra, "clientTurnId", JSON(turn));
    JSON::setMember(extra, "text", JSON(message));
    (void)resultOf(onChat(host, "turn.submit", std::move(extra)));
}

fakegateway::Reply answer(const std::string& words)
{
    return fakegateway::ResponsesStream().text(words).usage({ .inputTokens = 12, .outputTokens = 4 }).reply(
        fakegateway::Ending::done());
}

struct ChatCase {
    const char* name;
    // Runs the chat in the host that makes it.
    std::function<void(ProtocolDriver&, fakegateway::FakeGateway&, const Project&)> run;
};

// The requests a client makes of a chat's history.
const char* const requests[] = {
    R"({"version":2})",
    R"({"version":2,"opening":true})",
    R"({"version":2,"edge":"start"})",
    R"({"version":2,"position":1})",
    R"({"version":2,"position":2,"direction":"newer"})",
    R"({})",
    R"({"before":2})",
};

// A window as a client keeps it: the cursors' incarnation names the host
// process, the rest must not depend on it.
JSON comparable(JSON window)
{
    for (const char* key : { "older", "newer" }) {
        const JSON& cursor = JSON::member(window, key);
        if (JSON::isObject(cursor))
            JSON::setMember(window, key, JSON::membersExcluding(cursor, { "incarnation" }));
    }
    return JSON::membersExcluding(window, { "incarnation" });
}

class HistoryWindowsReopen : public ::testing::TestWithParam<ChatCase> {
protected:
    void SetUp() override { gateway.start(); }

    Project project;
    fakegateway::FakeGateway gateway;
};

TEST_P(HistoryWindowsReopen, AFreshHostGivesTheWindowsTheLiveOneGave)
{
    std::ofstream(project.root / "notes.txt") << "alpha\nbeta\ngamma beta\n";
    std::vector<JSON> live;
    JSON liveCursor;
    {
        OpenHost open(project, gateway.baseURL());
        GetParam().run(open.host, gateway, project);
        ASSERT_FALSE(HasFailure());
        for (const char* params : requests)
            live.push_back(resultOf(onChat(open.host, "session.history", JSON::parse(params))));
        liveCursor = JSON::member(live[2], "newer");
    }
    OpenHost reopened(project, gateway.baseURL(), project.journal(chat));
    for (std::size_t index = 0; index < live.size(); ++index) {
        SCOPED_TRACE(requests[index]);
        const JSON fresh = resultOf(onChat(reopened.host, "session.history", JSON::parse(requests[index])));
        EXPECT_EQ(JSON::encodedText(comparable(fresh)), JSON::encodedText(comparable(live[index])));
    }
    const JSON newest = live[0];
    ASSERT_GE(JSON::arrayElements(JSON::member(newest, "messages")).size(), 2u) << JSON::encodedText(newest);
    EXPECT_EQ(JSON::member(newest, "start"), JSON(0));
    EXPECT_EQ(JSON::member(newest, "end"), JSON::member(newest, "total"));

    // The live host's cursor names another incarnation; rebound, it reads on.
    if (JSON::isObject(liveCursor)) {
        EXPECT_EQ(failureOf(onChat(reopened.host, "session.history",
                      JSON::makeObject({ { "version", JSON(2) }, { "cursor", liveCursor } }))),
            "history_changed: This conversation changed. Reload the visible history.");
        (void)resultOf(onChat(reopened.host, "session.history",
            JSON::makeObject({ { "version", JSON(2) }, { "cursor", liveCursor } })));
    }
}

INSTANTIATE_TEST_SUITE_P(Chats, HistoryWindowsReopen,
    ::testing::Values(
        ChatCase { "Plain",
            [](ProtocolDriver& host, fakegateway::FakeGateway& gateway, const Project&) {
                gateway.enqueue(answer("In notes.txt."));
                gateway.enqueue(answer("Twice."));
                submitTurn(host, "t-1", "Where is beta?");
                restIn(host, gateway, "idle", 1);
                submitTurn(host, "t-2", "How often?");
                restIn(host, gateway, "idle", 2);
            } },
        ChatCase { "WithToolCalls",
            [](ProtocolDriver& host, fakegateway::FakeGateway& gateway, const Project&) {
                gateway.enqueue(fakegateway::ResponsesStream()
                                    .toolCall("call_grep", "grep", R"({"pattern":"beta"})")
                                    .usage({ .inputTokens = 12, .outputTokens = 7 })
                                    .reply(fakegateway::Ending::done()));
                gateway.enqueue(answer("Twice, in notes.txt."));
                submitTurn(host, "t-1", "Where is beta?");
                restIn(host, gateway, "idle", 2);
            } },
        ChatCase { "WithAnInterruptedRun",
            [](ProtocolDriver& host, fakegateway::FakeGateway& gateway, const Project&) {
                gateway.enqueue(answer("In notes.txt."));
                submitTurn(host, "t-1", "Where is beta?");
                restIn(host, gateway, "idle", 1);
                const fakegateway::ResponsesStream stream
                    = fakegateway::ResponsesStream().textDeltas({ "Partial ", "answer", " never sent" });
                gateway.enqueue(stream.reply(fakegateway::Ending::done()).stallBetweenWrites("hold", 30s));
                gateway.release("hold", 2);
                submitTurn(host, "t-2", "And gamma?");
                ASSERT_TRUE(gateway.waitForStalls("hold", 3, 20s));
                (void)resultOf(onChat(host, "turn.stop"));
                restIn(host, gateway, "paused", 2);
                gateway.release("hold", 10);
            } },
        ChatCase { "WithImages",
            [](ProtocolDriver& host, fakegateway::FakeGateway& gateway, const Project& project) {
                const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\0');
                const std::filesystem::path file = project.root / "shot.png";
                std::ofstream(file, std::ios::binary) << png;
                const JSON image = JSON::makeObject({ { "attachments",
                    JSON::makeArray({ JSON::makeObject({ { "path", JSON(file.native()) },
                        { "mimeType", JSON("image/png") }, { "bytes", JSON(png.size()) },
                        { "sha256", JSON(sha256Hex(png)) } }) }) } });
                gateway.enqueue(answer("A blank picture."));
                submitTurn(host, "t-1", "What is in it?", image);
                restIn(host, gateway, "idle", 1);
            } },
        // The second question edited through "turn.edit": the windows hold
        // the branch marker and the edited turn.
        ChatCase { "WithAnEdit",
            [](ProtocolDriver& host, fakegateway::FakeGateway& gateway, const Project&) {
                gateway.enqueue(answer("In notes.txt."));
                gateway.enqueue(answer("Twice."));
                gateway.enqueue(answer("Once, in notes.txt."));
                submitTurn(host, "t-1", "Where is beta?");
                restIn(host, gateway, "idle", 1);
                submitTurn(host, "t-2", "How often?");
                restIn(host, gateway, "idle", 2);
                std::string second;
                const JSON snapshot = resultOf(onChat(host, "session.snapshot"));
                for (const JSON& row : JSON::arrayElements(JSON::member(snapshot, "messages"))) {
                    if (text(row, "role") == "user")
                        second = text(row, "id");
                }
                ASSERT_FALSE(second.empty()) << JSON::encodedText(snapshot);
                const JSON prepared = resultOf(onChat(host, "session.edit.prepare", JSON::makeObject({ { "messageId", JSON(second) } })));
                (void)resultOf(onChat(host, "turn.edit", JSON::makeObject({
                    { "clientTurnId", JSON("t-3") },
                    { "text", JSON("How often is gamma there?") },
                    { "messageId", JSON(second) },
                    { "editSourcePrefix", JSON::member(prepared, "sourcePrefix") },
                    { "editSourceTextDigest", JSON::member(prepared, "sourceTextDigest") },
                })));
                restIn(host, gateway, "idle", 3);
            } }),
    [](const ::testing::TestParamInfo<ChatCase>& info) { return std::string(info.param.name); });

TEST(HistoryWindowsHost, RefusalsCarryTheirTexts)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    OpenHost open(project, gateway.baseURL());
    struct Case {
        const char* name;
        const char* params;
        const char* failure;
    };
    const Case cases[] = {
        { "unknown boundary", R"({"version":2,"entry":"nowhere"})",
            "history_changed: The history boundary is no longer available. Reload history." },
        { "unknown around", R"({"version":2,"around":"nowhere"})",
            "message_missing: That message is outside the current branch. Its retained content is still inspectable." },
        { "another branch", R"({"version":2,"lineage":"elsewhere"})",
            "history_changed: The conversation branch changed during source handoff" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(onChat(open.host, "session.history", JSON::parse(c.params))), c.failure);
    }
    EXPECT_EQ(JSON::encodedText(resultOf(onChat(open.host, "session.history"))),
        R"({"before":null,"messages":[],"total":0})");
}

// A chat whose context starts at its second turn is opened from its
// checkpoint with only that turn held. Its windows still count the older
// rows, the rows it holds read as they did live, and windows and reads that
// reach the older rows read them from the journal without loading the whole
// history.
TEST(HistoryWindowsHost, AChatOpenedFromItsCheckpointCountsTheRowsItDoesNotHoldAndLoadsThemForOlderWindows)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    gateway.enqueue(answer("In notes.txt."));
    gateway.enqueue(answer("Twice."));
    JSON live;
    std::vector<std::string> secondTurn;
    std::vector<JSON> liveOlder;
    std::string olderID;
    JSON liveRead;
    {
        OpenHost open(project, gateway.baseURL());
        submitTurn(open.host, "t-1", "Where is beta?");
        restIn(open.host, gateway, "idle", 1);
        submitTurn(open.host, "t-2", "How often?");
        restIn(open.host, gateway, "idle", 2);
        live = resultOf(onChat(open.host, "session.history", JSON::parse(R"({"version":2,"position":3})")));
        for (const char* params : { R"({"version":2,"edge":"start"})", R"({"version":2,"position":1})" })
            liveOlder.push_back(resultOf(onChat(open.host, "session.history", JSON::parse(params))));
        for (const JSON& row : JSON::arrayElements(JSON::member(live, "messages")))
            secondTurn.push_back(text(row, "id"));
        olderID = text(JSON::arrayElements(JSON::member(liveOlder.front(), "messages")).at(1), "id");
        liveRead = resultOf(onChat(open.host, "session.message.read", JSON::makeObject({ { "messageId", JSON(olderID) } })));
    }
    ASSERT_EQ(JSON::member(live, "start"), JSON(3)) << JSON::encodedText(live);
    ASSERT_EQ(JSON::member(live, "total"), JSON(6));
    ASSERT_EQ(secondTurn.front(), "t-2");
    {
        // The context of the next request starts at the second turn.
        JSON::Array ids;
        for (const std::string& id : secondTurn)
            ids.emplace_back(id);
        std::unique_ptr<SessionJournal> journal = SessionJournal::open(project.journal(chat), chat,
            Profile::parse(test::gatewayProfile(gateway.baseURL())).binding());
        (void)journal->append(JSON::makeObject({ { "type", JSON("custom") },
                                  { "customType", JSON("quix-app.native.context.v1") },
                                  { "data", JSON::makeObject({ { "ids", JSON(std::move(ids)) } }) } }),
            "context-1", SessionJournal::Sync::Yes);
    }
    // The first opening reads the journal whole and leaves a checkpoint; the
    // second resumes from it.
    { OpenHost full(project, gateway.baseURL(), project.journal(chat)); }
    OpenHost partial(project, gateway.baseURL(), project.journal(chat));
    ProtocolDriver& host = partial.host;

    const JSON newest = resultOf(onChat(host, "session.history", JSON::parse(R"({"version":2})")));
    EXPECT_EQ(JSON::encodedText(comparable(newest)), JSON::encodedText(comparable(live)));
    EXPECT_FALSE(JSON::isNull(JSON::member(newest, "older"))) << "rows older than those held exist";

    const JSON page = resultOf(onChat(host, "session.history"));
    EXPECT_EQ(JSON::member(page, "total"), JSON(3)) << "a legacy page reads the held rows alone";

    // Windows that reach the rows it does not hold read them through the
    // older-row index, one journal line each, as the live chat's did.
    const char* const olderParams[] = { R"({"version":2,"edge":"start"})", R"({"version":2,"position":1})" };
    for (std::size_t index = 0; index < std::size(olderParams); ++index) {
        SCOPED_TRACE(olderParams[index]);
        const JSON window = resultOf(onChat(host, "session.history", JSON::parse(olderParams[index])));
        EXPECT_EQ(JSON::encodedText(comparable(window)), JSON::encodedText(comparable(liveOlder[index])));
    }
    const JSON older = resultOf(onChat(host, "session.history",
        JSON::makeObject({ { "version", JSON(2) }, { "cursor", JSON::member(newest, "older") } })));
    EXPECT_FALSE(JSON::arrayElements(JSON::member(older, "messages")).empty());

    // So does a retained read of an older row.
    const JSON read = resultOf(onChat(host, "session.message.read", JSON::makeObject({ { "messageId", JSON(olderID) } })));
    EXPECT_EQ(JSON::encodedText(read), JSON::encodedText(liveRead));
    EXPECT_EQ(JSON::member(resultOf(onChat(host, "session.history")), "total"), JSON(3))
        << "the chat still holds only its newest rows: nothing loaded its full history";
}

// A window larger than one output frame is the ordinary case: it reaches a
// client that takes display transfers as a transfer it reads in chunks, and
// the chunks put together are the window.
TEST(HistoryWindowsHost, AWindowLargerThanAFrameArrivesAsADisplayTransfer)
{
    Project project;
    fakegateway::FakeGateway gateway;
    gateway.start();
    const std::string longAnswer(1'300'000, 'w');
    gateway.enqueue(answer(longAnswer));
    ProtocolDriver host;
    ASSERT_EQ(text(host.hello(JSON::makeObject({ { "displayTransfers", JSON(true) } })), "kind"), "ready");
    (void)resultOf(host.command("workspace.open", project.workspace()));
    (void)resultOf(host.command("session.open", openParams(gateway.baseURL(), std::nullopt)));
    submitTurn(host, "t-1", "Write it all out.");
    restIn(host, gateway, "idle", 1);

    const JSON descriptor = resultOf(onChat(host, "session.history", JSON::parse(R"({"version":2})")));
    ASSERT_EQ(JSON::member(descriptor, "_displayTransfer"), JSON(1)) << JSON::encodedText(descriptor).substr(0, 200);
    std::string assembled;
    std::optional<std::int64_t> offset = 0;
    int chunks = 0;
    while (offset) {
        const JSON chunk = resultOf(onChat(host, "display.result.read",
            JSON::makeObject({ { "id", JSON::member(descriptor, "id") }, { "offset", JSON(*offset) } })));
        const std::optional<std::string> data = base64Decoded(text(chunk, "data"));
        ASSERT_TRUE(data);
        assembled += *data;
        offset = JSON::integerValue(JSON::member(chunk, "next"));
        chunks += 1;
    }
    EXPECT_GT(chunks, 1);
    EXPECT_EQ(JSON::integerValue(JSON::member(descriptor, "bytes")), static_cast<std::int64_t>(assembled.size()));
    const JSON window = JSON::parse(assembled);
    EXPECT_EQ(JSON::member(window, "version"), JSON(2));
    EXPECT_EQ(JSON::member(window, "start"), JSON(0));
    EXPECT_EQ(JSON::member(window, "end"), JSON::member(window, "total"));
    const auto& rows = JSON::arrayElements(JSON::member(window, "messages"));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(text(rows.back(), "text"), longAnswer);
    EXPECT_TRUE(host.sendShutdown());
    EXPECT_EQ(host.waitForExit().status, 0);
}

} // namespace
} // namespace quix
