// The application's settings and inspector views of the workspace's MCP
// servers: replacing the configuration, listing and describing servers and
// tools, acknowledging an invocation whose outcome is unknown, and answering
// whether the application kept an inspector invocation's result.
//
// The configuration comes only from the application's vault, through these
// commands and "workspace.open"; the host never reads a configuration file,
// and every listing says so in `configurationSource`.

#include "Protocol/NativeHostService.h"

#include "Session/AgentSession.h"
#include "Tools/MCP/MCPManager.h"
#include "Values/ParameterChecks.h"

#include <vector>

namespace quix {

namespace {

constexpr const char* configurationSource = "native vault via private IPC";

AgentError vaultRequired()
{
    return AgentError("vault_configuration_required", "MCP configuration must come from the native vault over private IPC.");
}

JSON withConfigurationSource(JSON result)
{
    if (!JSON::isObject(result))
        result = JSON::Object {};
    JSON::setMember(result, "configurationSource", JSON(configurationSource));
    return result;
}

// Runs a "list" or "describe" of the manager with the params as its
// arguments, whatever action they named.
asio::awaitable<JSON> managerAction(std::shared_ptr<MCPManager> manager, JSON params, const char* action)
{
    JSON arguments = JSON::isObject(params) ? std::move(params) : JSON(JSON::Object {});
    JSON::setMember(arguments, "action", JSON(action));
    JSON result = co_await manager->execute(std::move(arguments), false, std::nullopt, std::nullopt);
    co_return withConfigurationSource(std::move(result));
}

} // namespace

asio::awaitable<JSON> NativeHostService::configureMCP(const CommandRequest& request)
{
    const std::shared_ptr<MCPManager> manager = request.workspace->mcp;
    std::vector<std::shared_ptr<AgentSession>> loaded;
    for (const auto& [id, session] : sessions_)
        loaded.push_back(session);
    for (const auto& session : loaded) {
        if (co_await session->perform([](AgentSession& s) { return s.hasRunTask(); }))
            throw AgentError("session_busy", "Stop active runs before changing MCP connections");
    }
    if (!JSON::isNull(JSON::member(request.params, "path")))
        throw vaultRequired();
    const JSON& config = JSON::member(request.params, "config");
    if (!JSON::isObject(config))
        throw vaultRequired();
    // A new configuration closes every connection; an invocation still
    // running or a result the application has not yet answered for would
    // lose the server it belongs to.
    if (inspectorInvocations_ > 0 || co_await manager->isBusy())
        throw AgentError("mcp_busy", "An MCP invocation is executing or awaiting result retention");

    co_await manager->configure(config);

    loaded.clear();
    for (const auto& [id, session] : sessions_)
        loaded.push_back(session);
    for (const auto& session : loaded)
        co_await session->perform([](AgentSession& s) { s.noteContextInputsChanged(); });

    JSON list = JSON::makeObject({ { "action", JSON("list") } });
    JSON listing = co_await manager->execute(std::move(list), false, std::nullopt, std::nullopt);
    JSON::setMember(listing, "configurationSource", JSON(configurationSource));
    co_return listing;
}

asio::awaitable<JSON> NativeHostService::listMCP(const CommandRequest& request)
{
    co_return co_await managerAction(request.workspace->mcp, request.params, "list");
}

asio::awaitable<JSON> NativeHostService::describeMCP(const CommandRequest& request)
{
    co_return co_await managerAction(request.workspace->mcp, request.params, "describe");
}

asio::awaitable<JSON> NativeHostService::acknowledgeUnknownMCPOutcome(const CommandRequest& request)
{
    const bool* confirmed = JSON::member(request.params, "confirmed").boolIfAny();
    if (!confirmed || !*confirmed)
        throw AgentError("confirmation_required", "Confirm that the previous invocation outcome has been checked");
    co_await request.workspace->mcp->acknowledgeUnknownOutcome();
    co_return JSON::makeObject({ { "acknowledged", JSON(true) } });
}

asio::awaitable<JSON> NativeHostService::retainMCPResult(const CommandRequest& request)
{
    const JSON& params = request.params;
    const JSON::Object& members = JSON::objectMembers(params);
    if (members.size() != 2 || !members.contains("commandId") || !JSON::member(params, "retained").boolIfAny())
        throw AgentError("invalid_params", "Expected an invocation commandId and a retained boolean");
    const std::string commandId = validateIdentity(JSON::member(params, "commandId"));
    const bool retained = *JSON::member(params, "retained").boolIfAny();
    // The key under which "mcp.invoke" sent with that command id had its
    // result kept.
    const std::string key = "inspector:" + epoch_ + ":" + commandId;
    std::vector<std::string> keys { key };
    co_await request.workspace->mcp->settleRetention(std::move(keys), retained);
    co_return JSON::makeObject({ { "acknowledged", JSON(true) } });
}

} // namespace quix
