// The command router: which handler group serves a method, and the guards
// that whole families of commands share.
//
// Groups are tried in a fixed order, each behind one more guard: the host
// group (the host is not shutting down), the workspace group (a workspace is
// open), the session group (the command names a valid session id), the
// loaded-session group (that session's runtime is loaded) and the run group
// (the host is neither closing nor quiesced; counted in `commandAdmissions_`
// so that a quiesce can wait for it). A group answers with a value when the
// method is its own and with nothing otherwise. A method that no group claims,
// whether unknown or not served by this host, is refused as unsupported at the
// end, so it meets every guard on the way exactly as an unknown one does.
//
// The groups take their arguments by reference: the router awaits each group
// at once, so its own frame holds them for the whole call.

#include "Protocol/NativeHostService.h"

#include "Session/AgentSession.h"
#include "Values/ParameterChecks.h"

#include <chrono>

namespace quix {

asio::awaitable<JSON> NativeHostService::routeCommand(std::string method, std::optional<std::string> sessionId,
    JSON params, std::string commandId)
{
    // Answered before any guard, so that a display transfer can be read to
    // its end while the host shuts down.
    if (method == "display.result.read")
        co_return readDisplayResult(params);
    if (closing_)
        throw AgentError("closing", "Host is shutting down");

    if (std::optional<JSON> result = co_await handleHostCommand(method, params))
        co_return std::move(*result);

    if (!cwd_ || !directory_)
        throw AgentError("workspace_required", "Open a workspace first");
    const OpenWorkspace workspace { *cwd_, *directory_ };

    if (std::optional<JSON> result = co_await handleWorkspaceCommand(method, sessionId, params, workspace))
        co_return std::move(*result);

    // The command's own session id wins over one in the params.
    const std::string session = validateIdentity(sessionId ? JSON(*sessionId) : JSON::member(params, "sessionId"));

    if (std::optional<JSON> result = co_await handleSessionIdCommand(method, session, params))
        co_return std::move(*result);

    const auto loaded = sessions_.find(session);
    if (loaded == sessions_.end())
        throw AgentError("session_missing", "Session runtime is not loaded");
    const std::shared_ptr<AgentSession> runtime = loaded->second;

    if (std::optional<JSON> result = co_await handleLoadedSessionCommand(method, session, runtime, params, workspace))
        co_return std::move(*result);

    if (quiesced_ || closing_)
        throw AgentError("closing", "Host is closing or quiesced");

    const std::int64_t counted = method == "mcp.invoke" ? 0 : 1;
    commandAdmissions_ += counted;
    std::optional<JSON> result;
    try {
        result = co_await handleRunCommand(method, session, runtime, params, commandId, workspace);
    } catch (...) {
        commandAdmissions_ -= counted;
        throw;
    }
    commandAdmissions_ -= counted;
    if (result)
        co_return std::move(*result);

    throw AgentError("unsupported_command", "Unsupported native host command: " + method);
}

asio::awaitable<std::optional<JSON>> NativeHostService::handleHostCommand(const std::string& method, const JSON& params)
{
    if (method == "runtime.info")
        co_return runtimeInfo();
    if (method == "clock.sync")
        co_return clockSync();
    if (method == "retry.configure")
        co_return co_await configureRetry(params);
    co_return std::nullopt;
}

asio::awaitable<std::optional<JSON>> NativeHostService::handleWorkspaceCommand(const std::string&,
    const std::optional<std::string>&, const JSON&, const OpenWorkspace&)
{
    co_return std::nullopt;
}

asio::awaitable<std::optional<JSON>> NativeHostService::handleSessionIdCommand(const std::string&, const std::string&,
    const JSON&)
{
    co_return std::nullopt;
}

asio::awaitable<std::optional<JSON>> NativeHostService::handleLoadedSessionCommand(const std::string&,
    const std::string&, std::shared_ptr<AgentSession>, const JSON&, const OpenWorkspace&)
{
    co_return std::nullopt;
}

asio::awaitable<std::optional<JSON>> NativeHostService::handleRunCommand(const std::string&, const std::string&,
    std::shared_ptr<AgentSession>, const JSON&, const std::string&, const OpenWorkspace&)
{
    co_return std::nullopt;
}

JSON NativeHostService::readDisplayResult(const JSON& params)
{
    const std::string id = boundedStringParameter(JSON::member(params, "id"), "transfer id", 4096);
    const std::int64_t offset = boundedIntegerParameter(JSON::member(params, "offset"), 0, DisplayResultTransfers::budgetBytes);
    const double now = std::chrono::duration<double>(uptimeNow()).count();
    return displayTransfers_.read(id, offset, now);
}

} // namespace quix
