// The version commands over real sessions opened from journals that hold
// edits of sent messages, written as the journal keeps them: the edited
// chat's rows, a branch record naming the edited message, the replacement.

#include "History/SessionVersions.h"

#include "History/Versions/MessageVersionStore.h"
#include "Journal/SessionJournal.h"
#include "QuixTestSupport/Matchers.h"
#include "Session/tests/SessionHarness.h"

#include <gtest/gtest.h>

#include <string>

namespace quix::test {
namespace {

ChatMessage message(const std::string& id, const std::string& role, const std::string& text)
{
    ChatMessage made(role, { textContentPart(text) });
    made.id = id;
    return made;
}

class SessionVersionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        journal = SessionJournal::create(harness.folder.path() / "Sessions" / "chat-v.jsonl", "chat-v",
            harness.folder.path(), SessionHarness::defaultProfile().binding());
    }

    void append(const ChatMessage& m)
    {
        journal->append(JSON::makeObject({ { "type", "message" }, { "message", m.journalMessage(0) } }), m.id,
            SessionJournal::Sync::No);
    }
    void turn(const std::string& user, const std::string& assistant, const std::string& text)
    {
        append(message(user, "user", text));
        append(message(assistant, "assistant", "reply to " + text));
    }
    // An edit of `from`, keeping `kept` of the context.
    void branch(const std::string& id, const std::string& from, std::initializer_list<const char*> kept)
    {
        JSON::Array ids;
        for (const char* k : kept)
            ids.emplace_back(k);
        journal->append(JSON::makeObject({ { "type", "branch" }, { "fromMessageId", JSON(from) },
                            { "keptIds", JSON(std::move(ids)) } }),
            id, SessionJournal::Sync::No);
    }
    std::shared_ptr<AgentSession> open()
    {
        journal->synchronize();
        journal.reset();
        AgentSession::OpenParameters parameters = harness.parameters("chat-v");
        parameters.journalPath = (harness.folder.path() / "Sessions" / "chat-v.jsonl").string();
        return harness.open(std::move(parameters));
    }

    // U1 A1 U2 A2 U3 A3; U2 edited to U2b (A2b); U2b edited to U2c (A2c).
    std::shared_ptr<AgentSession> editedChat()
    {
        turn("U1", "A1", "first");
        turn("U2", "A2", "second");
        turn("U3", "A3", "third");
        branch("B1", "U2", { "U1", "A1" });
        turn("U2b", "A2b", "second, edited");
        branch("B2", "U2b", { "U1", "A1" });
        turn("U2c", "A2c", "second, edited again");
        return open();
    }

    JSON versions(const std::shared_ptr<AgentSession>& session, const JSON& params)
    {
        return harness.on(session, [&](AgentSession& s) { return sessionVersions(s, VersionsQuery::read(params)); });
    }
    JSON page(const std::shared_ptr<AgentSession>& session, const JSON& params)
    {
        return harness.on(session, [&](AgentSession& s) { return sessionVersionPage(s, VersionPageQuery::read(params)); });
    }
    std::function<void()> refusal(const std::shared_ptr<AgentSession>& session, JSON params, bool paged)
    {
        return [this, session, params, paged] { paged ? (void)page(session, params) : (void)versions(session, params); };
    }

    SessionHarness harness;
    std::unique_ptr<SessionJournal> journal;
};

std::vector<std::string> ids(const JSON& rows)
{
    std::vector<std::string> out;
    for (const JSON& row : JSON::arrayElements(rows))
        out.push_back(JSON::stringValue(JSON::member(row, "id")).value_or("?"));
    return out;
}

TEST_F(SessionVersionsTest, TheReplayRebuildsTheTimelinesOfEveryEdit)
{
    const std::shared_ptr<AgentSession> session = editedChat();
    const MessageVersionStore store = harness.on(session, [](AgentSession& s) { return s.versionStore(); });
    // History: U1 A1 U2 A2 U3 A3 B1 U2b A2b B2 U2c A2c.
    EXPECT_EQ(store.timelines, (std::vector<std::vector<std::size_t>> { { 2, 3, 4, 5 }, { 7, 8 } }));
    EXPECT_EQ(store.starts.at("U2"), (MessageVersionTimelines::Start { 0, 0 }));
    EXPECT_EQ(store.starts.at("U2b"), (MessageVersionTimelines::Start { 1, 0 }));
    EXPECT_FALSE(store.starts.contains("U2c"));
}

