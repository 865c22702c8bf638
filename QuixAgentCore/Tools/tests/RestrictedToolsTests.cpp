#include "Tools/RestrictedTools.h"

#include "Tools/tests/ToolTestSupport.h"
#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

using namespace quix;
using quix::test::ThrowsAgentError;

namespace {

// A parent executor that records what reaches it.
class RecordingTools final : public ToolExecuting {
public:
    asio::awaitable<std::vector<ToolDefinition>> definitions(bool readOnly) override
    {
        std::vector<ToolDefinition> offered;
        for (const char* name : { "read", "ls", "subagent" })
            offered.push_back({ name, "", JSON::Object {} });
        if (!readOnly) {
            for (const char* name : { "write", "bash" })
                offered.push_back({ name, "", JSON::Object {} });
        }
        offered.push_back({ "mcp", "", JSON::Object {} });
        co_return offered;
    }

    asio::awaitable<JSON> execute(ToolCall call, bool readOnly, ProgressCallback) override
    {
        std::lock_guard guard(lock);
        calls.push_back(call);
        modes.push_back(readOnly);
        if (failNext)
            throw AgentError("mcp_timeout", "timed out");
        co_return result;
    }

    asio::awaitable<std::vector<std::string>> capabilities(bool readOnly) override
    {
        std::vector<std::string> names { "read", "ls", "subagent" };
        if (!readOnly)
            names.push_back("write");
        for (const char* entry : { "mcp", "mcp:alpha", "mcp:beta", "mcp:" })
            names.push_back(entry);
        co_return names;
    }

    asio::awaitable<void> settleRetention(std::vector<std::string> callIDs, bool recorded) override
    {
        std::lock_guard guard(lock);
        settled.emplace_back(std::move(callIDs), recorded);
        co_return;
    }

    std::mutex lock;
    std::vector<ToolCall> calls;
    std::vector<bool> modes;
    std::vector<std::pair<std::vector<std::string>, bool>> settled;
    JSON result { JSON::Object {} };
    bool failNext { false };
};

class RestrictedToolsTest : public ::testing::Test {
protected:
    std::shared_ptr<RestrictedTools> restrict(std::set<std::string> allowed, bool readOnly, std::vector<std::string> capabilities,
        std::optional<JSON> policy = JSON::makeObject({ { "alpha", JSON("digest") } }))
    {
        return std::make_shared<RestrictedTools>(loop.executor(), base, std::move(allowed), readOnly, capabilities, std::move(policy));
    }

    std::vector<std::string> names(RestrictedTools& tools, bool readOnly)
    {
        std::vector<std::string> result;
        for (const auto& tool : loop.run(tools.definitions(readOnly)))
            result.push_back(tool.name);
        return result;
    }

    JSON execute(RestrictedTools& tools, std::string name, JSON arguments, std::string id = "child-1")
    {
        ToolCall call { std::move(id), std::move(name), std::move(arguments), JSON("child's own policy"), std::string("out") };
        return loop.run(tools.execute(std::move(call), false));
    }

    quix::test::ToolLoop loop;
    std::shared_ptr<RecordingTools> base { std::make_shared<RecordingTools>() };
};

JSON args(std::initializer_list<std::pair<std::string, JSON>> members)
{
    return JSON::makeObject(members);
}

} // namespace

TEST_F(RestrictedToolsTest, OffersOnlyGrantedToolsAndNeverSubagent)
{
    auto tools = restrict({ "read", "write", "subagent", "mcp" }, false, { "mcp:alpha" });
    EXPECT_EQ(names(*tools, false), (std::vector<std::string> { "read", "write", "mcp" }));
    EXPECT_THAT([&] { (void)execute(*tools, "subagent", JSON::Object {}); },
        ThrowsAgentError("tool_unavailable", "Tool subagent is outside this delegation's grant"));
    EXPECT_TRUE(base->calls.empty());
}

TEST_F(RestrictedToolsTest, ReadOnlyDelegationAsksInReadOnlyMode)
{
    auto tools = restrict({ "read", "write" }, true, {});
    EXPECT_EQ(names(*tools, false), (std::vector<std::string> { "read" }));
    EXPECT_THAT([&] { (void)execute(*tools, "write", JSON::Object {}); },
        ThrowsAgentError("tool_unavailable", "Tool write is outside this delegation's grant"));
    execute(*tools, "read", args({ { "path", JSON("a") } }));
    ASSERT_EQ(base->calls.size(), 1u);
    EXPECT_EQ(base->calls[0].id, "child-1");
    EXPECT_EQ(base->calls[0].mcpPolicy, JSON("child's own policy"));
    EXPECT_TRUE(base->modes[0]);
}

