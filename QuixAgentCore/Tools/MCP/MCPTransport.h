#pragma once

// One live connection to an MCP server, whatever carries it: the standard
// input and output of a child process (StdioMCP) or streamable HTTP
// (HTTPMCP). The manager holds one per configured server, sends "initialize"
// and every later message through it, and never sees which kind it holds.
//
// Every failure is an AgentError whose code says whether the message that
// failed may have run on the server: only "mcp_rejected", "mcp_unavailable"
// and "mcp_session_expired" certify that it did not.

#include "Concurrency/Cancelled.h"
#include "Values/JSON.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace quix {

// The cancellation of a request of which nothing reached the server, so
// that it certainly did not run. To everyone else it is a Cancelled like any
// other; the manager reads it as a call whose outcome is known.
class CancelledBeforeSending : public Cancelled {
};

class MCPTransport {
public:
    virtual ~MCPTransport() = default;

    // Sends a request and returns the `result` of its response. Throws the
    // transport's AgentError, or Cancelled when the caller is cancelled
    // (CancelledBeforeSending when the transport knows that nothing of the
    // request reached the server).
    virtual asio::awaitable<JSON> request(std::string method, JSON params) = 0;

    // Sends a notification; nothing is awaited from the server. Throws
    // Cancelled when the caller is already cancelled (an HTTP transport also
    // throws the failure of its POST).
    virtual asio::awaitable<void> notify(std::string method, JSON params) = 0;

    // Ends the connection. Never throws.
    virtual asio::awaitable<void> close() = 0;

    // Whether the connection can still carry requests.
    virtual asio::awaitable<bool> isOpen() = 0;

    // How many "notifications/tools/list_changed" the connection has received:
    // starts at 0 and only grows.
    virtual asio::awaitable<std::int64_t> catalogChanges() = 0;
};

} // namespace quix
