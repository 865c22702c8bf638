#include "RunLoop/ToolCallDefinitions.h"

#include "RunLoop/ToolCallModes.h"
#include "Session/tests/QueueFixture.h"
#include "Session/tests/SessionHarness.h"
#include "Tools/MCP/MCPManager.h"
#include "Tools/NativeTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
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

const char* const sideReadOnlyText = "This is a side conversation, branched from the conversation above. It is read-only: write, "
                                     "edit and bash are unavailable here, and it cannot start or message sub-agents, so answer "
                                     "from the conversation and the read-only tools.";
const char* const editingOnText = "Editing tools are now on in this conversation: write, edit and bash are available.";

ChatMessage userMessage(std::string id, std::optional<std::string> noteKind = std::nullopt)
{
    ChatMessage message("user", { JSON::makeObject({ { "type", JSON("text") }, { "text", JSON("question " + id) } }) });
    message.id = std::move(id);
    if (noteKind)
        message.contextNote = ContextNote { *noteKind, "a note" };
    return message;
}

TEST(ToolCallModes, TheModeNoteFollowsTheNewestNoteOfTheSideConversationsOwnPart)
{
    struct Case {
        const char* name;
        bool readOnly;
        JSON parentInfo;
        std::vector<ChatMessage> context;
        const char* note; // the kind, or null for none
    };
    const JSON side = JSON::makeObject({ { "parentSessionId", JSON("parent") } });
    const JSON sideAfterP2 = JSON::makeObject({ { "parentSessionId", JSON("parent") }, { "cutoffEntryId", JSON("p-2") } });
    const JSON sideAfterMissing = JSON::makeObject({ { "parentSessionId", JSON("parent") }, { "cutoffEntryId", JSON("gone") } });
    const JSON fork = JSON::makeObject({ { "parentSessionId", JSON("parent") }, { "relationship", JSON("fork") } });
    const Case cases[] = {
        { "a new read-only side conversation", true, side, {}, "side-read-only" },
        { "a read-only side conversation that carries its note", true, side, { userMessage("u-1", "side-read-only"), userMessage("u-2") }, nullptr },
        { "a read-only side conversation whose newest note is editing-on", true, side,
            { userMessage("u-1", "side-read-only"), userMessage("u-2", "editing-on") }, "side-read-only" },
        { "a cutoff not in the context: the parent's note counts", true, sideAfterMissing,
            { userMessage("p-1", "side-read-only"), userMessage("p-2") }, nullptr },
        { "a found cutoff: the parent's note before it does not count", true, sideAfterP2,
            { userMessage("p-1", "side-read-only"), userMessage("p-2") }, "side-read-only" },
        { "a read-only chat that is not a side conversation", true, JSON(), {}, nullptr },
        { "a read-only fork with a side note", true, fork, { userMessage("u-1", "side-read-only") }, nullptr },
        { "the fork with editing on", false, fork, { userMessage("u-1", "side-read-only") }, "editing-on" },
        { "editing on already said", false, fork, { userMessage("u-1", "side-read-only"), userMessage("u-2", "editing-on") }, nullptr },
        { "a writable chat without notes", false, JSON(), { userMessage("u-1") }, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SessionHarness harness;
        AgentSession::OpenParameters p = harness.parameters();
        p.history = c.context;
        p.readOnly = c.readOnly;
        p.parentInfo = c.parentInfo;
        const auto session = harness.open(std::move(p));

        const std::optional<ContextNote> note = harness.on(session, [](AgentSession& s) { return s.sideModeNote(); });

        if (!c.note) {
            EXPECT_FALSE(note) << note->kind;
            continue;
        }
        ASSERT_TRUE(note);
        EXPECT_EQ(note->kind, c.note);
        EXPECT_EQ(note->text, std::string(c.note) == "side-read-only" ? sideReadOnlyText : editingOnText);
    }
}

TEST(ToolCallModes, ASideConversationSharesItsParentsPromptCache)
{
    struct Case {
        const char* name;
        JSON parentInfo;
        const char* identity;
    };
    const Case cases[] = {
        { "a chat of its own", JSON(), "s-1" },
        { "a side conversation", JSON::makeObject({ { "parentSessionId", JSON("parent") }, { "cacheSessionId", JSON("grandparent") } }),
            "grandparent" },
        { "a side conversation without the parent's identity", JSON::makeObject({ { "parentSessionId", JSON("parent") } }), "parent" },
        { "a cache identity that is not a string", JSON::makeObject({ { "parentSessionId", JSON("parent") }, { "cacheSessionId", JSON(7) } }),
            "parent" },
        { "a fork", JSON::makeObject({ { "parentSessionId", JSON("parent") }, { "relationship", JSON("fork") }, { "cacheSessionId", JSON("parent") } }),
            "s-1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SessionHarness harness;
        AgentSession::OpenParameters p = harness.parameters();
        p.history = std::vector<ChatMessage> {};
        p.parentInfo = c.parentInfo;
        const auto session = harness.open(std::move(p));
        EXPECT_EQ(harness.on(session, [](AgentSession& s) { return s.cacheSessionID(); }), c.identity);
    }
}

// A read-only side conversation tells the model once, on the first message
// delivered into it.
TEST(ToolCallModes, TheFirstMessageDeliveredIntoAReadOnlySideConversationCarriesTheNote)
{
    test::SessionHarness harness;
    AgentSession::OpenParameters p = harness.parameters();
    p.history = std::vector<ChatMessage> {};
    p.readOnly = true;
    p.parentInfo = JSON::makeObject({ { "parentSessionId", JSON("parent") } });
    const auto session = harness.open(std::move(p));
    harness.on(session, [](AgentSession& s) {
        s.setRunDriver([](std::shared_ptr<AgentSession> session) -> asio::awaitable<AgentSession::RunOutcome> {
            (void)co_await session->deliverFollowUps();
            co_return AgentSession::RunOutcome {};
        });
    });
    for (const char* turn : { "u-1", "u-2" }) {
        harness.on(session, [turn](AgentSession& s) { (void)s.submit(test::makeSubmission(turn), false, std::nullopt); });
        harness.runUntilIdle();
    }

    const std::vector<ChatMessage> context = harness.on(session, [](AgentSession& s) { return s.context(); });
    std::vector<std::optional<ContextNote>> notes;
    for (const ChatMessage& message : context) {
        if (message.role == "user")
            notes.push_back(message.contextNote);
    }
    ASSERT_EQ(notes.size(), 2u);
    ASSERT_TRUE(notes[0]);
    EXPECT_EQ(notes[0]->kind, "side-read-only");
    EXPECT_EQ(notes[0]->text, sideReadOnlyText);
    EXPECT_FALSE(notes[1]);
}

} // namespace
} // namespace quix
