#pragma once

// The tool executor of a session: every tool call of the model runs through
// one. A root session holds its workspace's NativeTools; a delegated child
// holds RestrictedTools around its parent's executor.

#include "ToolCalls/ToolCall.h"
#include "ToolCalls/ToolDefinition.h"
#include "Values/JSON.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quix {

class ToolExecuting {
public:
    // Receives the progress results of a running call (the bash preview).
    // Reports run in tasks of their own and may overlap.
    using ProgressCallback = std::function<asio::awaitable<void>(JSON)>;

    virtual ~ToolExecuting() = default;

    // An object from each configured MCP server's name to the fingerprint of
    // its configuration; none by default (an executor without MCP servers of
    // its own). Never throws.
    virtual asio::awaitable<std::optional<JSON>> mcpFingerprints();

    // The tools offered to the model in this mode. Never throws.
    virtual asio::awaitable<std::vector<ToolDefinition>> definitions(bool readOnly) = 0;

    // Runs one call and returns its result object; throws the call's
    // AgentError, or Cancelled.
    virtual asio::awaitable<JSON> execute(ToolCall call, bool readOnly, ProgressCallback onUpdate) = 0;

    // execute() with progress reports dropped.
    asio::awaitable<JSON> execute(ToolCall call, bool readOnly);

    // The names of the offered tools, then "mcp:<server>" per configured MCP
    // server. Never throws.
    virtual asio::awaitable<std::vector<std::string>> capabilities(bool readOnly) = 0;

    // Reports whether the results retained for these call ids were durably
    // recorded. Never throws.
    virtual asio::awaitable<void> settleRetention(std::vector<std::string> callIDs, bool recorded) = 0;
};

// The executor of sessions that run without tools (background tasks,
// connection tests): it offers nothing and refuses every call with
// "tools_disabled" without touching the file system. It has no state and may
// be shared.
class DisabledTools final : public ToolExecuting {
public:
    using ToolExecuting::execute;
    asio::awaitable<std::vector<ToolDefinition>> definitions(bool readOnly) override;
    asio::awaitable<JSON> execute(ToolCall call, bool readOnly, ProgressCallback onUpdate) override;
    asio::awaitable<std::vector<std::string>> capabilities(bool readOnly) override;
    asio::awaitable<void> settleRetention(std::vector<std::string> callIDs, bool recorded) override;
};

} // namespace quix
