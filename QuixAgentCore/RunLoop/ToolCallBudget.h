#pragma once

// The budget's say over the tool calls of a reply. A call can spend money (an
// MCP server may bill, a tool may ask a model), so the calls of a reply pass
// a gate before the batch begins and each call passes it again just before it
// begins; a chat that was paused at its cost limit in between holds the calls
// that have not begun instead of running them.
//
// Held calls are not answered: they stay pending in the chat's
// `costPendingCalls` (kept in its state record) until the Resume of the cost
// pause runs them.
//
// The host runs with CostPauseToolCallBudget: a batch or a call is refused
// while the chat or a chat whose budget it spends is paused at the cost
// limit, and a failure counts as the pause when it is the cost limit's, or a
// tool or child that became unavailable because the family is paused.

#include <asio/awaitable.hpp>

#include <exception>
#include <memory>

namespace quix {

class AgentSession;

class ToolCallBudget {
public:
    virtual ~ToolCallBudget() = default;
    // Called on the session's strand. Throws AgentError "cost_limit" when the
    // chat is at its cost limit, and any other error when the budget cannot
    // be checked.
    virtual asio::awaitable<void> admitToolBatch(std::shared_ptr<AgentSession> session) = 0;
    // Whether `error` is the chat's cost-limit pause; one that pauses the chat
    // does so before it answers. Called on the session's strand.
    virtual asio::awaitable<bool> isCostLimitPause(std::shared_ptr<AgentSession> session, std::exception_ptr error) = 0;
};

class CostPauseToolCallBudget final : public ToolCallBudget {
public:
    // Throws "cost_limit" "Paused at the cost limit; Resume goes on from
    // here." while the chat or one of its side-budget parents is paused.
    asio::awaitable<void> admitToolBatch(std::shared_ptr<AgentSession> session) override;
    asio::awaitable<bool> isCostLimitPause(std::shared_ptr<AgentSession> session, std::exception_ptr error) override;
};

} // namespace quix
