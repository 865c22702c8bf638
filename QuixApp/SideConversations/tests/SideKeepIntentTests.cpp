// A kept side conversation's JSON form.

#include "SideConversations/SideKeepIntent.h"

#include "Values/AgentError.h"

#include <gtest/gtest.h>

namespace quix::app {
namespace {

TEST(SideKeepIntentTests, TheChatAndTheOptionalOwnerRoundTrip)
{
    ChatRecord chat = ChatRecord::make("side-1", "w", "Side", "p");
    chat.parentSessionID = "root";
    const SideKeepIntent owned { chat, "9F1C2D3E-0000-4000-8000-000000000001" };
    EXPECT_EQ(SideKeepIntent::decode(owned.jsonText()), owned);
    EXPECT_EQ(owned.jsonText().find(R"({"chat":{"id":"side-1",)"), 0u);
    const SideKeepIntent unowned { chat, std::nullopt };
    EXPECT_EQ(unowned.jsonText().find("publicationOwner"), std::string::npos);
    EXPECT_EQ(SideKeepIntent::decode(unowned.jsonText()), unowned);
}

TEST(SideKeepIntentTests, TheChatIsRequired)
{
    try {
        (void)SideKeepIntent::decode(R"({"publicationOwner":"o"})");
        FAIL() << "no failure";
    } catch (const AgentError& error) {
        EXPECT_EQ(error.code, "undecodable_record");
        EXPECT_EQ(error.message, "Invalid side keep: chat");
    }
    EXPECT_THROW((void)SideKeepIntent::decode(R"({"chat":{"id":"c"}})"), AgentError);
}

} // namespace
} // namespace quix::app
