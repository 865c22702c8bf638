// The model settings a connection takes from a chat, and their JSON form.

#include "ModelCatalog/ChatModelDefaults.h"

#include "Values/AgentError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace quix::app {
namespace {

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


TEST(ChatModelDefaultsTests, TheChatsSettingsAndTheirJSONForm)
{
    ChatRecord chat = ChatRecord::make("c", "w", "t", "p");
    chat.model = "m\x7F";
    chat.thinkingLevel = "high";
    chat.contextWindow = 200'000;
    chat.maxOutputTokens = 8'000;
    chat.modelOutputLimit = 16'000;
    const ChatModelDefaults defaults = ChatModelDefaults::from(chat);
    EXPECT_EQ(defaults, (ChatModelDefaults { std::nullopt, "high", 200'000, 8'000, 16'000, 1 }));
    EXPECT_EQ(defaults.jsonText(),
        R"({"thinkingLevel":"high","contextWindow":200000,"maxOutputTokens":8000,"modelOutputLimit":16000,"outputBudgetVersion":1})");
    EXPECT_EQ(ChatModelDefaults::decode(defaults.jsonText()), defaults);
    EXPECT_EQ(ChatModelDefaults::decode("{}"), ChatModelDefaults {});
    EXPECT_THROW((void)ChatModelDefaults::decode(R"({"contextWindow":"big"})"), AgentError);
}

} // namespace
} // namespace quix::app
