#pragma once

// Where a run hands over the tool calls of a reply, and learns which tools
// its requests offer. The tool execution component implements it: it runs the
// calls in the session's workspace and records one result per call in the
// session, in the reply's order, so that the next request holds every call
// with its result. It throws when the run must stop (Cancelled after a Stop,
// an AgentError otherwise). A run without a tool execution offers no tools.

#include "ToolCalls/ToolCall.h"
#include "ToolCalls/ToolDefinition.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <vector>

namespace quix {

class AgentSession;

class ToolCallExecution {
public:
    virtual ~ToolCallExecution() = default;
    // Called on the session's strand, within the run task.
    virtual asio::awaitable<void> executeToolCalls(std::shared_ptr<AgentSession> session, std::vector<ToolCall> calls) = 0;
    // The tools the session's next request offers, in order. Called on the
    // session's strand, within the run task, before every request. Never
    // throws but Cancelled.
    virtual asio::awaitable<std::vector<ToolDefinition>> definitionsForRequest(std::shared_ptr<AgentSession> session) = 0;
};

} // namespace quix