TEST_F(SessionVersionsTest, TheGroupsListShowsEachVersionWithItsRowsAndPreview)
{
    const std::shared_ptr<AgentSession> session = editedChat();
    const JSON result = versions(session, JSON::Object {});
    const JSON& groups = JSON::member(result, "groups");
    ASSERT_EQ(JSON::arrayElements(groups).size(), 1u);
    const JSON& group = JSON::arrayElements(groups)[0];
    EXPECT_EQ(JSON::member(group, "group"), JSON("U2"));
    EXPECT_EQ(JSON::member(group, "count"), JSON(3));
    EXPECT_EQ(JSON::member(group, "current"), JSON(3));
    const JSON::Array& members = JSON::arrayElements(JSON::member(group, "versions"));
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0], JSON::makeObject({
        { "index", JSON(1) },
        { "messageId", JSON("U2") },
        { "live", JSON(false) },
        { "rows", JSON(4) },
        { "text", JSON("second") },
        { "turns", JSON::makeArray({ JSON("U2"), JSON("U3") }) },
        { "requests", JSON(0) },
        { "at", JSON(0) },
    })) << JSON::encodedText(members[0]);
    EXPECT_EQ(JSON::member(members[1], "rows"), JSON(2));
    EXPECT_EQ(JSON::member(members[2], "live"), JSON(true));
    EXPECT_EQ(JSON::member(members[2], "text"), JSON("second, edited again"));
}

TEST_F(SessionVersionsTest, AChatWithoutEditsHasNoGroups)
{
    turn("U1", "A1", "first");
    const std::shared_ptr<AgentSession> session = open();
    EXPECT_EQ(versions(session, JSON::Object {}), JSON::makeObject({ { "groups", JSON(JSON::Array {}) } }));
    EXPECT_EQ(versions(session, JSON::makeObject({ { "messageId", JSON("U1") } })),
        JSON::makeObject({ { "messageId", JSON("U1") }, { "count", JSON(1) }, { "versions", JSON(JSON::Array {}) } }));
}

TEST_F(SessionVersionsTest, AMessageOfAnEarlierVersionFindsItsGroupThroughTheLiveVersion)
{
    const std::shared_ptr<AgentSession> session = editedChat();
    // A3 followed U2, the first version; the live version is U2c.
    const JSON found = versions(session, JSON::makeObject({ { "containing", JSON("A3") } }));
    EXPECT_EQ(JSON::member(found, "group"), JSON("U2"));
    EXPECT_EQ(JSON::member(found, "messageId"), JSON("A3"));
    EXPECT_EQ(JSON::member(found, "anchor"), JSON("U2c"));
    EXPECT_EQ(JSON::member(found, "selected"), JSON(1));
    // A2b followed the second version.
    EXPECT_EQ(JSON::member(versions(session, JSON::makeObject({ { "containing", JSON("A2b") } })), "selected"), JSON(2));
    // A row of the current chat.
    EXPECT_EQ(versions(session, JSON::makeObject({ { "containing", JSON("A1") } })),
        JSON::makeObject({ { "messageId", JSON("A1") }, { "versions", JSON(JSON::Array {}) } }));
    const JSON byID = versions(session, JSON::makeObject({ { "messageId", JSON("U2b") } }));
    EXPECT_EQ(JSON::member(byID, "messageId"), JSON("U2b"));
    EXPECT_EQ(JSON::member(byID, "current"), JSON(3));
}

TEST_F(SessionVersionsTest, APageHoldsTheVersionsRowsWithoutTheirVersionsMember)
{
    const std::shared_ptr<AgentSession> session = editedChat();
    const JSON first = page(session, JSON::makeObject({ { "messageId", JSON("U2") } }));
    EXPECT_EQ(ids(JSON::member(first, "messages")), (std::vector<std::string> { "U2", "A2", "U3", "A3" }));
    EXPECT_EQ(JSON::member(first, "version"), JSON(1));
    EXPECT_EQ(JSON::member(first, "count"), JSON(3));
    EXPECT_EQ(JSON::member(first, "live"), JSON(false));
    EXPECT_EQ(JSON::member(first, "start"), JSON(0));
    EXPECT_EQ(JSON::member(first, "end"), JSON(4));
    EXPECT_EQ(JSON::member(first, "total"), JSON(4));
    EXPECT_EQ(JSON::member(first, "next"), JSON());
    EXPECT_EQ(JSON::member(first, "taskRecords"), JSON(JSON::Array {}));
    for (const JSON& row : JSON::arrayElements(JSON::member(first, "messages")))
        EXPECT_FALSE(JSON::objectMembers(row).contains("versions"));

    // `around` wins over `offset`.
    const JSON around = page(session, JSON::makeObject({ { "messageId", JSON("U2") }, { "around", JSON("U3") }, { "offset", JSON(0) } }));
    EXPECT_EQ(JSON::member(around, "start"), JSON(2));
    // An offset at the end gives an empty page.
    const JSON empty = page(session, JSON::makeObject({ { "messageId", JSON("U2") }, { "offset", JSON(4) } }));
    EXPECT_EQ(JSON::member(empty, "messages"), JSON(JSON::Array {}));
    EXPECT_EQ(JSON::member(empty, "end"), JSON(4));
    EXPECT_EQ(JSON::member(empty, "next"), JSON());
    // The live version reads the visible rows.
    const JSON live = page(session, JSON::makeObject({ { "messageId", JSON("U2c") } }));
    EXPECT_EQ(ids(JSON::member(live, "messages")), (std::vector<std::string> { "U2c", "A2c" }));
    EXPECT_EQ(JSON::member(live, "live"), JSON(true));
}

