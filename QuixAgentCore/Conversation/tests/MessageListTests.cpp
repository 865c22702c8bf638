#include "Conversation/MessageList.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

ChatMessage withID(std::string id)
{
    ChatMessage message("user", { textContentPart(id) });
    message.id = std::move(id);
    return message;
}

std::vector<std::string> idsOf(const std::vector<ChatMessage>& messages)
{
    std::vector<std::string> ids;
    for (const ChatMessage& message : messages)
        ids.push_back(message.id);
    return ids;
}

TEST(MessagesByID, FollowsTheIDsAndSkipsUnknownOnes)
{
    const std::map<std::string, ChatMessage> table { { "a", withID("a") }, { "b", withID("b") } };
    EXPECT_EQ(idsOf(messagesByID({ "b", "x", "a" }, table)), (std::vector<std::string> { "b", "a" }));
    EXPECT_EQ(idsOf(messagesByID({ "a", "a" }, table)), (std::vector<std::string> { "a", "a" }));
    EXPECT_TRUE(messagesByID({}, table).empty());
    EXPECT_TRUE(messagesByID({ "a" }, {}).empty());
}

TEST(ExcludingIDs, KeepsOrderAndComparesExactly)
{
    const std::vector<ChatMessage> messages { withID("a"), withID("B"), withID("c"), withID("a") };
    EXPECT_EQ(idsOf(ChatMessage::excludingIDs(messages, { "a", "b" })), (std::vector<std::string> { "B", "c" }));
    EXPECT_EQ(idsOf(ChatMessage::excludingIDs(messages, {})), (std::vector<std::string> { "a", "B", "c", "a" }));
    EXPECT_TRUE(ChatMessage::excludingIDs({}, { "a" }).empty());
}

TEST(ExcludingTexts, RemovesUnlessKept)
{
    using List = std::vector<std::string>;
    EXPECT_EQ(excludingTexts({ "a", "b", "a", "c" }, { "a" }), (List { "b", "c" }));
    EXPECT_EQ(excludingTexts({ "a", "b", "b" }, { "c" }), (List { "a", "b", "b" }));
    EXPECT_EQ(excludingTexts({ "a", "b" }, { "a", "b" }, { "b" }), (List { "b" }));
    EXPECT_EQ(excludingTexts({ "caf\xC3\xA9" }, { "cafe\xCC\x81" }), (List { "caf\xC3\xA9" })) << "no normalisation";
    EXPECT_TRUE(excludingTexts({}, { "a" }).empty());
    EXPECT_TRUE(excludingTexts({}, {}, {}).empty());
}

TEST(StringElements, KeepsOnlyTexts)
{
    EXPECT_EQ(stringElements(JSON::arrayElements(JSON::parse(R"(["a",1,"b",null,{"c":"d"},["e"]])"))),
        (std::vector<std::string> { "a", "b" }));
    EXPECT_TRUE(stringElements({}).empty());
}

} // namespace
} // namespace quix
