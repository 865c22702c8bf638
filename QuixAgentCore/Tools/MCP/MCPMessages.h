#pragma once

// The JSON-RPC 2.0 messages both MCP transports exchange, and the reading of
// a server's error member, which decides whether the call certainly did not
// run ("mcp_rejected") or may have ("mcp_remote_error").

#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <string>

namespace quix::MCPMessages {

// A fresh request id: a random UUID in upper-case text form.
[[nodiscard]] std::string newRequestID();

// {id, jsonrpc "2.0", method, params}
[[nodiscard]] JSON request(const std::string& id, const std::string& method, JSON params);
// {jsonrpc "2.0", method, params}
[[nodiscard]] JSON notification(const std::string& method, JSON params);
// The notice that the client gave up waiting for request `id`.
[[nodiscard]] JSON cancellation(const std::string& id);
// The answer to a server's "ping": the server's id echoed as it was sent.
[[nodiscard]] JSON pingReply(const JSON& id);
// The answer to any other server request: JSON-RPC error -32601.
[[nodiscard]] JSON unsupportedReply(const JSON& id);

// The AgentError for a response's non-null `error` member: "mcp_rejected"
// for the codes that mean the server refused the call before running it
// (-32700, -32600, -32601, -32602), else "mcp_remote_error". Never throws.
[[nodiscard]] AgentError remoteError(const JSON& error);

// The error of a request that timed out, on either transport.
[[nodiscard]] AgentError timeoutError();

} // namespace quix::MCPMessages
