// The JSON forms of chats, projects and connections, their tolerances, the
// chat order and a connection's host form.

#include "Chats/ChatRecords.h"
#include "Values/AgentError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace quix::app {
namespace {

ChatRecord chatFrom(const std::string& json)
{
    return ChatRecord::decode(json);
}

std::string failureOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const AgentError& error) {
        return error.message;
    }
    return "no failure";
}

TEST(ChatRecordTests, TheFourRequiredKeysReadWithTheReadDefaults)
{
    const ChatRecord chat = chatFrom(R"({"id":"c","workspaceID":"w","title":"t","profileID":"p","extra":1})");
    EXPECT_EQ(chat.toolMode, "editing");
    EXPECT_FALSE(chat.imported);
    EXPECT_FALSE(chat.outputBudgetVersion);
    EXPECT_FALSE(chat.sidebarOrder);
    EXPECT_EQ(chat.jsonText(),
        R"({"id":"c","workspaceID":"w","title":"t","profileID":"p","toolMode":"editing","imported":false})");
    const ChatRecord nulls
        = chatFrom(R"({"id":"c","workspaceID":"w","title":"t","profileID":"p","toolMode":null,"imported":null})");
    EXPECT_EQ(nulls, chat);
}

TEST(ChatRecordTests, EveryFieldRoundTripsInFieldOrder)
{
    ChatRecord chat = ChatRecord::make("c", "w", "Title", "p");
    chat.path = "/j/c.jsonl";
    chat.connectionTest = false;
    chat.model = "m";
    chat.thinkingLevel = "high";
    chat.contextWindow = 1000;
    chat.maxOutputTokens = 100;
    chat.modelOutputLimit = 200;
    chat.lastActivityAt = 1'700'000'000'123'457;
    chat.pinnedAt = 0.25;
    chat.archivedAt = -5.5;
    chat.titleWasEdited = true;
    chat.titleWasGenerated = false;
    chat.titleTaskSessionID = "task";
    chat.brief = ChatBrief { "b", { "k" }, "m1", 12.5, 3 };
    chat.backgroundTask = "session-title";
    chat.sourceSessionID = "s";
    chat.backgroundTaskNotice = "n";
    chat.backgroundTaskStartedAt = 1;
    chat.backgroundTaskEndedAt = 2;
    chat.backgroundTaskOutcome = "o";
    chat.backgroundTaskResult = "r";
    chat.organizationRevision = 4;
    chat.topicID = "topic";
    chat.parentSessionID = "parent";
    chat.delegation = SubagentLink { 1, "d", "c", "parent", { "parent", "a", "call_1" }, "turn", "exec", std::nullopt, 1 };
    chat.subagentNumber = 2;
    chat.subagentTaskName = "task";
    chat.delegationTask = "do it";
    chat.delegationIssue = "issue";
    chat.costLimit = CostLimit::dollars(2.5);
    chat.costLimitRevision = 7;
    chat.webhookOff = true;
    chat.connectionRevision = 8;
    chat.journalRebind = false;
    const std::string json = chat.jsonText();
    EXPECT_EQ(ChatRecord::decode(json), chat);
    // Keys come in field order, and a large microsecond stamp keeps its digits.
    EXPECT_LT(json.find("\"id\""), json.find("\"workspaceID\""));
    EXPECT_LT(json.find("\"costLimit\""), json.find("\"journalRebind\""));
    EXPECT_NE(json.find("\"lastActivityAt\":1700000000123457"), std::string::npos);
    EXPECT_NE(json.find("\"costLimit\":2.5"), std::string::npos);
}

