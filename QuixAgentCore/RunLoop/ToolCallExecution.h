#pragma once

// Where a run hands over the tool calls of a reply. The tool execution
// component implements it: it runs the calls in the session's workspace and
// records one result per call in the session, in the reply's order, so that
// the next request holds every call with its result. It throws when the run
// must stop (Cancelled after a Stop, an AgentError otherwise).

#include "ToolCalls/ToolCall.h"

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
};

} // namespace quix
