// The JSON forms of the records, their tolerances and small operations, the
// chat order, a connection's host form, the title rules and the output speed
// figure.

#include "Store/ChatRecords.h"
#include "Store/DraftRecords.h"
#include "Store/SettledThroughput.h"
#include "Store/StoreError.h"
#include "Store/StoreRecords.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

TEST(DraftRecordTests, EmptinessAndContent)
{
    DraftRecord blank { "c", " \n ", {}, {}, {}, {}, {} };
    EXPECT_TRUE(blank.isEmpty());
    EXPECT_FALSE(blank.hasContent());
    DraftRecord editing = blank;
    editing.text = "";
    editing.edit.emplace();
    editing.edit->messageID = "m";
    editing.edit->originalText = "hello";
    EXPECT_TRUE(editing.hasContent());
    DraftRecord queued = blank;
    queued.queuedEdit = QueuedEditDraft::make("e", "t", "rewritten", "original", std::nullopt);
    EXPECT_TRUE(queued.hasContent());
    queued.queuedEdit->beginOnly = true;
    EXPECT_FALSE(queued.hasContent());
    queued.queuedEdit->beginOnly.reset();
    queued.queuedEdit->rewrite = "  original\n";
    EXPECT_FALSE(queued.hasContent());
}

TEST(DraftRecordTests, EmptyListsArePresentNullIsAbsent)
{
    DraftRecord draft { "c", "t", std::vector<JSON> {}, {}, {}, {}, {} };
    EXPECT_EQ(draft.jsonText(), R"({"id":"c","text":"t","attachments":[]})");
    EXPECT_EQ(DraftRecord::decode(draft.jsonText()), draft);
    EXPECT_FALSE(DraftRecord::decode(R"({"id":"c","text":"t","attachments":null})").attachments);
    EXPECT_THROW((void)CommandIntent::decode(R"({"id":"i","sessionID":"s","turnID":"t","text":"x"})"), AgentError);
    EXPECT_FALSE(CommandIntent::decode(R"({"id":"i","sessionID":"s","turnID":"t","text":"x","state":"intent"})").epoch);
}

TEST(DraftRecordTests, MergingAndContainment)
{
    const DraftRecord a { "c", "a", {}, {}, {}, {}, {} };
    const DraftRecord b { "o", "  b ", {}, {}, {}, {}, {} };
    EXPECT_EQ(a.merged(b).text, "a\n\nb");
    EXPECT_EQ(a.merged(DraftRecord { "o", "   ", {}, {}, {}, {}, {} }).text, a.text);
    const DraftRecord emptyText { "c", "", {}, {}, {}, {}, {} };
    EXPECT_EQ(emptyText.merged(b).text, "b");
    DraftRecord withImage = a;
    withImage.attachments = std::vector<JSON> { JSON::parse(R"({"id":"x"})") };
    const DraftRecord merged = withImage.merged(withImage);
    EXPECT_EQ(merged.attachments->size(), 1u);
    EXPECT_EQ(merged.id, "c");
    EXPECT_TRUE(DraftRecord({ "c", "abc", {}, {}, {}, {}, {} }).contains(a));
    EXPECT_FALSE(withImage.contains(a));
}

