// The "mcp" tool: list, describe and invoke.
//
// The refusals, in the order the checks run:
//   "mcp_arguments" "MCP accepts one object, not a batch"
//   "mcp_policy"    "MCP configuration changed after this task was delegated"
//   "mcp_arguments" "Use list, describe, or invoke"
//   "mcp_arguments" "List accepts only an optional server"
//   "mcp_arguments" "Describe requires a list of 1–32 server/tool pairs"
//   "mcp_arguments" "Each target must contain exactly server and tool"
//   "invalid_params" "Invalid server", "Invalid tool"
//   "mcp_tool"      "Unknown or disallowed MCP tool"
//   "read_only"     "MCP invocation is disabled in discussion-only sessions; annotations are not authorization"
//   "mcp_arguments" "Invoke requires exactly one server, tool and arguments object; batches are not supported"
//   "mcp_outcome_unknown" "A previous invocation has an unknown outcome. The user must verify it and acknowledge before another invocation."
//   "mcp_closed"    "MCP manager is closed"
// Errors of connections, catalogs and transports pass through unchanged.

#include "Tools/MCP/MCPManager.h"

#include "Tools/MCP/MCPOutcomeMarker.h"
#include "Tools/MCP/MCPTransport.h"

#include "Text/Text.h"
#include "Values/AgentError.h"
#include "Values/ParameterChecks.h"

#include <exception>
#include <initializer_list>
#include <string_view>

