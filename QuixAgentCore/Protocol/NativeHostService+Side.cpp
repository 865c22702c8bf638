#include "Protocol/NativeHostService.h"

#include "Branching/ParentInformation.h"
#include "Capture/TraceStore.h"
#include "Context/WorkspaceResources.h"
#include "Session/AgentSession.h"
#include "ToolCalls/ToolExecuting.h"
#include "Tools/NativeTools.h"
#include "Values/ParameterChecks.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace quix {

// Side conversations: "side.open" opens one beside a loaded chat, "side.keep"
// and "side.close" keep it as a saved chat.
//
// A side opens without a journal (it lives only in memory until it is kept)
// from its parent's boundary, read-only and with the workspace's tools, on
// the parent's connection, and spends from the parent's budget. Nothing of it
// reaches the disk at opening: its reply says so ("ephemeral": true, "path":
// null), and the side's own "side.keep" or "side.close" writes it.

asio::awaitable<JSON> NativeHostService::openSide(const CommandRequest& request)
{
    if (quiesced_)
        throw AgentError("quiesced", "Workspace is quiesced for update");
    std::string sideId = validateIdentity(JSON::member(request.params, "sideSessionId"));
    std::function<asio::awaitable<JSON>()> body = [this, &request, sideId = std::move(sideId)] {
        return openSideGated(request, sideId);
    };
    co_return co_await withRuntimeGate<JSON>(std::move(body));
}

asio::awaitable<JSON> NativeHostService::openSideGated(const CommandRequest& request, std::string sideId)
{
    const auto connection = profiles_.find(request.sessionId);
    if (sessions_.contains(sideId) || connection == profiles_.end())
        throw AgentError("side_conflict", "Side identity is already in use");
    const std::pair<Profile, std::string> vault = connection->second;
    const std::shared_ptr<AgentSession> parent = request.session;

    const auto readStart = [](const AgentSession& p) { return parentInformation(p); };
    ParentInformation start = co_await parent->perform(readStart);
    const JSON side = start.object;

    AgentSession::OpenParameters options;
    options.profile = vault.first;
    options.apiKey = vault.second;
    options.readOnly = true;
    options.resources = request.workspace->resources;
    // A side has its tools even when its parent runs without them.
    options.tools = request.workspace->nativeTools;
    options.history = std::move(start.boundary);
    options.parentInfo = std::move(start.object);
    const std::shared_ptr<AgentSession> session = co_await openRuntime(sideId, std::move(options));

    std::exception_ptr failure;
    try {
        co_await AgentSession::joinSideBudget(session, parent);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await session->close();
        std::rethrow_exception(failure);
    }

    sessions_[sideId] = session;
    profiles_.insert_or_assign(sideId, vault);
    co_await applyRetrySettings(session);

    const std::string mode = co_await traces_->sessionCaptureMode(request.sessionId);
    JSON modeParams = JSON::makeObject({ { "mode", JSON(mode) } });
    co_await traces_->command("debug.mode", sideId, std::move(modeParams));

    JSON reply = JSON::makeObject({
        { "accepted", JSON(true) },
        { "sessionId", JSON(sideId) },
        { "side", side },
        { "ephemeral", JSON(true) },
        { "path", JSON() },
    });
    co_return reply;
}

asio::awaitable<JSON> NativeHostService::keepSide(const CommandRequest& request)
{
    const bool whenFinished = JSON::boolValue(JSON::member(request.params, "whenFinished")) == true;
    const auto keep = [whenFinished](AgentSession& s) { return s.requestSideKeep(whenFinished); };
    co_return co_await request.session->perform(keep);
}

asio::awaitable<JSON> NativeHostService::closeSide(const CommandRequest& request)
{
    // The side stays loaded: once kept it is an ordinary chat the
    // application closes like any other.
    const auto close = [](AgentSession& s) { return s.closeSide(); };
    co_return co_await request.session->perform(close);
}

} // namespace quix
