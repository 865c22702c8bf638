// A brief's JSON form and its lenient reading.

#include "Briefs/ChatBrief.h"

#include "Values/AgentError.h"

#include <gtest/gtest.h>

namespace quix::app {
namespace {

TEST(ChatBriefTests, WritingLeavesOutWhatIsAbsent)
{
    EXPECT_EQ((ChatBrief { "About x", { "x", "y" }, "m9", 12.5, 4 }).jsonText(),
        R"({"text":"About x","keywords":["x","y"],"through":"m9","at":12.5,"activity":4})");
    EXPECT_EQ((ChatBrief { "t", {}, std::nullopt, 0, std::nullopt }).jsonText(),
        R"({"text":"t","keywords":[],"at":0})");
}

TEST(ChatBriefTests, ReadingIsLenient)
{
    const ChatBrief empty = ChatBrief::fromJSON(JSON::parse("{}"));
    EXPECT_EQ(empty, (ChatBrief { "", {}, std::nullopt, ChatBrief::distantPast, std::nullopt }));
    const ChatBrief full = ChatBrief::fromJSON(
        JSON::parse(R"({"text":"a","keywords":["k"],"through":"m","at":-1.5,"activity":9007199254740991})"));
    EXPECT_EQ(full, (ChatBrief { "a", { "k" }, "m", -1.5, 9'007'199'254'740'991 }));
    EXPECT_THROW((void)ChatBrief::fromJSON(JSON::parse("[]")), AgentError);
    EXPECT_THROW((void)ChatBrief::fromJSON(JSON::parse(R"({"keywords":[1]})")), AgentError);
}

TEST(ChatBriefTests, EqualityCoversEveryField)
{
    const ChatBrief base { "a", { "k" }, "m", 1, 2 };
    ChatBrief other = base;
    EXPECT_EQ(other, base);
    other.activity.reset();
    EXPECT_NE(other, base);
    other = base;
    other.through.reset();
    EXPECT_NE(other, base);
    other = base;
    other.keywords.push_back("l");
    EXPECT_NE(other, base);
    other = base;
    other.at = 1.5;
    EXPECT_NE(other, base);
}

} // namespace
} // namespace quix::app
