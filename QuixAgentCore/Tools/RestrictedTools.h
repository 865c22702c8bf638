#pragma once

// The tool executor of a delegated child agent: its parent's executor,
// narrowed to what the delegation grants.
//
// Only granted tool names are offered and run, and never "subagent", so a
// child cannot delegate further. A read-only delegation asks the parent's
// executor in read-only mode whatever the child asks for. An "mcp" call may
// name only granted servers, and a listing of all servers is cut down to
// them. Each "mcp" call runs in the parent's executor under a fresh call id
// with the delegation's MCP policy; for an invocation the executor remembers
// which fresh id stands for the child's call id, so the child's later
// retention report reaches the result the parent's executor retained.

#include "Concurrency/Actor.h"
#include "ToolCalls/ToolExecuting.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quix {

class RestrictedTools final : public Actor, public ToolExecuting, public std::enable_shared_from_this<RestrictedTools> {
public:
    // `capabilities` in the form capabilities() gives: tool names and
    // "mcp:<server>" entries; the servers granted are read from the latter.
    RestrictedTools(asio::any_io_executor executor, std::shared_ptr<ToolExecuting> base, std::set<std::string> allowed,
        bool readOnly, const std::vector<std::string>& capabilities, std::optional<JSON> mcpPolicy);
    ~RestrictedTools() override;

    asio::awaitable<std::vector<ToolDefinition>> definitions(bool readOnly) override;
    using ToolExecuting::execute;
    // Throws AgentError "tool_unavailable" "Tool <name> is outside this
    // delegation's grant", "mcp_server" "Server is outside this delegation's
    // grant" before anything reaches the parent's executor; the parent
    // executor's errors unchanged.
    asio::awaitable<JSON> execute(ToolCall call, bool readOnly, ProgressCallback onUpdate) override;
    asio::awaitable<std::vector<std::string>> capabilities(bool readOnly) override;
    asio::awaitable<void> settleRetention(std::vector<std::string> callIDs, bool recorded) override;

private:
    asio::awaitable<std::vector<ToolDefinition>> definitionsOnStrand(bool readOnly);
    asio::awaitable<std::vector<std::string>> capabilitiesOnStrand(bool readOnly);
    asio::awaitable<JSON> executeOnStrand(ToolCall call, bool readOnly, ProgressCallback onUpdate);
    asio::awaitable<void> settleRetentionOnStrand(std::vector<std::string> callIDs, bool recorded);

    const std::shared_ptr<ToolExecuting> base_;
    const std::set<std::string> allowed_;
    const bool readOnly_;
    const std::set<std::string> servers_;
    const std::optional<JSON> mcpPolicy_;
    // The child's call id -> the fresh id its "mcp" invocation ran under.
    std::map<std::string, std::string> retention_;
};

} // namespace quix