TEST_F(SessionVersionsTest, APageStopsAtItsByteBudgetButAlwaysHoldsARow)
{
    const std::string large(100000, 'x');
    const std::string huge(300000, 'y');
    turn("U1", "A1", "first");
    append(message("U2", "user", large));
    append(message("U2x", "user", large));
    append(message("U3", "user", huge));
    branch("B1", "U2", { "U1", "A1" });
    turn("U2b", "A2b", "short");
    const std::shared_ptr<AgentSession> session = open();

    const JSON first = page(session, JSON::makeObject({ { "messageId", JSON("U2") } }));
    EXPECT_EQ(ids(JSON::member(first, "messages")), (std::vector<std::string> { "U2", "U2x" }));
    EXPECT_EQ(JSON::member(first, "next"), JSON(2));
    const JSON alone = page(session, JSON::makeObject({ { "messageId", JSON("U2") }, { "offset", JSON(2) } }));
    EXPECT_EQ(ids(JSON::member(alone, "messages")), (std::vector<std::string> { "U3" }));
    EXPECT_EQ(JSON::member(alone, "next"), JSON());
}

TEST_F(SessionVersionsTest, APageCarriesTheTaskRecordsOfItsRows)
{
    const std::shared_ptr<AgentSession> session = editedChat();
    // A finished task anchored at U3, a row of the first version only.
    harness.on(session, [](AgentSession& s) {
        s.beginTaskPresentation("U3");
        s.writeTaskTerminal("completed", std::nullopt, std::nullopt);
    });
    const JSON earlier = page(session, JSON::makeObject({ { "messageId", JSON("U2") } }));
    const JSON::Array& records = JSON::arrayElements(JSON::member(earlier, "taskRecords"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(JSON::member(records[0], "rootID"), JSON("U3"));
    EXPECT_EQ(JSON::member(records[0], "outcome"), JSON("completed"));
    EXPECT_EQ(JSON::member(page(session, JSON::makeObject({ { "messageId", JSON("U2c") } })), "taskRecords"),
        JSON(JSON::Array {}));
    // A page that starts after the anchor does not carry it.
    EXPECT_EQ(JSON::member(page(session, JSON::makeObject({ { "messageId", JSON("U2") }, { "offset", JSON(3) } })), "taskRecords"),
        JSON(JSON::Array {}));
}

TEST_F(SessionVersionsTest, RefusalsCarryTheirExactTexts)
{
    const std::shared_ptr<AgentSession> session = editedChat();
    struct Case {
        const char* name;
        JSON params;
        bool paged;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        { "missing message", JSON::makeObject({ { "messageId", JSON("nope") } }), false, "message_missing", "Message is not retained" },
        { "missing containing", JSON::makeObject({ { "containing", JSON("nope") } }), false, "message_missing", "Message is not retained" },
        { "bad identity", JSON::makeObject({ { "messageId", JSON("a b") } }), false, "invalid_identity", "Invalid identity" },
        { "empty identity", JSON::makeObject({ { "containing", JSON("") } }), false, "invalid_params", "Invalid identity" },
        { "page without id", JSON(JSON::Object {}), true, "invalid_params", "Invalid identity" },
        { "page offset", JSON::makeObject({ { "messageId", JSON("U2") }, { "offset", JSON(1000001) } }), true, "invalid_range", "Invalid numeric range" },
        { "no versions", JSON::makeObject({ { "messageId", JSON("A1") } }), true, "version_missing", "That message has no earlier versions." },
        { "not in version", JSON::makeObject({ { "messageId", JSON("U2") }, { "around", JSON("U1") } }), true, "message_missing", "That message is not in this version." },
        { "past the end", JSON::makeObject({ { "messageId", JSON("U2") }, { "offset", JSON(5) } }), true, "invalid_range", "The version page starts past its last row." },
    };
    for (const Case& c : cases)
        EXPECT_THAT(refusal(session, c.params, c.paged), ThrowsAgentError(c.code, c.message)) << c.name;
}

TEST_F(SessionVersionsTest, ARowInNoRecordedVersionHasNoRetainedVersion)
{
    // A branch without a from message keeps only the named context: A2 leaves
    // the chat without any version recording it.
    turn("U1", "A1", "first");
    turn("U2", "A2", "second");
    journal->append(JSON::makeObject({ { "type", "branch" }, { "keptIds", JSON::makeArray({ JSON("U1"), JSON("A1") }) } }),
        "B1", SessionJournal::Sync::No);
    const std::shared_ptr<AgentSession> session = open();
    EXPECT_THAT(refusal(session, JSON::makeObject({ { "containing", JSON("A2") } }), false),
        ThrowsAgentError("version_missing", "That message's earlier version is not retained."));
}

} // namespace
} // namespace quix::test
