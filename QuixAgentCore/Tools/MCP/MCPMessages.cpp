#include "Tools/MCP/MCPMessages.h"

#include "Text/Text.h"
#include "Values/RandomUUID.h"

#include <string_view>

namespace quix::MCPMessages {

namespace {

constexpr std::size_t errorMessageLimit = 512;
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// At most the first 512 bytes of the server's message, decoded the way a
// lenient text decoder reads them, without replacement characters at either
// end: a character cut at the limit disappears instead of showing as U+FFFD.
std::string boundedServerMessage(const std::string& message)
{
    std::string text = Text::repairedUTF8(std::string_view(message).substr(0, errorMessageLimit));
    std::string_view view(text);
    while (view.starts_with(replacementCharacter))
        view.remove_prefix(replacementCharacter.size());
    while (view.ends_with(replacementCharacter))
        view.remove_suffix(replacementCharacter.size());
    return std::string(view);
}

} // namespace

std::string newRequestID()
{
    return randomUUIDText();
}

JSON request(const std::string& id, const std::string& method, JSON params)
{
    return JSON::makeObject({ { "id", id }, { "jsonrpc", "2.0" }, { "method", method }, { "params", std::move(params) } });
}

JSON notification(const std::string& method, JSON params)
{
    return JSON::makeObject({ { "jsonrpc", "2.0" }, { "method", method }, { "params", std::move(params) } });
}

JSON cancellation(const std::string& id)
{
    JSON params = JSON::makeObject({ { "requestId", id }, { "reason", "Client cancelled or deadline exceeded" } });
    return notification("notifications/cancelled", std::move(params));
}

JSON pingReply(const JSON& id)
{
    return JSON::makeObject({ { "id", id }, { "jsonrpc", "2.0" }, { "result", JSON::Object {} } });
}

JSON unsupportedReply(const JSON& id)
{
    JSON error = JSON::makeObject({ { "code", -32601 }, { "message", "Client capability not supported" } });
    return JSON::makeObject({ { "error", std::move(error) }, { "id", id }, { "jsonrpc", "2.0" } });
}

AgentError remoteError(const JSON& error)
{
    static const JSON empty { JSON::Object {} };
    const JSON& member = JSON::isObject(error) ? error : empty;
    const std::string message = boundedServerMessage(JSON::stringValue(JSON::member(member, "message")).value_or(""));
    const JSON& code = JSON::member(member, "code");
    if (auto number = JSON::integerValue(code)) {
        if (*number == -32700 || *number == -32600 || *number == -32601 || *number == -32602) {
            std::string text = std::string("MCP server rejected the call (JSON-RPC ") + std::to_string(*number);
            if (!message.empty())
                text += ": " + message;
            return AgentError("mcp_rejected", text + "); it was not executed.");
        }
    }
    // An absent code encodes as "null"; the encoder cannot fail on a parsed value.
    std::string codeText = JSON::encodedText(code);
    if (codeText.empty())
        codeText = "null";
    return AgentError("mcp_remote_error",
        "MCP server returned JSON-RPC error " + codeText + "; invocation outcome may be unknown. No replay attempted.");
}

AgentError timeoutError()
{
    return AgentError("mcp_timeout", "MCP request timed out; invocation outcome may be unknown. No replay attempted.");
}

} // namespace quix::MCPMessages
