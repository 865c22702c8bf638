// The merge of a chat over its stored copy, group by group, and the topic a
// chat may keep.

#include "ChatSearch/ChatMerge.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quix::app {
namespace {

// The stored chat: every group at revision 5, every optional member set.
ChatRecord storedChat()
{
    ChatRecord chat = ChatRecord::make("c", "w", "Stored title", "stored-profile");
    chat.sidebarOrder = 100;
    chat.titleWasEdited = true;
    chat.pinnedAt = 10;
    chat.archivedAt = 11;
    chat.topicID = "stored-topic";
    chat.organizationRevision = 5;
    chat.model = "stored-model";
    chat.thinkingLevel = "high";
    chat.contextWindow = 1000;
    chat.maxOutputTokens = 100;
    chat.modelOutputLimit = 200;
    chat.outputBudgetVersion = 2;
    chat.connectionRevision = 5;
    chat.journalRebind = true;
    chat.costLimit = CostLimit::dollars(3);
    chat.costLimitRevision = 5;
    chat.webhookOff = true;
    chat.parentSessionID = "parent";
    chat.delegation = SubagentLink { 1, "d", "c", "parent", { "parent", "a", "call" }, "turn", "exec", std::nullopt, 1 };
    chat.subagentNumber = 2;
    chat.subagentTaskName = "task";
    chat.delegationTask = "do it";
    chat.delegationIssue = "issue";
    chat.titleTaskSessionID = "title-task";
    chat.brief = ChatBrief { "stored", {}, std::nullopt, 20, std::nullopt };
    return chat;
}

// The new chat: the same chat written by someone who knew none of it.
ChatRecord newChat()
{
    ChatRecord chat = ChatRecord::make("c", "w", "New title", "new-profile");
    chat.sidebarOrder = 100;
    return chat;
}

TEST(ChatMergeTests, OlderGroupsAreTakenFromTheStoredChat)
{
    const ChatRecord stored = storedChat();
    const ChatRecord merged = mergeChat(newChat(), stored, false);
    EXPECT_EQ(merged, stored);
}

TEST(ChatMergeTests, EachGroupFollowsItsOwnRevision)
{
    struct Case {
        const char* name;
        std::function<void(ChatRecord&)> raise;
        std::function<void(const ChatRecord&)> check;
    };
    const std::vector<Case> cases {
        { "organization",
            [](ChatRecord& chat) { chat.organizationRevision = 5; },
            [](const ChatRecord& merged) {
                EXPECT_EQ(merged.title, "New title");
                EXPECT_FALSE(merged.pinnedAt);
                EXPECT_FALSE(merged.topicID);
                EXPECT_EQ(merged.organizationRevision, 5);
                EXPECT_EQ(merged.model, "stored-model");
                EXPECT_EQ(merged.costLimit, CostLimit::dollars(3));
            } },
        { "connection",
            [](ChatRecord& chat) { chat.connectionRevision = 6; },
            [](const ChatRecord& merged) {
                EXPECT_EQ(merged.profileID, "new-profile");
                EXPECT_FALSE(merged.model);
                EXPECT_FALSE(merged.contextWindow);
                EXPECT_EQ(merged.outputBudgetVersion, 1);
                EXPECT_FALSE(merged.journalRebind);
                EXPECT_EQ(merged.title, "Stored title");
            } },
        { "cost limit",
            [](ChatRecord& chat) { chat.costLimitRevision = 5; },
            [](const ChatRecord& merged) {
                EXPECT_FALSE(merged.costLimit);
                EXPECT_EQ(merged.costLimitRevision, 5);
                EXPECT_EQ(merged.profileID, "stored-profile");
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatRecord chat = newChat();
        c.raise(chat);
        c.check(mergeChat(chat, storedChat(), false));
    }
}

TEST(ChatMergeTests, AStoredTitleIsKeptOnlyWhenTheUserOrTheModelGaveIt)
{
    ChatRecord stored = storedChat();
    stored.titleWasEdited.reset();
    ChatRecord merged = mergeChat(newChat(), stored, false);
    EXPECT_EQ(merged.title, "New title");
    EXPECT_EQ(merged.pinnedAt, 10);
    stored.titleWasGenerated = true;
    EXPECT_EQ(mergeChat(newChat(), stored, false).title, "Stored title");
}

TEST(ChatMergeTests, PresentMembersOfTheNewChatStay)
{
    ChatRecord chat = newChat();
    chat.webhookOff = false;
    chat.subagentNumber = 7;
    chat.titleTaskSessionID = "mine";
    const ChatRecord merged = mergeChat(chat, storedChat(), true);
    EXPECT_EQ(merged.webhookOff, false);
    EXPECT_EQ(merged.subagentNumber, 7);
    EXPECT_EQ(merged.titleTaskSessionID, "mine");
    EXPECT_EQ(merged.delegationTask, "do it");
}

TEST(ChatMergeTests, TheLaterBriefAndTheTitleTask)
{
    struct Case {
        std::optional<double> newBriefAt;
        double keptAt;
    };
    for (const Case& c : std::vector<Case> { { std::nullopt, 20 }, { 19, 20 }, { 20, 20 }, { 21, 21 } }) {
        ChatRecord chat = newChat();
        if (c.newBriefAt)
            chat.brief = ChatBrief { "new", {}, std::nullopt, *c.newBriefAt, std::nullopt };
        EXPECT_EQ(mergeChat(chat, storedChat(), false).brief->at, c.keptAt);
    }
    ChatRecord chat = newChat();
    chat.brief = ChatBrief { "new", {}, std::nullopt, 20, std::nullopt };
    EXPECT_EQ(mergeChat(chat, storedChat(), false).brief->text, "new");
    EXPECT_EQ(mergeChat(newChat(), storedChat(), false).titleTaskSessionID, "title-task");
    EXPECT_FALSE(mergeChat(newChat(), storedChat(), true).titleTaskSessionID);
}

TEST(ChatTopicRuleTests, AChatKeepsOnlyAValidTopicOfItsOwnProject)
{
    const TopicRecord topic { "t", "w", "Topic", 1, true, 0 };
    struct Case {
        const char* name;
        std::string workspaceID;
        std::optional<TopicRecord> topic;
        bool kept;
    };
    TopicRecord elsewhere = topic;
    elsewhere.workspaceID = "other";
    TopicRecord invalid = topic;
    invalid.title = " Topic";
    TopicRecord inScratch = topic;
    inScratch.workspaceID = "scratch";
    for (const Case& c : std::vector<Case> {
             { "its own", "w", topic, true },
             { "missing", "w", std::nullopt, false },
             { "another project's", "w", elsewhere, false },
             { "invalid", "w", invalid, false },
             { "in scratch", "scratch", inScratch, false },
         }) {
        SCOPED_TRACE(c.name);
        ChatRecord chat = ChatRecord::make("c", c.workspaceID, "t", "p");
        chat.topicID = "t";
        ChatRecord expected = chat;
        if (!c.kept)
            expected.topicID.reset();
        EXPECT_EQ(applyChatTopicRule(chat, c.topic), expected);
    }
    const ChatRecord without = ChatRecord::make("c", "w", "t", "p");
    EXPECT_EQ(applyChatTopicRule(without, std::nullopt), without);
}

} // namespace
} // namespace quix::app
