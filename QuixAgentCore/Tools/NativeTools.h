#pragma once

// The built-in tools of one open workspace: read, ls, find, grep, write,
// edit and bash, plus the "mcp" tool, which is handed to the workspace's MCP
// manager.
//
// Every call passes the same checks before it runs: the tool must be offered
// in the call's mode (a read-only session is not offered write, edit and
// bash), the arguments must be an object naming only the tool's arguments and
// every required one. Types and bounds are then checked by each tool. The
// file tools run on the host-wide pool of file workers with a copy of the
// workspace's folders, so they never touch this actor; bash runs its own
// process and reader. The executor keeps no state per call, so several calls
// of a session may run at once.

#include "Concurrency/Actor.h"
#include "Tools/BlockingWorkExecutor.h"
#include "Tools/FileToolContext.h"
#include "ToolCalls/ToolExecuting.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace quix {

class MCPManager;
class WorkerPool;

class NativeTools final : public Actor, public ToolExecuting, public std::enable_shared_from_this<NativeTools> {
public:
    // `roots` as the application sends them; they are kept behind the working
    // folder, each standardized, without repeats. Bash output goes below
    // `outputs`. File work runs on `workers` (the host-wide pool unless a test
    // gives its own).
    NativeTools(asio::any_io_executor executor, std::filesystem::path cwd, const std::vector<std::filesystem::path>& roots,
        std::filesystem::path outputs, std::shared_ptr<MCPManager> mcp, WorkerPool& workers = BlockingWorkExecutor::fileWorkers());
    ~NativeTools() override;

    [[nodiscard]] const std::filesystem::path& cwd() const { return files_.cwd; }
    [[nodiscard]] const std::vector<std::filesystem::path>& roots() const { return files_.roots; }
    [[nodiscard]] const std::shared_ptr<MCPManager>& mcp() const { return mcp_; }

    // read, ls, find, grep, then (not read-only) write, edit, bash, then mcp.
    [[nodiscard]] static std::vector<ToolDefinition> toolDefinitions(bool readOnly);

    asio::awaitable<std::optional<JSON>> mcpFingerprints() override;
    asio::awaitable<std::vector<ToolDefinition>> definitions(bool readOnly) override;
    using ToolExecuting::execute;
    // Throws AgentError "tool_unavailable" "Tool <name> not found" for a tool
    // not offered in this mode; "tool_arguments" "Tool arguments must be an
    // object" or "Missing or unsupported tool arguments"; for bash
    // "invalid_params" "Invalid command", "invalid_range" "Invalid numeric
    // range", "tool_arguments" "Timeout must be positive"; each tool's errors;
    // "tool_busy" when the file workers are full; Cancelled.
    asio::awaitable<JSON> execute(ToolCall call, bool readOnly, ProgressCallback onUpdate) override;
    asio::awaitable<std::vector<std::string>> capabilities(bool readOnly) override;
    asio::awaitable<void> settleRetention(std::vector<std::string> callIDs, bool recorded) override;

private:
    asio::awaitable<JSON> runShell(ToolCall call, ProgressCallback onUpdate);

    const FileToolContext files_;
    const std::filesystem::path outputs_;
    const std::shared_ptr<MCPManager> mcp_;
    BlockingWorkExecutor workers_;
};

} // namespace quix
