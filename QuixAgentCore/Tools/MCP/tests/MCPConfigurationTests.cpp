#include "Tools/MCP/MCPConfiguration.h"

#include "QuixTestSupport/Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quix {
namespace {

using test::ThrowsAgentError;

JSON document(JSON servers)
{
    return JSON::makeObject({ { "servers", std::move(servers) } });
}

JSON single(const std::string& name, JSON entry)
{
    JSON::Object servers;
    servers.set(name, std::move(entry));
    return document(JSON(std::move(servers)));
}

TEST(MCPConfiguration, ShapeOfTheDocument)
{
    const std::string message = "Expected {servers:{name:configuration}} with at most 32 servers within 256 KiB";
    JSON::Object many;
    for (int i = 0; i < 33; ++i)
        many.set(std::string("s") + std::to_string(i), JSON::makeObject({ { "command", "x" } }));
    const JSON large = single("big", JSON::makeObject({ { "command", "x" }, { "args", JSON::makeArray({ std::string(300 * 1024, 'a') }) } }));
    struct Case {
        const char* name;
        JSON document;
    };
    const Case refused[] = {
        { "second member", JSON::makeObject({ { "servers", JSON::Object {} }, { "extra", 1 } }) },
        { "servers array", JSON::makeObject({ { "servers", JSON::makeArray({}) } }) },
        { "no servers", JSON::Object {} },
        { "not an object", JSON::makeArray({}) },
        { "33 servers", document(JSON(many)) },
        { "300 KiB", large },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { MCPConfiguration::checkShape(c.document); }, ThrowsAgentError("mcp_config", message));
    }
    EXPECT_NO_THROW(MCPConfiguration::checkShape(document(JSON::Object {})));
}