TEST(ChatRecordTests, ReadingTolerancesAndRefusals)
{
    const std::string base = R"("id":"c","workspaceID":"w","title":"t","profileID":"p")";
    EXPECT_FALSE(chatFrom("{" + base + R"(,"subagentNumber":0})").subagentNumber);
    EXPECT_FALSE(chatFrom("{" + base + R"(,"subagentNumber":-3})").subagentNumber);
    EXPECT_EQ(chatFrom("{" + base + R"(,"subagentNumber":1})").subagentNumber, 1);
    EXPECT_FALSE(chatFrom("{" + base + R"(,"brief":"text"})").brief);
    EXPECT_TRUE(chatFrom("{" + base + R"(,"costLimit":"none"})").costLimit->isUnlimited());
    EXPECT_EQ(chatFrom("{" + base + R"(,"costLimit":2.5})").costLimit->usd, 2.5);
    EXPECT_EQ(failureOf([&] { (void)chatFrom("{" + base + R"(,"costLimit":"lots"})"); }),
        "A cost limit is a number of dollars or \"none\"");
    EXPECT_EQ(chatFrom("{" + base + R"(,"pinnedAt":0})").pinnedAt, 0.0);
    EXPECT_THROW((void)chatFrom("{" + base + R"(,"pinnedAt":"2001-01-01"})"), AgentError);
    EXPECT_THROW((void)chatFrom(R"({"id":"c","workspaceID":"w","title":"t"})"), AgentError);
    EXPECT_THROW((void)chatFrom("{" + base + R"(,"contextWindow":1.5})"), AgentError);
    EXPECT_THROW((void)chatFrom("{" + base + R"(,"delegation":{"version":1}})"), AgentError);
    const ChatBrief lenient = chatFrom("{" + base + R"(,"brief":{}})").brief.value();
    EXPECT_EQ(lenient.text, "");
    EXPECT_EQ(lenient.at, ChatBrief::distantPast);
}

TEST(ChatRecordTests, RebindAbsentAndFalseDiffer)
{
    ChatRecord a = ChatRecord::make("c", "w", "t", "p");
    ChatRecord b = a;
    b.journalRebind = false;
    EXPECT_NE(a, b);
}

TEST(ChatRecordTests, TheChatOrder)
{
    ChatRecord pinned = ChatRecord::make("b", "w", "t", "p");
    pinned.pinnedAt = 1;
    pinned.sidebarOrder = 5;
    ChatRecord nine = ChatRecord::make("c", "w", "t", "p");
    nine.sidebarOrder = 9;
    ChatRecord five = ChatRecord::make("d", "w", "t", "p");
    five.sidebarOrder = 5;
    ChatRecord alsoFive = ChatRecord::make("a", "w", "t", "p");
    alsoFive.sidebarOrder = 3;
    alsoFive.lastActivityAt = 5;
    std::vector<ChatRecord> chats { five, nine, alsoFive, pinned };
    sortInSidebarOrder(chats);
    std::vector<std::string> ids;
    for (const ChatRecord& chat : chats)
        ids.push_back(chat.id);
    EXPECT_THAT(ids, ::testing::ElementsAre("b", "c", "a", "d"));
    ChatRecord keyed = ChatRecord::make("e", "w", "t", "p");
    keyed.sidebarOrder = 7;
    EXPECT_EQ(keyed.activityKey(), 7);
    keyed.lastActivityAt = 3;
    EXPECT_EQ(keyed.activityKey(), 7);
}

TEST(ProfileRecordTests, NewConnectionsAndTheirHostForm)
{
    const ProfileRecord a = ProfileRecord::newLiteLLMConnection();
    const ProfileRecord b = ProfileRecord::newLiteLLMConnection();
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a.revision, b.revision);
    EXPECT_EQ(a.name, "LiteLLM connection");
    EXPECT_EQ(a.contextWindow, 128000);
    EXPECT_EQ(ProfileRecord::fromJSON(JSON::parse(a.jsonText())), a);

    ProfileRecord profile = a;
    profile.advancedJSON = R"({"id":"other","modelOutputLimit":5,"temperature":0.5})";
    profile.reasoningReplay = "send";
    JSON params = profile.wireParams();
    EXPECT_EQ(JSON::member(params, "id"), JSON(profile.id));
    EXPECT_EQ(JSON::member(params, "temperature"), JSON(0.5));
    EXPECT_FALSE(JSON::objectMembers(params).contains("modelOutputLimit"));
    EXPECT_FALSE(JSON::objectMembers(params).contains("reasoningReplay"));
    for (const char* advanced : { "[1,2]", "not json" }) {
        profile.advancedJSON = advanced;
        EXPECT_EQ(JSON::objectMembers(profile.wireParams()).size(), 8u) << advanced;
    }
    profile.reasoningReplay = "never";
    EXPECT_EQ(JSON::member(profile.wireParams(), "reasoningReplay"), JSON("never"));
}

TEST(WorkspaceRecordTests, PathsDefaultTrustedIsRequired)
{
    EXPECT_TRUE(WorkspaceRecord::fromJSON(JSON::parse(R"({"id":"w","path":"/p","trusted":true})")).paths.empty());
    EXPECT_THROW((void)WorkspaceRecord::fromJSON(JSON::parse(R"({"id":"w","path":"/p"})")), AgentError);
}

} // namespace
} // namespace quix::app
