#pragma once

// The tool calls of one reply, run and recorded: the run loop's one entry
// into tool execution, and the tool execution a host gives its run loop.
//
// The budget admits the batch before any call runs (ToolCallBudget): at the
// cost limit every call is held and the batch throws "cost_limit"; when the
// budget cannot be checked, every call is answered "Not executed: ..." and
// the budget's error is rethrown.
//
// Every call of the reply runs in a task of its own on the session's strand,
// so the calls run at the same time, but at most eight of them invoke a tool
// at once: a call passes the budget again, then takes a slot just before its
// start is announced, and gives it back when its tool returns. Agent-control
// and delegation calls never take a slot. A call that waits for a slot has
// not begun; a Stop while it waits answers it "Not executed: cancelled
// before invocation". A call the budget holds at that point is not run and
// not answered: it stays pending for the Resume, and once the others have
// ended the batch throws "cost_limit" "Paused at the cost limit; Resume goes
// on from here.". The tasks form one group that the session's Stop cancels,
// the way it cancels the run's requests.
//
// Whatever order the calls end in, their results are recorded in the order
// of the reply. Every call gets a result, also a stopped one: the results are
// recorded in a task of their own that the Stop does not reach, so the
// conversation never holds a call without an answer. A stopped batch then
// throws Cancelled, and the run ends as stopped.
//
// Nothing is retried. A call that began and was interrupted, or failed in a
// way that does not prove it had no effect, is reported as such ("unknown"),
// never run again.
//
// The results of MCP invocations are retained by the tools until they are
// told whether the result reached the journal: after the records are durable
// they hear "recorded"; when recording or synchronizing failed, every one of
// them hears "not recorded" before the failure is rethrown.

#include "RunLoop/ToolCallExecution.h"
#include "RunLoop/ToolCallOutcome.h"
#include "ToolCalls/ToolCall.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

class AgentSession;
class ToolCallBudget;

class ToolCallBatch final : public ToolCallExecution {
public:
    // Calls that invoke a tool at the same time.
    static constexpr std::size_t concurrentCallLimit = 8;

    // The batches of a host pass `budget`; CostPauseToolCallBudget when null.
    explicit ToolCallBatch(std::shared_ptr<ToolCallBudget> budget = nullptr);

    // Runs `calls` (the reply's, in its order) with the session's tools and
    // records each call's result message, in that order. Call it from the
    // session's run task, with `budget` (CostPauseToolCallBudget when null).
    // Returns the outcomes in the calls' order. Throws the budget's refusal of
    // the batch; Cancelled when the run was stopped before or during the
    // batch (after recording every call's result); the journal's errors of
    // recording or synchronizing the results (after settling every retained
    // MCP result as not recorded); and "cost_limit" when calls were held
    // (after recording the others' results).
    static asio::awaitable<std::vector<ToolOutcome>> execute(std::shared_ptr<AgentSession> session, std::vector<ToolCall> calls,
        std::shared_ptr<ToolCallBudget> budget = nullptr);

    // The run loop's view: `execute`, whose outcomes are already in the
    // session as the recorded results.
    asio::awaitable<void> executeToolCalls(std::shared_ptr<AgentSession> session, std::vector<ToolCall> calls) override;
    // The definitions of ToolCallDefinitions::forRequest.
    asio::awaitable<std::vector<ToolDefinition>> definitionsForRequest(std::shared_ptr<AgentSession> session) override;

    // The names of the agent-control tools of an agent family.
    [[nodiscard]] static const std::set<std::string, std::less<>>& agentControlToolNames();
    // AgentError codes that certify how a tool failed, so that the failure of
    // a call with effects is "failed", not "unknown".
    [[nodiscard]] static bool isKnownToolFailure(std::string_view code);

private:
    std::shared_ptr<ToolCallBudget> budget_;
};

} // namespace quix
