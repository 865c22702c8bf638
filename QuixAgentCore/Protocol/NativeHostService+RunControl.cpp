// The commands that act on a chat's run rather than on its queue: "turn.stop"
// stops it, "turn.retry" repeats the failed request, "run.continue" goes on
// with work a stop or a failure left over, "context.compact" compacts the
// context on request, and "mcp.invoke" runs one tool of a connected MCP
// server for the application's inspector.
//
// The host reads and checks little here: each command hands the chat (or the
// MCP manager) the raw params, and the reply is a fixed acknowledgement or
// the callee's result. Refusals are thrown unchanged, but for a Resume that
// meets the cost limit again, which is said in the words of the Resume.
//
// A manual compaction never overlaps a run. A running turn is stopped first,
// and the command waits, outside the runtime gate, until the stopped run has
// taken its last steps; a stop that lands meanwhile ends the command instead.
// The compaction then takes the run's place in the chat until it ends, so a
// message sent meanwhile waits for it and a stop cancels it.

#include "Protocol/NativeHostService.h"

#include "Concurrency/Cancelled.h"
#include "ProviderValues/TurnOverrides.h"
#include "Session/AgentSession.h"
#include "Session/SessionCompaction.h"
#include "Tools/MCP/MCPManager.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quix {

namespace {

JSON accepted()
{
    return JSON::makeObject({ { "accepted", JSON(true) } });
}

constexpr std::size_t compactionFocusLimit = 4096;

// The focus without the white space around it; none when nothing is left.
std::optional<std::string> trimmedFocus(const std::string& focus)
{
    constexpr const char* space = " \t\n\r\f\v";
    const std::size_t first = focus.find_first_not_of(space);
    if (first == std::string::npos)
        return std::nullopt;
    const std::size_t last = focus.find_last_not_of(space);
    return focus.substr(first, last - first + 1);
}

} // namespace

asio::awaitable<JSON> NativeHostService::stopTurn(const CommandRequest& request)
{
    // FIXME: a delegated child's stop first goes to its budget owner's
    // steering coordinator, which stops the child's turn in the family; the
    // coordinator cannot stop one child turn yet, so only the chat's own
    // run is stopped.
    co_await request.session->stopRunFromHost(true);
    co_return accepted();
}

asio::awaitable<JSON> NativeHostService::retryTurn(const CommandRequest& request)
{
    const JSON& params = request.params;
    co_await request.session->perform([&params](AgentSession& s) { s.retryFailedRequest(params); });
    co_return accepted();
}

asio::awaitable<JSON> NativeHostService::continueRun(const CommandRequest& request)
{
    const std::shared_ptr<AgentSession> session = request.session;
    // Read before anything waits: a stop during the limit check below
    // supersedes this Resume.
    struct Reading {
        std::int64_t stopMark { 0 };
        bool costPaused { false };
        std::vector<std::string> budgetParents;
    };
    const Reading reading = co_await session->perform([](AgentSession& s) {
        return Reading { s.stopCount(), s.costPaused(), s.sideBudgetIDs() };
    });

    if (reading.costPaused) {
        // The chats whose budget this chat spends, root first, then the chat.
        std::vector<std::shared_ptr<AgentSession>> budgets;
        for (auto id = reading.budgetParents.rbegin(); id != reading.budgetParents.rend(); ++id) {
            if (std::shared_ptr<AgentSession> parent = loadedSession(*id))
                budgets.push_back(std::move(parent));
        }
        budgets.push_back(session);
        try {
            for (const std::shared_ptr<AgentSession>& budget : budgets)
                co_await budget->perform([](AgentSession& s) { s.costLimitReachedError(); });
        } catch (const AgentError& error) {
            if (error.code != "cost_limit")
                throw;
            throw AgentError("cost_limit", "Still at the cost limit. Raise the limit above the current spend, then choose Resume.");
        }
    }

    const std::string& commandId = request.commandId;
    const JSON& params = request.params;
    const std::int64_t stopMark = reading.stopMark;
    co_return co_await session->performDurably([&](AgentSession& s) {
        return s.continuePausedWork(commandId, params, stopMark);
    });
}

asio::awaitable<JSON> NativeHostService::compactContext(const CommandRequest& request)
{
    const std::shared_ptr<AgentSession> session = request.session;
    const JSON& params = request.params;

    std::optional<std::string> focus;
    if (const std::string* text = JSON::member(params, "focus").stringIfAny()) {
        focus = trimmedFocus(*text);
        if (focus && focus->size() > compactionFocusLimit)
            throw AgentError("invalid_params", "A compaction focus is limited to 4 KB");
    }
    JSON others = JSON::Object {};
    if (const JSON::Object* members = params.objectIfAny()) {
        for (const auto& [key, value] : *members) {
            if (key != "focus")
                JSON::setMember(others, key, value);
        }
    }
    // FIXME: the summary request does not take the turn's model settings
    // yet: the compactor has no way in for them. They are checked here, so a
    // setting the chat cannot take is refused all the same.
    const ProfileOverride overrides = turnOverrides(others);

    // Stops a running turn only once the compaction can go ahead; a refused
    // compaction leaves the run alone.
    std::optional<TaskHandle> stoppedRun;
    const std::int64_t stopMark = co_await session->perform([&](AgentSession& s) {
        s.refuseManagedSubagentControl();
        s.refuseClosed();
        (void)s.profile().applyingOverride(overrides);
        if (!compactor_)
            throw AgentError("compact_unavailable", "This host cannot compact a chat's context yet. The context is unchanged.");
        // A compaction already running is not stopped for another one.
        if (s.compaction().manualCompactionInFlight)
            throw AgentError("session_busy", "The running turn did not stop, so the chat was not compacted");
        if (s.hasRunTask()) {
            s.stopRun(true);
            stoppedRun = s.runTask();
        }
        return s.stopCount();
    });
    if (stoppedRun)
        co_await stoppedRun->join();

    const AgentError cancelled("compaction_cancelled", "Compaction was cancelled because the chat was stopped");
    auto failure = std::make_shared<std::exception_ptr>();
    const TaskHandle compaction = co_await session->perform([&](AgentSession& s) {
        if (s.stopCount() != stopMark)
            throw cancelled;
        return s.startManualCompaction(compactor_, std::move(focus), failure);
    });
    co_await compaction.join();
    if (*failure) {
        try {
            std::rethrow_exception(*failure);
        } catch (const Cancelled&) {
            throw cancelled;
        }
    }
    co_return accepted();
}

asio::awaitable<JSON> NativeHostService::invokeMCP(const CommandRequest& request)
{
    // Counted for exactly the length of the call: a quiesce or a new MCP
    // configuration is refused meanwhile.
    ++inspectorInvocations_;
    std::optional<JSON> result;
    try {
        JSON arguments = JSON::isObject(request.params) ? request.params : JSON(JSON::Object {});
        JSON::setMember(arguments, "action", JSON("invoke"));
        // The key under which the manager keeps the result until the
        // application says, with "mcp.resultRetained", whether it kept it.
        std::string callId = "inspector:" + epoch_ + ":" + request.commandId;
        const std::shared_ptr<MCPManager> manager = request.workspace->mcp;
        result = co_await manager->execute(std::move(arguments), request.session->readOnly(), std::move(callId), std::nullopt);
    } catch (...) {
        --inspectorInvocations_;
        throw;
    }
    --inspectorInvocations_;
    co_return std::move(*result);
}

} // namespace quix