TEST(MCPConfiguration, EntriesThatPass)
{
    const JSON stdio = JSON::makeObject({
        { "command", "npx" },
        { "args", JSON::makeArray({ "-y", "server" }) },
        { "env", JSON::makeObject({ { "API_TOKEN", "t" }, { "_x9", "" } }) },
        { "allowedTools", JSON::makeArray({ "a" }) },
        { "timeoutSeconds", 2.5 },
        { "url", nullptr },
    });
    struct Case {
        const char* name;
        JSON entry;
    };
    const Case cases[] = {
        { "stdio", stdio },
        { "loopback http defaulted", JSON::makeObject({ { "url", "http://127.0.0.1:8080/mcp" } }) },
        { "localhost", JSON::makeObject({ { "url", "http://localhost/mcp" } }) },
        { "ipv6 loopback", JSON::makeObject({ { "url", "http://[::1]:9/x" } }) },
        { "https with headers", JSON::makeObject({ { "url", "https://mcp.example.com/v1" }, { "transport", "http" },
                                    { "headers", JSON::makeObject({ { "Authorization", "Bearer k" }, { "X-Team", "a b" } }) } }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto installed = MCPConfiguration::checkServers(single("srv", c.entry));
        ASSERT_EQ(installed.size(), 1u);
        EXPECT_EQ(installed[0].first, "srv");
        EXPECT_EQ(installed[0].second, c.entry);
    }
}

TEST(MCPConfiguration, DisabledEntryIsCheckedButNotInstalled)
{
    EXPECT_TRUE(MCPConfiguration::checkServers(single("off", JSON::makeObject({ { "command", "x" }, { "enabled", false } }))).empty());
    EXPECT_THAT([&] { (void)MCPConfiguration::checkServers(single("off", JSON::makeObject({ { "enabled", false }, { "env", 3 } }))); },
        ThrowsAgentError("mcp_config", "env must be a string mapping"));
}

TEST(MCPConfiguration, EntriesThatAreRefused)
{
    const std::string urlMessage = "MCP URLs require HTTPS or loopback HTTP, no embedded credentials or stdio command";
    JSON::Array tooManyArgs(257, JSON("a"));
    JSON::Object tooManyEnv;
    for (int i = 0; i < 65; ++i)
        tooManyEnv.set(std::string("V") + std::to_string(i), JSON("v"));
    struct Case {
        const char* name;
        std::string server;
        JSON entry;
        const char* code;
        std::string message;
    };
    const Case cases[] = {
        { "empty name", "", JSON::makeObject({ { "command", "x" } }), "invalid_params", "Invalid identity" },
        { "slash in name", "a/b", JSON::makeObject({ { "command", "x" } }), "invalid_identity", "Invalid identity" },
        { "dot name", ".", JSON::makeObject({ { "command", "x" } }), "invalid_identity", "Invalid identity" },
        { "dot dot name", "..", JSON::makeObject({ { "command", "x" } }), "invalid_identity", "Invalid identity" },
        { "not an object", "s", JSON("npx"), "mcp_config", "Invalid server configuration" },
        { "inheritEnv", "s", JSON::makeObject({ { "command", "x" }, { "inheritEnv", true }, { "bogus", 1 } }), "mcp_config",
            "Store explicit MCP credentials in the native configuration vault; inherited credential references are unsupported" },
        { "headerEnv", "s", JSON::makeObject({ { "url", "https://h/" }, { "headerEnv", JSON::Object {} } }), "mcp_config",
            "Store explicit MCP credentials in the native configuration vault; inherited credential references are unsupported" },
        { "unknown member", "s", JSON::makeObject({ { "command", "x" }, { "cwd", "/" } }), "mcp_config", "Unsupported MCP configuration fields" },
        { "enabled as text", "s", JSON::makeObject({ { "command", "x" }, { "enabled", "yes" } }), "mcp_config", "enabled must be a boolean" },
        { "257 args", "s", JSON::makeObject({ { "command", "x" }, { "args", tooManyArgs } }), "mcp_config", "args must be a bounded string array" },
        { "number arg", "s", JSON::makeObject({ { "command", "x" }, { "args", JSON::makeArray({ 1 }) } }), "mcp_config", "args must be a bounded string array" },
        { "allowedTools text", "s", JSON::makeObject({ { "command", "x" }, { "allowedTools", "a" } }), "mcp_config", "allowedTools must be a bounded string array" },
        { "65 env", "s", JSON::makeObject({ { "command", "x" }, { "env", tooManyEnv } }), "mcp_config", "env must be a string mapping" },
        { "header number", "s", JSON::makeObject({ { "url", "https://h/" }, { "headers", JSON::makeObject({ { "A", 1 } }) } }), "mcp_config", "headers must be a string mapping" },
        { "env name with digit first", "s", JSON::makeObject({ { "command", "x" }, { "env", JSON::makeObject({ { "1A", "v" } }) } }), "mcp_config", "Invalid explicit MCP environment" },
        { "env value with NUL", "s", JSON::makeObject({ { "command", "x" }, { "env", JSON::makeObject({ { "A", std::string("a\0b", 3) } }) } }), "mcp_config", "Invalid explicit MCP environment" },
        { "env value too long", "s", JSON::makeObject({ { "command", "x" }, { "env", JSON::makeObject({ { "A", std::string(16'385, 'v') } }) } }), "mcp_config", "Invalid explicit MCP environment" },
        { "content-length header", "s", JSON::makeObject({ { "url", "https://h/" }, { "headers", JSON::makeObject({ { "Content-LENGTH", "1" } }) } }), "mcp_config", "Invalid MCP header" },
        { "tab in header", "s", JSON::makeObject({ { "url", "https://h/" }, { "headers", JSON::makeObject({ { "A", "a\tb" } }) } }), "mcp_config", "Invalid MCP header" },
        { "header name with underscore", "s", JSON::makeObject({ { "url", "https://h/" }, { "headers", JSON::makeObject({ { "A_B", "v" } }) } }), "mcp_config", "Invalid MCP header" },
        { "sse transport", "s", JSON::makeObject({ { "url", "https://h/" }, { "transport", "sse" } }), "mcp_config", "Supported transports are stdio and Streamable HTTP" },
        { "remote http", "s", JSON::makeObject({ { "url", "http://10.0.0.1/mcp" } }), "mcp_config", urlMessage },
        { "https with query", "s", JSON::makeObject({ { "url", "https://h/mcp?a=1" } }), "mcp_config", urlMessage },
        { "https with fragment", "s", JSON::makeObject({ { "url", "https://h/mcp#f" } }), "mcp_config", urlMessage },
        { "https with user", "s", JSON::makeObject({ { "url", "https://u:p@h/mcp" } }), "mcp_config", urlMessage },
        { "https with space", "s", JSON::makeObject({ { "url", "https://h/m cp" } }), "mcp_config", urlMessage },
        { "https and command", "s", JSON::makeObject({ { "url", "https://h/" }, { "command", "x" } }), "mcp_config", urlMessage },
        { "http without url", "s", JSON::makeObject({ { "transport", "http" } }), "mcp_config", urlMessage },
        { "stdio without command", "s", JSON::makeObject({ { "args", JSON::makeArray({ "a" }) } }), "invalid_params", "Invalid MCP command" },
        { "stdio with url", "s", JSON::makeObject({ { "transport", "stdio" }, { "command", "x" }, { "url", "https://h/" } }), "mcp_config",
            "MCP args must be strings and stdio cannot specify a URL" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT([&] { (void)MCPConfiguration::checkServers(single(c.server, c.entry)); }, ThrowsAgentError(c.code, c.message));
    }
}

TEST(MCPConfiguration, FirstFailingEntryEndsTheCheck)
{
    const JSON doc = document(JSON::makeObject({
        { "a", JSON::makeObject({ { "command", "x" } }) },
        { "b", JSON::makeObject({ { "command", "" } }) },
    }));
    EXPECT_THAT([&] { (void)MCPConfiguration::checkServers(doc); }, ThrowsAgentError("invalid_params", "Invalid MCP command"));
}

} // namespace
} // namespace quix
