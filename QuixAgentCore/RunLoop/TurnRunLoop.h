#pragma once

// The run loop of a chat: the body of every run of an AgentSession and its
// ending.
//
// A run takes the next user input (a queued follow-up, steering messages or
// the retry of a failed turn), sends one model request per step through the
// session's ModelClient, streams the reply into the session's partial reply,
// records the reply and hands its tool calls to the tool execution, and loops
// until a reply needs nothing more. Every request is sent with retries: a
// transient failure is tried again after baseDelayMs x 2^(n-1) on the loop's
// clock, each retry announced with a "retry" event. A request that still
// fails goes to the run's RequestRecovery (ContextRecovery.h), which sends it
// again after a context compaction or without refused reasoning, or ends the
// run.
//
// Whatever ends a run, it ends through `endRun`: a failure, a Stop (which
// always surfaces as the cancellation, whatever error was pending), a cost
// stop. The ending runs in a task of its own that a Stop does not cancel, and
// the run task waits for it: the chat's state is settled, the unfinished
// reply kept, the state record written, "agent_settled" published and queued
// work restarted before the run is over.
//
// One loop serves every session of a host; it keeps no state of its own
// between runs.

#include "RunLoop/ContextRecovery.h"
#include "RunLoop/RequestPreparation.h"
#include "RunLoop/ToolCallExecution.h"
#include "Session/AgentSession.h"

#include <asio/awaitable.hpp>

#include <memory>

namespace quix {

class Clock;
struct ModelReply;

class TurnRunLoop final : public SessionRunLoop {
public:
    // Texts of the run that reach the user.
    static constexpr std::string_view costPausedMessage = "Paused at the cost limit; Resume goes on from here.";
    static constexpr std::string_view cancelledBeforeInvocation = "Not executed: cancelled before invocation";
    static constexpr std::string_view toolsUnavailableMessage
        = "The reply asked for tools, and this host cannot run tools yet. No tool ran; the calls are recorded as not executed.";

    // `preparation` builds each request (ContextOnlyPreparation when null);
    // `tools` adds the tools each request offers after the preparation's
    // and runs a reply's tool calls (when null, no tools are offered, and a
    // reply with tool calls records them as not executed and ends the run
    // with "tools_unavailable"); `clock` times the retry waits; `compactor`
    // compacts the context to recover from a request the provider rejected
    // as too large, and for the compaction a cost pause held (without it, no
    // recovery is made and a held compaction is dropped).
    TurnRunLoop(std::shared_ptr<Clock> clock, std::shared_ptr<RequestPreparation> preparation = nullptr,
        std::shared_ptr<ToolCallExecution> tools = nullptr, std::shared_ptr<ContextCompactor> compactor = nullptr);

    [[nodiscard]] const std::shared_ptr<ContextCompactor>& compactor() const noexcept { return compactor_; }

    asio::awaitable<void> run(std::shared_ptr<AgentSession> session) override;
    // Never throws.
    asio::awaitable<void> endRun(std::shared_ptr<AgentSession> session, std::exception_ptr error) override;
    [[nodiscard]] std::shared_ptr<Clock> clock() const override { return clock_; }

    // Sends one logical request as one or more attempts and returns the
    // reply. Throws the last attempt's AgentError ("Failed after <n>
    // attempts. <message>" after a retry), "cost_limit" when the chat is or
    // becomes cost-paused, and Cancelled.
    asio::awaitable<ModelReply> sendRequestWithRetries(std::shared_ptr<AgentSession> session, PreparedRequest request);

private:
    // The next step's request: the preparation's, with the tools this run
    // can execute.
    asio::awaitable<void> runHeldCalls(std::shared_ptr<AgentSession> session);
    asio::awaitable<PreparedRequest> prepareRequest(std::shared_ptr<AgentSession> session);
    // sendRequestWithRetries, and after a failure what the run's recovery
    // makes of it: the request prepared again and re-issued into a fresh
    // partial reply, or the run's end.
    asio::awaitable<ModelReply> sendRecovering(std::shared_ptr<AgentSession> session, PreparedRequest request,
        RequestRecovery& recovery);
    // What a finished reply leads to.
    enum class AfterReply { nextStep, finished };
    asio::awaitable<AfterReply> completeReply(std::shared_ptr<AgentSession> session, ModelReply reply);
    // The run ended with nothing more to do.
    asio::awaitable<void> settleQuietly(std::shared_ptr<AgentSession> session);
    asio::awaitable<void> runEnding(std::shared_ptr<AgentSession> session, std::exception_ptr error, bool cancelled);

    std::shared_ptr<Clock> clock_;
    std::shared_ptr<RequestPreparation> preparation_;
    std::shared_ptr<ToolCallExecution> tools_;
    std::shared_ptr<ContextCompactor> compactor_;
};

} // namespace quix