TEST_F(RestrictedToolsTest, CapabilitiesListGrantedServersOnlyWithTheMcpTool)
{
    auto withMcp = restrict({ "read", "mcp" }, false, { "read", "mcp:beta", "mcp:", "mcp:gamma", "MCP:alpha" });
    EXPECT_EQ(loop.run(withMcp->capabilities(false)), (std::vector<std::string> { "read", "mcp", "mcp:beta", "mcp:" }));
    auto withoutMcp = restrict({ "read" }, false, { "mcp:beta" });
    EXPECT_EQ(loop.run(withoutMcp->capabilities(false)), (std::vector<std::string> { "read" }));
}

TEST_F(RestrictedToolsTest, McpCallsNameOnlyGrantedServers)
{
    auto tools = restrict({ "mcp" }, false, { "mcp:alpha" });
    const JSON mixed = args({ { "action", JSON("invoke") },
        { "targets", JSON::makeArray({ args({ { "server", JSON("alpha") } }), args({ { "server", JSON("beta") } }) }) } });
    EXPECT_THAT([&] { (void)execute(*tools, "mcp", mixed); }, ThrowsAgentError("mcp_server", "Server is outside this delegation's grant"));
    EXPECT_THAT([&] { (void)execute(*tools, "mcp", args({ { "action", JSON("describe") }, { "server", JSON("beta") } })); },
        ThrowsAgentError("mcp_server", "Server is outside this delegation's grant"));
    EXPECT_TRUE(base->calls.empty());
    loop.run(tools->settleRetention({ "child-1" }, true));
    ASSERT_EQ(base->settled.size(), 1u);
    EXPECT_TRUE(base->settled[0].first.empty());
}

TEST_F(RestrictedToolsTest, McpCallsRunUnderAFreshIdWithTheDelegationsPolicy)
{
    auto tools = restrict({ "mcp" }, false, { "mcp:alpha" });
    execute(*tools, "mcp", args({ { "action", JSON("describe") }, { "server", JSON("alpha") } }));
    execute(*tools, "mcp", args({ { "action", JSON("invoke") }, { "server", JSON("alpha") } }), "child-2");
    ASSERT_EQ(base->calls.size(), 2u);
    for (const auto& call : base->calls) {
        EXPECT_EQ(call.id.size(), 36u);
        EXPECT_NE(call.id, "child-1");
        EXPECT_EQ(call.mcpPolicy, JSON::makeObject({ { "alpha", JSON("digest") } }));
        EXPECT_EQ(call.outputSessionID, std::optional<std::string>("out"));
    }
    EXPECT_NE(base->calls[0].id, base->calls[1].id);

    loop.run(tools->settleRetention({ "unknown", "child-2", "child-1" }, false));
    ASSERT_EQ(base->settled.size(), 1u);
    EXPECT_EQ(base->settled[0].first, std::vector<std::string> { base->calls[1].id });
    EXPECT_FALSE(base->settled[0].second);

    // Settled once: a second report forwards nothing.
    loop.run(tools->settleRetention({ "child-2" }, true));
    EXPECT_TRUE(base->settled[1].first.empty());
}

TEST_F(RestrictedToolsTest, AFailedInvocationLeavesNothingToSettle)
{
    auto tools = restrict({ "mcp" }, false, { "mcp:alpha" });
    base->failNext = true;
    EXPECT_THAT([&] { (void)execute(*tools, "mcp", args({ { "action", JSON("invoke") }, { "server", JSON("alpha") } })); },
        ThrowsAgentError("mcp_timeout", "timed out"));
    loop.run(tools->settleRetention({ "child-1" }, true));
    EXPECT_TRUE(base->settled[0].first.empty());
}

TEST_F(RestrictedToolsTest, ServerListingsAreNarrowed)
{
    auto tools = restrict({ "mcp" }, false, { "mcp:alpha", "mcp:" });
    base->result = args({ { "outcomeUnknown", JSON(false) },
        { "servers", JSON::makeArray({ args({ { "server", JSON("beta") } }), args({ { "server", JSON("alpha") } }), args({ { "name", JSON("x") } }), JSON(3) }) } });
    const JSON expected = args({ { "outcomeUnknown", JSON(false) },
        { "servers", JSON::makeArray({ args({ { "server", JSON("alpha") } }), args({ { "name", JSON("x") } }), JSON(3) }) } });
    EXPECT_EQ(execute(*tools, "mcp", args({ { "action", JSON("list") } })), expected);
    EXPECT_EQ(execute(*tools, "mcp", args({ { "action", JSON("list") }, { "server", JSON(nullptr) } })), expected);

    auto strict = restrict({ "mcp" }, false, { "mcp:alpha" });
    base->result = JSON("not an object");
    EXPECT_EQ(execute(*strict, "mcp", args({ { "action", JSON("list") } })), args({ { "servers", JSON(JSON::Array {}) } }));
}
