#include "Tools/RestrictedTools.h"

#include "Values/AgentError.h"
#include "Values/RandomUUID.h"

#include <algorithm>
#include <exception>

namespace quix {

namespace {

std::set<std::string> withoutSubagent(std::set<std::string> allowed)
{
    allowed.erase("subagent");
    return allowed;
}

std::set<std::string> grantedServers(const std::vector<std::string>& capabilities)
{
    std::set<std::string> servers;
    for (const auto& entry : capabilities) {
        if (entry.starts_with("mcp:"))
            servers.insert(entry.substr(4));
    }
    return servers;
}

// The servers an "mcp" call names: each target's "server", then the
// top-level "server"; values that are not strings name none.
std::vector<std::string> requestedServers(const JSON& arguments)
{
    std::vector<std::string> servers;
    if (const JSON::Array* targets = JSON::member(arguments, "targets").arrayIfAny()) {
        for (const JSON& target : *targets) {
            if (const std::string* server = JSON::member(target, "server").stringIfAny())
                servers.push_back(*server);
        }
    }
    if (const std::string* server = JSON::member(arguments, "server").stringIfAny())
        servers.push_back(*server);
    return servers;
}

} // namespace

RestrictedTools::RestrictedTools(asio::any_io_executor executor, std::shared_ptr<ToolExecuting> base, std::set<std::string> allowed,
    bool readOnly, const std::vector<std::string>& capabilities, std::optional<JSON> mcpPolicy)
    : Actor(std::move(executor))
    , base_(std::move(base))
    , allowed_(withoutSubagent(std::move(allowed)))
    , readOnly_(readOnly)
    , servers_(grantedServers(capabilities))
    , mcpPolicy_(std::move(mcpPolicy))
{
}

RestrictedTools::~RestrictedTools() = default;

asio::awaitable<std::vector<ToolDefinition>> RestrictedTools::definitions(bool readOnly)
{
    auto self = shared_from_this();
    co_return co_await onStrand(definitionsOnStrand(readOnly));
}

asio::awaitable<std::vector<ToolDefinition>> RestrictedTools::definitionsOnStrand(bool readOnly)
{
    std::vector<ToolDefinition> offered = co_await base_->definitions(readOnly || readOnly_);
    std::erase_if(offered, [&](const ToolDefinition& tool) { return !allowed_.contains(tool.name); });
    co_return offered;
}

asio::awaitable<std::vector<std::string>> RestrictedTools::capabilities(bool readOnly)
{
    auto self = shared_from_this();
    co_return co_await onStrand(capabilitiesOnStrand(readOnly));
}

asio::awaitable<std::vector<std::string>> RestrictedTools::capabilitiesOnStrand(bool readOnly)
{
    std::vector<std::string> names;
    const std::vector<ToolDefinition> offered = co_await definitionsOnStrand(readOnly);
    for (const auto& tool : offered)
        names.push_back(tool.name);
    const std::vector<std::string> baseEntries = co_await base_->capabilities(readOnly || readOnly_);
    if (std::find(names.begin(), names.end(), "mcp") != names.end()) {
        for (const auto& entry : baseEntries) {
            if (entry.starts_with("mcp:") && servers_.contains(entry.substr(4)))
                names.push_back(entry);
        }
    }
    co_return names;
}

asio::awaitable<JSON> RestrictedTools::execute(ToolCall call, bool readOnly, ProgressCallback onUpdate)
{
    auto self = shared_from_this();
    co_return co_await onStrand(executeOnStrand(std::move(call), readOnly, std::move(onUpdate)));
}

asio::awaitable<JSON> RestrictedTools::executeOnStrand(ToolCall call, bool readOnly, ProgressCallback onUpdate)
{
    const std::vector<ToolDefinition> offered = co_await definitionsOnStrand(readOnly);
    if (std::none_of(offered.begin(), offered.end(), [&](const ToolDefinition& tool) { return tool.name == call.name; }))
        throw AgentError("tool_unavailable", "Tool " + call.name + " is outside this delegation's grant");
    const bool effectiveReadOnly = readOnly || readOnly_;
    if (call.name != "mcp")
        co_return co_await base_->execute(std::move(call), effectiveReadOnly, std::move(onUpdate));

    static const JSON noArguments = JSON::Object {};
    const JSON& arguments = JSON::isObject(call.arguments) ? call.arguments : noArguments;
    for (const auto& server : requestedServers(arguments)) {
        if (!servers_.contains(server))
            throw AgentError("mcp_server", "Server is outside this delegation's grant");
    }
    const JSON action = JSON::member(arguments, "action");
    const bool isListing = action == JSON("list") && !JSON::member(arguments, "server").stringIfAny();
    const std::string childID = call.id;
    ToolCall forwarded { randomUUIDText(), "mcp", call.arguments, mcpPolicy_, call.outputSessionID };
    if (action == JSON("invoke"))
        retention_[childID] = forwarded.id;

    JSON result;
    std::exception_ptr failure;
    try {
        result = co_await base_->execute(std::move(forwarded), effectiveReadOnly, std::move(onUpdate));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        retention_.erase(childID);
        std::rethrow_exception(failure);
    }
    if (!isListing)
        co_return result;

    JSON narrowed = JSON::isObject(result) ? std::move(result) : JSON(JSON::Object {});
    JSON::Array kept;
    if (const JSON::Array* listed = JSON::member(narrowed, "servers").arrayIfAny()) {
        for (const JSON& entry : *listed) {
            const std::string* server = JSON::member(entry, "server").stringIfAny();
            if (servers_.contains(server ? *server : std::string()))
                kept.push_back(entry);
        }
    }
    JSON::setMember(narrowed, "servers", JSON(std::move(kept)));
    co_return narrowed;
}

asio::awaitable<void> RestrictedTools::settleRetention(std::vector<std::string> callIDs, bool recorded)
{
    auto self = shared_from_this();
    co_await onStrand(settleRetentionOnStrand(std::move(callIDs), recorded));
}

asio::awaitable<void> RestrictedTools::settleRetentionOnStrand(std::vector<std::string> callIDs, bool recorded)
{
    std::vector<std::string> keys;
    for (const auto& id : callIDs) {
        if (auto found = retention_.find(id); found != retention_.end()) {
            keys.push_back(found->second);
            retention_.erase(found);
        }
    }
    co_await base_->settleRetention(std::move(keys), recorded);
}

} // namespace quix
