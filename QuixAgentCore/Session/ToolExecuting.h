#pragma once

// The tool executor of a session: the built-in tools and the MCP servers the
// agent may call. A session that offers no tools holds `DisabledTools`.

#include <asio/awaitable.hpp>

#include <string>
#include <vector>

namespace quix {

class ToolExecuting {
public:
    virtual ~ToolExecuting() = default;

    // The capability names the tool set offers for the read-only flag: the
    // native tool names and "mcp:" followed by each MCP server's name. Never
    // fails.
    virtual asio::awaitable<std::vector<std::string>> availableToolNames(bool readOnly) = 0;
};

// The placeholder of a session without tools: it offers nothing.
class DisabledTools final : public ToolExecuting {
public:
    asio::awaitable<std::vector<std::string>> availableToolNames(bool readOnly) override;
};

} // namespace quix
