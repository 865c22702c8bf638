#include "Tools/MCP/MCPMessages.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

TEST(MCPMessages, Frames)
{
    EXPECT_EQ(JSON::encodedData(MCPMessages::request("ID", "tools/list", JSON::Object {})),
        R"({"id":"ID","jsonrpc":"2.0","method":"tools/list","params":{}})");
    EXPECT_EQ(JSON::encodedData(MCPMessages::notification("notifications/initialized", JSON::Object {})),
        R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    EXPECT_EQ(JSON::encodedData(MCPMessages::cancellation("ID")),
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"Client cancelled or deadline exceeded","requestId":"ID"}})");
    EXPECT_EQ(JSON::encodedData(MCPMessages::pingReply(JSON(5))), R"({"id":5,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(JSON::encodedData(MCPMessages::unsupportedReply(JSON("s"))),
        R"({"error":{"code":-32601,"message":"Client capability not supported"},"id":"s","jsonrpc":"2.0"})");
}

TEST(MCPMessages, RequestIDsAreUpperCaseUUIDs)
{
    const std::string id = MCPMessages::newRequestID();
    ASSERT_EQ(id.size(), 36u);
    for (const char c : id)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-') << id;
    EXPECT_NE(id, MCPMessages::newRequestID());
}

TEST(MCPMessages, RemoteErrors)
{
    struct Case {
        const char* name;
        JSON error;
        const char* code;
        std::string message;
    };
    // 510 ASCII bytes and a three-byte character cut after its first byte.
    const std::string cut = std::string(510, 'm') + "\xE2\x82\xAC";
    const Case cases[] = {
        { "parse error", JSON::makeObject({ { "code", -32700 } }), "mcp_rejected",
            "MCP server rejected the call (JSON-RPC -32700); it was not executed." },
        { "invalid request with message", JSON::makeObject({ { "code", -32600 }, { "message", "Bad" } }), "mcp_rejected",
            "MCP server rejected the call (JSON-RPC -32600: Bad); it was not executed." },
        { "message cut at 512 bytes", JSON::makeObject({ { "code", -32602 }, { "message", cut } }), "mcp_rejected",
            "MCP server rejected the call (JSON-RPC -32602: " + std::string(510, 'm') + "); it was not executed." },
        { "message not a string", JSON::makeObject({ { "code", -32601 }, { "message", 3 } }), "mcp_rejected",
            "MCP server rejected the call (JSON-RPC -32601); it was not executed." },
        { "other code", JSON::makeObject({ { "code", -32603 }, { "message", "Internal" } }), "mcp_remote_error",
            "MCP server returned JSON-RPC error -32603; invocation outcome may be unknown. No replay attempted." },
        { "fractional code", JSON::makeObject({ { "code", -32602.5 } }), "mcp_remote_error",
            "MCP server returned JSON-RPC error -32602.5; invocation outcome may be unknown. No replay attempted." },
        { "code as text", JSON::makeObject({ { "code", "-32602" } }), "mcp_remote_error",
            "MCP server returned JSON-RPC error \"-32602\"; invocation outcome may be unknown. No replay attempted." },
        { "no code", JSON::makeObject({ { "message", "x" } }), "mcp_remote_error",
            "MCP server returned JSON-RPC error null; invocation outcome may be unknown. No replay attempted." },
        { "not an object", JSON::makeArray({ 1 }), "mcp_remote_error",
            "MCP server returned JSON-RPC error null; invocation outcome may be unknown. No replay attempted." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentError error = MCPMessages::remoteError(c.error);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
    }
}

} // namespace
} // namespace quix
