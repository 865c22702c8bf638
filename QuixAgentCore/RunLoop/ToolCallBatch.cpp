#include "RunLoop/ToolCallBatch.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Task.h"
#include "Concurrency/TaskGroup.h"
#include "Concurrency/WakeSignal.h"
#include "RunLoop/ToolCallBudget.h"
#include "RunLoop/ToolCallDefinitions.h"
#include "RunLoop/ToolCallModes.h"
#include "RunLoop/ToolCallResult.h"
#include "RunLoop/TurnRunLoop.h"
#include "Session/AgentSession.h"
#include "Session/SessionTime.h"
#include "ToolCalls/ToolExecuting.h"
#include "Tools/ToolInputDisplay.h"
#include "Tools/ToolTextResult.h"
#include "Values/AgentError.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace quix {

namespace {

constexpr std::string_view notExecutedText = "Not executed: cancelled before invocation";
constexpr std::string_view interruptedText
    = "Tool interrupted. Effects may already have occurred; inspect before retrying. No automatic replay.";
constexpr std::string_view failedText = "Tool failed; inspect its effects before retrying.";

// What the tasks of one batch share. Touched only on the session's strand.
struct BatchState {
    std::shared_ptr<AgentSession> session;
    std::shared_ptr<ToolExecuting> tools;
    std::shared_ptr<ToolCallBudget> budget;
    bool readOnly { false };
    // The run was stopped before the batch began: no call runs.
    bool batchCancelled { false };
    std::vector<ToolCall> calls;
    std::vector<std::optional<ToolOutcome>> outcomes;
    std::size_t slotsInUse { 0 };
    WakeSignal slotFreed;
    // What recording the results threw.
    std::exception_ptr recordingError;
};

// A slot to invoke a tool in, given back when the tool returns.
class CallSlot {
public:
    explicit CallSlot(std::shared_ptr<BatchState> state)
        : state_(std::move(state))
    {
    }
    CallSlot(const CallSlot&) = delete;
    CallSlot& operator=(const CallSlot&) = delete;
    ~CallSlot()
    {
        state_->slotsInUse -= 1;
        state_->slotFreed.notifyAll();
    }

private:
    std::shared_ptr<BatchState> state_;
};

// Waits for a free slot. Throws Cancelled when the call is stopped while it
// waits; it has not begun then.
asio::awaitable<void> takeSlot(std::shared_ptr<BatchState> state)
{
    while (state->slotsInUse >= ToolCallBatch::concurrentCallLimit)
        co_await state->slotFreed.wait();
    state->slotsInUse += 1;
}

ToolExecuting::ProgressCallback progressCallback(const std::shared_ptr<AgentSession>& session, std::string callID)
{
    std::weak_ptr<AgentSession> weak = session;
    return [weak, callID](JSON progress) -> asio::awaitable<void> {
        return [](std::weak_ptr<AgentSession> weak, std::string callID, JSON progress) -> asio::awaitable<void> {
            // A report that arrives after the chat is gone has nobody to show it to.
            const std::shared_ptr<AgentSession> session = weak.lock();
            if (!session)
                co_return;
            auto publish = [callID, progress](AgentSession& s) { s.publishToolProgress(callID, progress); };
            co_await session->perform(std::move(publish));
        }(weak, callID, std::move(progress));
    };
}

asio::awaitable<JSON> runNativeTool(std::shared_ptr<BatchState> state, ToolCall call)
{
    co_await checkCancellation();
    // Asked again just before the call begins: the chat may have reached its
    // limit while the calls before it ran. The slot comes after the gate, so
    // a call the budget holds never keeps one from a call that can run.
    co_await state->budget->admitToolBatch(state->session);
    co_await takeSlot(state);
    const CallSlot slot(state);
    state->session->recordToolStart(call.id, call.name);
    state->session->noteToolInvocationBegan(call.id);
    // Asked after the start, so a refused edit reads as a failed call, not as
    // one that never ran.
    if (state->readOnly || !ToolCallResult::isEffectful(call)) {
        if (std::optional<AgentError> refused = ToolCallModes::refusal(*state->session, call))
            throw std::move(*refused);
    }
    ToolExecuting::ProgressCallback onUpdate = progressCallback(state->session, call.id);
    co_return co_await state->tools->execute(std::move(call), state->readOnly, std::move(onUpdate));
}

asio::awaitable<JSON> invokeToolCall(std::shared_ptr<BatchState> state, ToolCall call)
{
    if (std::optional<AgentError> refused = ToolCallModes::subagentRefusal(*state->session, call))
        throw std::move(*refused);
    // The agent family's coordinators admit agent-control and delegation
    // calls; a chat without them has none to run, and such calls never take a
    // slot.
    if (ToolCallBatch::agentControlToolNames().contains(call.name))
        throw AgentError("tool_unavailable", "Agent control was not admitted");
    if (call.name == "subagent")
        throw AgentError("tool_unavailable", "Sub-agent delegation is unavailable here");
    co_return co_await runNativeTool(std::move(state), std::move(call));
}

bool isCancellation(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The body of one call's task: its outcome goes into its slot of the table.
asio::awaitable<void> executeToolCall(std::shared_ptr<BatchState> state, std::size_t index)
{
    const ToolCall call = state->calls[index];
    const double startedAt = uptimeMilliseconds();
    const bool mcpResult = ToolCallResult::isMCPInvocation(call);

    if (state->batchCancelled || co_await isCancelled()) {
        const ToolCallResult::Ending ending { std::nullopt, true, ToolCallStatus::cancelled, false };
        state->outcomes[index] = co_await ToolCallResult::finish(state->session, call, index,
            toolTextResult(std::string(notExecutedText), true), ending, true, false);
        co_return;
    }

    std::exception_ptr error;
    try {
        JSON result = co_await invokeToolCall(state, call);
        const bool isError = JSON::boolValue(JSON::member(result, "isError")).value_or(false);
        const ToolCallResult::Ending ending { startedAt, false, isError ? ToolCallStatus::failed : ToolCallStatus::completed, false };
        state->outcomes[index] = co_await ToolCallResult::finish(state->session, call, index, std::move(result), ending, false, mcpResult);
        co_return;
    } catch (...) {
        error = std::current_exception();
    }

    const bool cancelled = isCancellation(error) || co_await isCancelled();
    const bool began = state->session->toolInvocationBegan(call.id);
    if (!began && !cancelled && co_await state->budget->isCostLimitPause(state->session, error)) {
        state->outcomes[index] = ToolCallResult::held(*state->session, call, index);
        co_return;
    }
    const std::optional<AgentError> failure = AgentError::held(error);
    std::string text;
    if (cancelled)
        text = began ? interruptedText : notExecutedText;
    else
        text = failure ? failure->message : std::string(failedText);
    const bool unknown = began && ToolCallResult::isEffectful(call) && !(failure && ToolCallBatch::isKnownToolFailure(failure->code));
    const ToolCallResult::Ending ending {
        began ? std::optional<double>(startedAt) : std::nullopt,
        !began,
        cancelled ? ToolCallStatus::cancelled : ToolCallStatus::failed,
        unknown,
    };
    state->outcomes[index] = co_await ToolCallResult::finish(state->session, call, index, toolTextResult(std::move(text), true),
        ending, cancelled, false);
}

void showQueued(AgentSession& session, const ToolCall& call)
{
    session.assignToolStateOwner(call.id);
    const JSONFields input = ToolInputDisplay::clamp(call.arguments);
    bool truncated = false;
    for (const auto& [key, value] : input) {
        if (key == "inputTruncated" && value.boolIfAny())
            truncated = *value.boolIfAny();
    }
    const JSON state = JSON::makeObject({
        { "id", JSON(call.id) },
        { "name", JSON(call.name) },
        { "state", JSON("running") },
        { "output", JSON("") },
        { "durationMs", JSON() },
        { "truncated", JSON(truncated) },
    });
    session.showToolState(call.id, addingFields(state, input), "tool_execution_queued");
}

std::vector<std::string> mcpCallIDs(const std::vector<ToolOutcome>& outcomes, std::optional<bool> recorded)
{
    std::vector<std::string> ids;
    for (const ToolOutcome& outcome : outcomes) {
        if (outcome.mcpResult && (!recorded || outcome.recorded == *recorded))
            ids.push_back(*outcome.message.toolCallId);
    }
    return ids;
}

// Records every call's result in the calls' order and tells the tools which
// retained MCP results reached the journal. Runs in a task of its own, which
// a Stop does not reach, so a stopped batch still answers each call.
asio::awaitable<void> recordOutcomes(std::shared_ptr<BatchState> state, std::vector<ToolOutcome> outcomes)
{
    const std::shared_ptr<AgentSession>& session = state->session;
    std::exception_ptr error;
    try {
        for (const ToolOutcome& outcome : outcomes) {
            if (!outcome.held)
                session->recordMessage(outcome.message, JSON());
        }
        co_await session->awaitJournalDurable();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        if (std::vector<std::string> ids = mcpCallIDs(outcomes, std::nullopt); !ids.empty())
            co_await state->tools->settleRetention(std::move(ids), false);
        state->recordingError = error;
        co_return;
    }
    if (std::vector<std::string> ids = mcpCallIDs(outcomes, false); !ids.empty())
        co_await state->tools->settleRetention(std::move(ids), false);
    if (std::vector<std::string> ids = mcpCallIDs(outcomes, true); !ids.empty())
        co_await state->tools->settleRetention(std::move(ids), true);
}

// The budget refused the whole batch before any call began. At the cost
// limit every call is held for the Resume and none is answered; when the
// budget could not be checked, every call is answered as not executed. Then
// the refusal is rethrown.
asio::awaitable<void> refuseBatch(std::shared_ptr<AgentSession> session, const std::vector<ToolCall>& calls, std::exception_ptr refusal)
{
    const std::optional<AgentError> failure = AgentError::held(refusal);
    if (failure && failure->code == "cost_limit") {
        std::vector<std::string> pending;
        for (const ToolCall& call : calls)
            pending.push_back(call.id);
        session->setCostPendingCalls(std::move(pending));
        (void)session->writeNativeState();
        std::rethrow_exception(refusal);
    }
    const std::string text = "Not executed: " + (failure ? failure->message : std::string("Budget unavailable"));
    const ToolCallResult::Ending ending { std::nullopt, true, ToolCallStatus::failed, false };
    for (const ToolCall& call : calls) {
        ChatMessage result = co_await ToolCallResult::message(session, call, toolTextResult(text, true), ending);
        (void)session->recordMessage(std::move(result), JSON());
    }
    std::rethrow_exception(refusal);
}

// The calls held at the cost limit join the chat's pending calls in the
// reply's order, after those pending from before.
void keepHeldCalls(AgentSession& session, const BatchState& state, const std::vector<ToolOutcome>& outcomes)
{
    std::vector<std::string> held;
    for (const ToolOutcome& outcome : outcomes) {
        if (outcome.held)
            held.push_back(state.calls[outcome.index].id);
    }
    std::vector<std::string> pending = session.costPendingCalls();
    std::erase_if(pending, [&](const std::string& id) { return std::find(held.begin(), held.end(), id) != held.end(); });
    pending.insert(pending.end(), held.begin(), held.end());
    session.setCostPendingCalls(std::move(pending));
    (void)session.writeNativeState();
}

asio::awaitable<std::vector<ToolOutcome>> executeOnStrand(std::shared_ptr<AgentSession> session, std::vector<ToolCall> calls,
    std::shared_ptr<ToolCallBudget> budget)
{
    // A Stop that reaches the gate leaves the batch to answer every call as
    // not executed, like a Stop before the batch.
    bool stoppedAtGate = false;
    std::exception_ptr refusal;
    try {
        co_await budget->admitToolBatch(session);
    } catch (const Cancelled&) {
        stoppedAtGate = true;
    } catch (...) {
        refusal = std::current_exception();
    }
    if (refusal)
        co_await refuseBatch(session, calls, std::move(refusal));

    auto state = std::make_shared<BatchState>();
    state->session = session;
    state->tools = session->tools();
    state->budget = std::move(budget);
    state->readOnly = session->readOnly();
    state->batchCancelled = stoppedAtGate || co_await isCancelled();
    state->outcomes.resize(calls.size());
    state->calls = std::move(calls);

    auto callTasks = std::make_shared<TaskGroup>();
    session->beginToolBatch(callTasks);
    for (const ToolCall& call : state->calls)
        showQueued(*session, call);

    const double batchStart = uptimeMilliseconds();
    for (std::size_t index = 0; index < state->calls.size(); ++index)
        callTasks->spawn(session->strand(), executeToolCall(state, index), "tool call");
    co_await callTasks->join();
    session->endToolBatch();
    // Calls that ran side by side count once: the batch's wall time.
    session->addToolTime(uptimeMilliseconds() - batchStart);

    std::vector<ToolOutcome> outcomes;
    bool someCancelled = false;
    bool someHeld = false;
    for (std::optional<ToolOutcome>& outcome : state->outcomes) {
        // Every call's task stores an outcome before it ends.
        outcomes.push_back(std::move(*outcome));
        someCancelled = someCancelled || outcomes.back().cancelled;
        someHeld = someHeld || outcomes.back().held;
    }

    const TaskHandle recording = spawnTask(session->strand(), recordOutcomes(state, outcomes), "tool results");
    co_await recording.join();
    if (state->recordingError)
        std::rethrow_exception(state->recordingError);
    if (someCancelled || co_await isCancelled())
        throw Cancelled();
    if (someHeld) {
        keepHeldCalls(*session, *state, outcomes);
        throw AgentError("cost_limit", std::string(TurnRunLoop::costPausedMessage));
    }
    co_return outcomes;
}

} // namespace

ToolCallBatch::ToolCallBatch(std::shared_ptr<ToolCallBudget> budget)
    : budget_(std::move(budget))
{
}

asio::awaitable<std::vector<ToolOutcome>> ToolCallBatch::execute(std::shared_ptr<AgentSession> session, std::vector<ToolCall> calls,
    std::shared_ptr<ToolCallBudget> budget)
{
    if (!budget)
        budget = std::make_shared<CostPauseToolCallBudget>();
    auto self = session;
    co_return co_await self->onStrand(executeOnStrand(std::move(session), std::move(calls), std::move(budget)));
}

asio::awaitable<void> ToolCallBatch::executeToolCalls(std::shared_ptr<AgentSession> session, std::vector<ToolCall> calls)
{
    (void)co_await execute(std::move(session), std::move(calls), budget_);
}

asio::awaitable<std::vector<ToolDefinition>> ToolCallBatch::definitionsForRequest(std::shared_ptr<AgentSession> session)
{
    co_return co_await ToolCallDefinitions::forRequest(std::move(session));
}

const std::set<std::string, std::less<>>& ToolCallBatch::agentControlToolNames()
{
    // The steering-style team contract with "subagent_report", and the
    // codex-style one.
    static const std::set<std::string, std::less<>> names {
        "subagent_start", "subagent_send", "subagent_wait", "subagent_status", "subagent_stop", "subagent_report",
        "spawn_agent", "send_message", "followup_task", "wait_agent", "close_agent",
    };
    return names;
}

bool ToolCallBatch::isKnownToolFailure(std::string_view code)
{
    static const std::set<std::string, std::less<>> codes {
        "tool_arguments", "invalid_params", "invalid_range", "invalid_identity", "tool_unavailable", "read_only",
        "edit_match", "file_unavailable", "not_regular_file", "file_too_large", "binary_file", "missing_path",
        "tool_output", "missing_executable", "tool_busy", "mcp_arguments", "mcp_policy", "mcp_tool", "mcp_server",
        "mcp_config", "mcp_version", "mcp_schema", "mcp_cursor", "mcp_outcome_unknown", "mcp_rejected",
        "mcp_session_expired", "mcp_unavailable",
    };
    return codes.contains(code);
}

} // namespace quix