TEST(DraftRecordTests, Digests)
{
    EXPECT_EQ(queuedEditDigest("hi", {}), textDigest("hi"));
    const JSON chip = JSON::parse(R"({"id":"s","contentHash":"ch","metadataHash":"mh","arguments":""})");
    EXPECT_EQ(queuedEditDigest("hi", { chip }), textDigest("queue-edit-v2\n2:hi1:s2:ch2:mh0:"));
    EXPECT_EQ(textDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(TitleTests, ChatAndTopicTitles)
{
    EXPECT_EQ(normalizedChatTitle("  two\t \n words  "), "two words");
    EXPECT_EQ(normalizedChatTitle(std::string(200, 'x')), std::string(120, 'x'));
    EXPECT_EQ(failureOf([] { (void)normalizedChatTitle(" \n\t "); }), "Enter a title for this chat.");
    EXPECT_EQ(failureOf([] { (void)normalizedTopicTitle(""); }), "Enter a title for this topic.");
    // Characters, not bytes: 120 accented letters stay whole.
    std::string accented;
    for (int index = 0; index < 130; ++index)
        accented += "\xC3\xA9";
    EXPECT_EQ(normalizedChatTitle(accented).size(), 240u);
}

TEST(TopicRecordTests, ValidityAndReadingDefaults)
{
    TopicRecord topic { "t1", "w", "Title", 1.0, true, 0 };
    EXPECT_TRUE(topic.isValid());
    for (const std::string& id : { std::string(), std::string(129, 'a'), std::string("a b") }) {
        TopicRecord bad = topic;
        bad.id = id;
        EXPECT_FALSE(bad.isValid()) << id;
    }
    TopicRecord scratch = topic;
    scratch.workspaceID = "scratch";
    EXPECT_FALSE(scratch.isValid());
    const TopicRecord read = TopicRecord::decode(R"({"id":"t","workspaceID":"w","title":"x","createdAt":0})");
    EXPECT_TRUE(read.expanded);
    EXPECT_EQ(read.revision, 0);
}

TEST(SessionDeletionRecordTests, SideEntries)
{
    struct Case {
        std::string id;
        std::optional<std::int64_t> depth;
        bool side;
    };
    for (const Case& c : std::vector<Case> { { "side", 1, true }, { "side", 128, true }, { "side", 0, false },
             { "side", 129, false }, { std::string(129, 'a'), 1, false }, { "..", 1, false }, { "a:b", 1, false },
             { "a\nb", 1, false }, { "side", std::nullopt, false } }) {
        SessionDeletionRecord record { c.id, "o", "w", {}, {}, c.depth };
        EXPECT_EQ(record.isSideEntry(), c.side) << c.id;
    }
}

TEST(ChatModelDefaultsTests, TheModelTextIsKeptOnlyWhenClean)
{
    ChatRecord chat = ChatRecord::make("c", "w", "t", "p");
    chat.model = "  gpt \n";
    EXPECT_EQ(ChatModelDefaults::from(chat).model, "gpt");
    chat.model = "   ";
    EXPECT_FALSE(ChatModelDefaults::from(chat).model);
    chat.model = std::string(201, 'm');
    EXPECT_FALSE(ChatModelDefaults::from(chat).model);
    chat.model = std::string(200, 'm');
    EXPECT_TRUE(ChatModelDefaults::from(chat).model);
}

TEST(SettledThroughputTests, TheOutputSpeedFigure)
{
    struct Case {
        double milliseconds;
        double tokens;
        std::int64_t samples;
        std::optional<double> figure;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    for (const Case& c : std::vector<Case> {
             { 2000, 500, 3, 250.0 },
             { 250, 1, 1, 4.0 },
             { 1000, 1, 1, 1.0 },
             { 7, 10, 1, 1428.5714285714284 },
             { 3000, 100, 1, 33.333333333333336 },
             { 1000, 100, 0, std::nullopt },
             { 1000, 100, -1, std::nullopt },
             { 0, 100, 1, std::nullopt },
             { -0.0, 100, 1, std::nullopt },
             { -5, 100, 1, std::nullopt },
             { nan, 100, 1, std::nullopt },
             { infinity, 100, 1, std::nullopt },
             { 1000, 0.999, 1, std::nullopt },
             { 1000, 1.5, 1, 1.5 },
             { 1000, infinity, 1, std::nullopt },
             { 1000, nan, 1, std::nullopt },
             { std::numeric_limits<double>::denorm_min(), 5, 1, std::nullopt },
         }) {
        const SettledThroughput record { c.milliseconds, c.tokens, c.samples, 0 };
        EXPECT_EQ(record.outputTokensPerSecond(), c.figure) << c.milliseconds << " ms, " << c.tokens << " tokens";
    }
    const SettledThroughput empty = SettledThroughput::fromJSON(JSON::parse("{}"));
    EXPECT_EQ(empty, SettledThroughput {});
    EXPECT_FALSE(empty.outputTokensPerSecond());
    const SettledThroughput full { 10, 20, 3, 4 };
    EXPECT_EQ(SettledThroughput::fromJSON(JSON::parse(full.jsonText())), full);
    EXPECT_THROW((void)SettledThroughput::fromJSON(JSON::parse(R"({"requests":"x"})")), AgentError);
}

TEST(StoreErrorTests, FixedSentences)
{
    EXPECT_EQ(StoreError::unavailable().message, "Desktop storage is unavailable.");
    EXPECT_EQ(StoreError::invalidRecord().message, "The desktop record could not be saved.");
    EXPECT_EQ(StoreError::staleRevision().message, "A newer version of this desktop record has already been saved.");
    EXPECT_EQ(StoreError::draftConflict().message,
        "Another app instance saved this draft. Both copies are saved. Reopen this chat to recover a conflicting draft.");
    EXPECT_EQ(StoreError::unreadableRecord().message,
        "This conversation file could not be read. Its bytes were left untouched.");
    EXPECT_EQ(StoreError::missingJournal("/x").message,
        "The conversation file is no longer at /x. Nothing was written in its place.");
    EXPECT_EQ(StoreError::submissionOwned(CommandIntent {}).message,
        "Another app instance is still handling this captured input.");
}

} // namespace
} // namespace quix::app
