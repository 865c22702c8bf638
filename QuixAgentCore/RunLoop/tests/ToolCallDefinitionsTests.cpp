#include "RunLoop/ToolCallDefinitions.h"

#include "RunLoop/ToolCallModes.h"
#include "Session/tests/SessionHarness.h"
#include "Tools/MCP/MCPManager.h"
#include "Tools/NativeTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quix {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesOf(const std::vector<ToolDefinition>& definitions)
{
    std::vector<std::string> names;
    for (const ToolDefinition& definition : definitions)
        names.push_back(definition.name);
    return names;
}

TEST(ToolCallDefinitions, OfferTheExecutorsToolsInTheChatsMode)
{
    struct Case {
        const char* name;
        bool readOnly;
        JSON parentInfo;
        bool offersReadOnlySet;
    };
    const JSON side = JSON::makeObject({ { "parentSessionId", JSON("parent") } });
    const Case cases[] = {
        { "writable chat", false, JSON(), false },
        { "read-only chat", true, JSON(), true },
        { "read-only side conversation of a read-only parent", true, side, true },
        { "read-only side conversation of an editing parent", true,
            JSON::makeObject({ { "parentSessionId", JSON("parent") }, { "parentToolMode", JSON("editing") } }), false },
        { "read-only fork of an editing parent", true,
            JSON::makeObject({ { "parentSessionId", JSON("parent") }, { "relationship", JSON("fork") }, { "parentToolMode", JSON("editing") } }),
            true },
        { "writable side conversation", false, side, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SessionHarness harness;
        const fs::path work = harness.folder.path() / "work";
        fs::create_directories(work);
        auto mcp = std::make_shared<MCPManager>(harness.context.get_executor(), work, std::vector<fs::path> {}, std::nullopt);
        AgentSession::OpenParameters p = harness.parameters();
        p.history = std::vector<ChatMessage> {};
        p.readOnly = c.readOnly;
        p.parentInfo = c.parentInfo;
        p.tools = std::make_shared<NativeTools>(harness.context.get_executor(), work, std::vector<fs::path> {},
            harness.folder.path() / "tool-output", mcp);
        const auto session = harness.open(std::move(p));

        const std::vector<ToolDefinition> offered = harness.await(ToolCallDefinitions::forRequest(session));

        EXPECT_EQ(offered, NativeTools::toolDefinitions(c.offersReadOnlySet));
        EXPECT_EQ(namesOf(offered).back(), "mcp");
    }
}

TEST(ToolCallModes, SideConversationsRefuseSubagentsAndReadOnlyEdits)
{
    struct Case {
        const char* name;
        bool readOnly;
        JSON parentInfo;
        const char* tool;
        const char* refusal; // null: allowed
    };
    const JSON side = JSON::makeObject({ { "parentSessionId", JSON("parent") }, { "parentToolMode", JSON("editing") } });
    const JSON sideWithNumber = JSON::makeObject({ { "parentSessionId", JSON("parent") }, { "relationship", JSON(3) } });
    const JSON fork = JSON::makeObject({ { "parentSessionId", JSON("parent") }, { "relationship", JSON("fork") } });
    const Case cases[] = {
        { "write in a read-only side conversation", true, side, "write",
            "Side chats are read-only: write is not available here. To make this change, ask in the main chat, or fork this side with /fork and choose Enable Editing Tools\u2026 in the new chat's menu." },
        { "read in a read-only side conversation", true, side, "read", nullptr },
        { "spawn_agent in a writable side conversation", false, side, "spawn_agent",
            "Side chats cannot start or message sub-agents: spawn_agent is not available here. Ask in the main chat to delegate this work." },
        { "a relationship that is not a string", true, sideWithNumber, "bash",
            "Side chats are read-only: bash is not available here. To make this change, ask in the main chat, or fork this side with /fork and choose Enable Editing Tools\u2026 in the new chat's menu." },
        { "names match exactly", true, side, "Write", nullptr },
        { "a read-only fork", true, fork, "write", nullptr },
        { "a chat without parent", true, JSON(), "subagent", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SessionHarness harness;
        AgentSession::OpenParameters p = harness.parameters();
        p.history = std::vector<ChatMessage> {};
        p.readOnly = c.readOnly;
        p.parentInfo = c.parentInfo;
        const auto session = harness.open(std::move(p));
        const ToolCall call { "c-1", c.tool, JSON::makeObject({}), std::nullopt, std::nullopt };

        const std::optional<AgentError> refused
            = harness.on(session, [call](AgentSession& s) { return ToolCallModes::refusal(s, call); });

        if (!c.refusal) {
            EXPECT_FALSE(refused);
            continue;
        }
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->code, "read_only");
        EXPECT_EQ(refused->message, c.refusal);
    }
}

} // namespace
} // namespace quix
