// The instructions of a request: the prompt, the explicit-only skill rule,
// and what agent-team tools add.

#include "Context/RequestInstructions.h"

#include "Text/Text.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

ToolDefinition tool(const char* name)
{
    return ToolDefinition { name, "", JSON::Object {} };
}

TEST(RequestInstructionsTest, TheRuleIsAlwaysThereAndTeamToolsAddTheirText)
{
    const std::string plain = requestInstructions("PROMPT", {});
    ASSERT_TRUE(plain.starts_with("PROMPT\nOnly the latest user message's own explicit skill selection"));
    const std::string rule = plain.substr(std::string("PROMPT\n").size());
    EXPECT_EQ(rule,
        "Only the latest user message's own explicit skill selection authorizes an explicit-only skill: that message "
        "lists it as \"Current explicit selection IDs: \xE2\x80\xA6\" after its skill blocks, and a message without "
        "that line selects none. Skills selected in earlier user messages are historical context, not a new "
        "authorization.");
    EXPECT_EQ(requestInstructions("PROMPT", { tool("read"), tool("bash") }), plain);

    const std::string hint = requestInstructions("PROMPT", { tool("subagent") });
    EXPECT_EQ(requestInstructions("PROMPT", { tool("subagent_start") }), hint);
    EXPECT_EQ(Text::utf16Length(hint.substr(plain.size())), 159u);
    EXPECT_TRUE(hint.substr(plain.size()).starts_with("\nStart sub-agents only when"));

    const std::string team = requestInstructions("PROMPT", { tool("subagent"), tool("spawn_agent") });
    ASSERT_TRUE(team.starts_with(plain + "\n"));
    EXPECT_EQ(Text::utf16Length(team.substr(plain.size() + 1)), 1463u);
    EXPECT_TRUE(team.substr(plain.size() + 1).starts_with("You are `/root`"));
    EXPECT_EQ(team.find("Start sub-agents only when"), std::string::npos);
}

TEST(RequestInstructionsTest, ThePreparationAddsTeamTextOnlyToInstructionsItWrote)
{
    InstructionsPreparation preparation;
    PreparedRequest request;
    request.instructions = requestInstructions("P", {});
    request.definitions = { tool("spawn_agent") };
    preparation.completeWithTools(request);
    EXPECT_EQ(request.instructions, requestInstructions("P", { tool("spawn_agent") }));

    PreparedRequest bare;
    bare.definitions = { tool("spawn_agent") };
    preparation.completeWithTools(bare);
    EXPECT_EQ(bare.instructions, "");
}

} // namespace
} // namespace quix