namespace quix {

namespace {

constexpr std::int64_t nameByteLimit = 4096;

AgentError argumentsError(std::string message)
{
    return AgentError("mcp_arguments", std::move(message));
}

AgentError policyError()
{
    return AgentError("mcp_policy", "MCP configuration changed after this task was delegated");
}

AgentError unknownToolError()
{
    return AgentError("mcp_tool", "Unknown or disallowed MCP tool");
}

bool hasExactlyMembers(const JSON& object, std::initializer_list<std::string_view> names)
{
    const auto* members = object.objectIfAny();
    if (!members || members->size() != names.size())
        return false;
    for (const auto name : names) {
        if (!members->contains(name))
            return false;
    }
    return true;
}

bool hasOnlyMembers(const JSON& object, std::initializer_list<std::string_view> names)
{
    for (const auto& member : *object.objectIfAny()) {
        if (std::find(names.begin(), names.end(), std::string_view(member.key)) == names.end())
            return false;
    }
    return true;
}

// The catalog entry whose name is `tool`, or none.
const JSON* findTool(const std::vector<JSON>& catalog, const std::string& tool)
{
    for (const auto& entry : catalog) {
        const auto* name = JSON::member(entry, "name").stringIfAny();
        if (name && Text::canonicallyEqual(*name, tool))
            return &entry;
    }
    return nullptr;
}

// The codes that certify that a call did not run on the server.
bool certifiesNotExecuted(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AgentError& agentError) {
        return agentError.code == "mcp_rejected" || agentError.code == "mcp_session_expired"
            || agentError.code == "mcp_unavailable";
    } catch (const CancelledBeforeSending&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool isSessionExpiry(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AgentError& agentError) {
        return agentError.code == "mcp_session_expired";
    } catch (...) {
        return false;
    }
}

} // namespace

asio::awaitable<JSON> MCPManager::execute(JSON arguments, bool readOnly, std::optional<std::string> retentionKey,
    std::optional<JSON> policy)
{
    auto self = shared_from_this();
    co_return co_await onStrand(executeOnStrand(std::move(arguments), readOnly, std::move(retentionKey), std::move(policy)));
}

bool MCPManager::passesPolicy(const JSON& policy, const std::string& server) const
{
    if (!JSON::isObject(policy))
        return false;
    const JSON& granted = JSON::member(policy, server);
    if (JSON::isNull(granted))
        return false;
    const JSON current = JSON::member(fingerprintsOnStrand(), server);
    return !JSON::isNull(current) && granted == current;
}

asio::awaitable<JSON> MCPManager::executeOnStrand(JSON arguments, bool readOnly, std::optional<std::string> retentionKey,
    std::optional<JSON> policy)
{
    if (!JSON::isObject(arguments))
        throw argumentsError("MCP accepts one object, not a batch");
    if (policy) {
        std::vector<std::string> named;
        if (const auto* targets = JSON::member(arguments, "targets").arrayIfAny()) {
            for (const auto& target : *targets) {
                if (const auto* server = JSON::member(target, "server").stringIfAny())
                    named.push_back(*server);
            }
        }
        if (const auto* server = JSON::member(arguments, "server").stringIfAny())
            named.push_back(*server);
        for (const auto& server : named) {
            if (!passesPolicy(*policy, server))
                throw policyError();
        }
    }
    const auto action = JSON::stringValue(JSON::member(arguments, "action"));
    if (action == "list")
        co_return co_await list(std::move(arguments));
    if (action == "describe")
        co_return co_await describe(std::move(arguments));
    if (action == "invoke")
        co_return co_await invoke(std::move(arguments), readOnly, std::move(retentionKey), std::move(policy));
    throw argumentsError("Use list, describe, or invoke");
}

asio::awaitable<JSON> MCPManager::list(JSON arguments)
{
    if (!hasOnlyMembers(arguments, { "action", "server" }))
        throw argumentsError("List accepts only an optional server");

    if (const auto* server = JSON::member(arguments, "server").stringIfAny()) {
        Catalog catalog = co_await catalogOnStrand(*server, false);
        JSON::Array tools;
        for (const auto& tool : catalog.tools)
            tools.push_back(JSON::membersExcluding(tool, { "inputSchema", "outputSchema" }));
        co_return JSON::makeObject({ { "server", *server }, { "tools", std::move(tools) } });
    }

    // Listing never opens a connection: a server is connected when its
    // handshake completed and its transport still carries requests.
    std::vector<std::pair<std::string, std::shared_ptr<MCPTransport>>> entries;
    for (const auto& [name, record] : servers_)
        entries.emplace_back(name, record.initialized ? record.transport : nullptr);
    JSON::Array servers;
    for (const auto& [name, transport] : entries) {
        const bool connected = transport ? co_await transport->isOpen() : false;
        servers.push_back(JSON::makeObject({ { "connected", connected }, { "server", name } }));
    }
    co_return JSON::makeObject({ { "outcomeUnknown", unknownOutcome_ }, { "servers", std::move(servers) } });
}

asio::awaitable<JSON> MCPManager::describe(JSON arguments)
{
    static const JSON::Array noTargets;
    const JSON::Array* targets = JSON::member(arguments, "targets").arrayIfAny();
    if (!targets)
        targets = &noTargets;
    if (!hasExactlyMembers(arguments, { "action", "targets" }) || targets->empty() || targets->size() > describeTargetLimit)
        throw argumentsError("Describe requires a list of 1\u201332 server/tool pairs");

    std::map<std::string, std::vector<JSON>> catalogs;
    JSON::Array described;
    for (const auto& target : *targets) {
        if (!hasExactlyMembers(target, { "server", "tool" }))
            throw argumentsError("Each target must contain exactly server and tool");
        std::string server = boundedStringParameter(JSON::member(target, "server"), "server", nameByteLimit);
        std::string tool = boundedStringParameter(JSON::member(target, "tool"), "tool", nameByteLimit);
        if (!catalogs.contains(server)) {
            Catalog catalog = co_await catalogOnStrand(server, false);
            catalogs[server] = std::move(catalog.tools);
        }
        const JSON* entry = findTool(catalogs[server], tool);
        if (!entry)
            throw unknownToolError();
        described.push_back(JSON::makeObject({ { "schema", *entry }, { "server", server }, { "tool", tool } }));
    }
    co_return JSON::makeObject({ { "tools", std::move(described) } });
}

asio::awaitable<JSON> MCPManager::invoke(JSON arguments, bool readOnly, std::optional<std::string> retentionKey,
    std::optional<JSON> policy)
{
    if (readOnly)
        throw AgentError("read_only", "MCP invocation is disabled in discussion-only sessions; annotations are not authorization");
    if (!hasExactlyMembers(arguments, { "action", "server", "tool", "arguments" }) || !JSON::isObject(JSON::member(arguments, "arguments")))
        throw argumentsError("Invoke requires exactly one server, tool and arguments object; batches are not supported");
    std::string server = boundedStringParameter(JSON::member(arguments, "server"), "server", nameByteLimit);
    std::string tool = boundedStringParameter(JSON::member(arguments, "tool"), "tool", nameByteLimit);
    JSON toolArguments = JSON::member(arguments, "arguments");

    // Admission: counted from before the gate, so that a settlement arriving
    // meanwhile knows the key is still running.
    if (retentionKey)
        inFlightRetention_[*retentionKey] += 1;
    try {
        auto admission = co_await gate_.acquire();
        inFlight_ += 1;
    } catch (...) {
        endInFlightRetention(retentionKey);
        throw;
    }

    std::exception_ptr failure;
    try {
        JSON result = co_await invokeAdmitted(std::move(server), std::move(tool), std::move(toolArguments), std::move(policy));
        finishInvocation(retentionKey);
        endInFlightRetention(retentionKey);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    finishInvocation(std::nullopt);
    endInFlightRetention(retentionKey);
    std::rethrow_exception(failure);
}

asio::awaitable<JSON> MCPManager::invokeAdmitted(std::string server, std::string tool, JSON toolArguments,
    std::optional<JSON> policy)
{
    if (unknownOutcome_)
        throw AgentError("mcp_outcome_unknown", "A previous invocation has an unknown outcome. The user must verify it and acknowledge before another invocation.");
    // The configuration may have changed while the call waited at the gate.
    if (policy && !passesPolicy(*policy, server))
        throw policyError();
    Catalog catalog = co_await catalogOnStrand(server, false);
    if (!findTool(catalog.tools, tool))
        throw unknownToolError();
    std::shared_ptr<MCPTransport> transport = co_await connectionOnStrand(server);
    if (closed_)
        throw AgentError("mcp_closed", "MCP manager is closed");
    // The last point before the call may leave: a call cancelled by now was
    // never sent, so it leaves no marker and no unknown outcome behind.
    co_await checkCancellation();
    if (outcomeMarker_)
        MCPOutcomeMarker::write(*outcomeMarker_, server, tool);

    const JSON params = JSON::makeObject({ { "arguments", toolArguments }, { "name", tool } });
    std::exception_ptr failure;
    try {
        co_return co_await transport->request("tools/call", params);
    } catch (...) {
        failure = std::current_exception();
    }

    if (isSessionExpiry(failure)) {
        // The server never processed the call: send it once more on a new
        // session. A failure to reconnect leaves the outcome known.
        std::shared_ptr<MCPTransport> renewed = co_await connectionOnStrand(server);
        failure = nullptr;
        try {
            co_return co_await renewed->request("tools/call", params);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!certifiesNotExecuted(failure))
        unknownOutcome_ = true;
    std::rethrow_exception(failure);
}

} // namespace quix
