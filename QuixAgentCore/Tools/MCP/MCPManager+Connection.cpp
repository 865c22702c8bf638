// Configuration changes, connections with their initialize handshake, and
// the tool catalogs of the servers.

#include "Tools/MCP/MCPManager.h"

#include "Tools/MCP/HTTPMCP.h"
#include "Tools/MCP/MCPConfiguration.h"
#include "Tools/MCP/StdioMCP.h"

#include "Text/Text.h"
#include "Values/AgentError.h"
#include "Values/ParameterChecks.h"

#include <curl/curl.h>

#include <exception>

namespace quix {

namespace {

constexpr std::int64_t commandByteLimit = 4096;
constexpr std::int64_t toolNameByteLimit = 256;

AgentError closedError()
{
    return AgentError("mcp_closed", "MCP manager is closed");
}

std::string lowercased(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// `timeoutSeconds` as a whole number of seconds from 1 to 300: larger (and
// negative) values give 300, anything but a whole number 60. A time limit of
// 0 would fail every request before it could be answered, so it counts as 1.
std::chrono::seconds timeoutOf(const JSON& config)
{
    const auto value = JSON::integerValue(JSON::member(config, "timeoutSeconds"));
    if (!value)
        return std::chrono::seconds(MCPManager::defaultTimeoutSeconds);
    if (*value < 0 || *value >= MCPManager::maximumTimeoutSeconds)
        return std::chrono::seconds(MCPManager::maximumTimeoutSeconds);
    return std::chrono::seconds(std::max<std::int64_t>(*value, 1));
}

bool isUsableURL(const std::string& text)
{
    CURLU* url = curl_url();
    if (!url)
        return false;
    const bool usable = curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    curl_url_cleanup(url);
    return usable;
}

JSON initializeParams()
{
    JSON clientInfo = JSON::makeObject({ { "name", "quix-app-native" }, { "version", "1.0.0" } });
    return JSON::makeObject({
        { "capabilities", JSON::Object {} },
        { "clientInfo", std::move(clientInfo) },
        { "protocolVersion", MCPManager::protocolVersion },
    });
}

bool isAcceptedHandshake(const JSON& result)
{
    const auto version = JSON::stringValue(JSON::member(result, "protocolVersion"));
    if (!version || (*version != MCPManager::protocolVersion && *version != MCPManager::olderProtocolVersion))
        return false;
    const JSON& capabilities = JSON::member(result, "capabilities");
    return JSON::isObject(capabilities) && JSON::isObject(JSON::member(capabilities, "tools"));
}

bool isAllowed(const JSON& config, const std::string& name)
{
    const JSON& allowed = JSON::member(config, "allowedTools");
    if (JSON::isNull(allowed))
        return true;
    const auto* names = allowed.arrayIfAny();
    if (!names)
        return false;
    return std::any_of(names->begin(), names->end(), [&](const JSON& entry) {
        const auto* text = entry.stringIfAny();
        return text && Text::canonicallyEqual(*text, name);
    });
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

// --- configuration -------------------------------------------------------------

asio::awaitable<void> MCPManager::configure(JSON document)
{
    auto self = shared_from_this();
    co_await onStrand(configureOnStrand(std::move(document)));
}

asio::awaitable<void> MCPManager::configureOnStrand(JSON document)
{
    MCPConfiguration::checkShape(document);
    // No new invocation is admitted from here on, and none runs once the
    // drain returns; a cancelled wait gives the gate back on the way out.
    auto admission = co_await gate_.acquire();
    co_await drainedOnStrand();
    auto connecting = co_await connectionGate_.acquire();

    std::map<std::string, Server> table;
    for (auto& [name, config] : MCPConfiguration::checkServers(document))
        {
        Server record;
        record.name = name;
        record.config = std::move(config);
        table[name] = std::move(record);
    }

    std::vector<std::shared_ptr<MCPTransport>> open;
    for (const auto& entry : servers_) {
        if (entry.second.transport)
            open.push_back(entry.second.transport);
    }
    for (const auto& transport : open)
        co_await transport->close();
    servers_ = std::move(table);
}

// --- connections ---------------------------------------------------------------

asio::awaitable<std::shared_ptr<MCPTransport>> MCPManager::connection(std::string name)
{
    auto self = shared_from_this();
    co_return co_await onStrand(connectionOnStrand(std::move(name)));
}

asio::awaitable<std::shared_ptr<MCPTransport>> MCPManager::connectionOnStrand(std::string name)
{
    auto connecting = co_await connectionGate_.acquire();
    if (closed_)
        throw closedError();
    auto found = servers_.find(name);
    if (found == servers_.end())
        throw AgentError("mcp_server", "Unknown or disabled MCP server");
    Server record = found->second;

    if (record.initialized && record.transport) {
        if (co_await record.transport->isOpen())
            co_return record.transport;
        co_await record.transport->close();
        record.transport.reset();
        record.initialized = false;
        record.catalog.reset();
        if (auto current = servers_.find(name); current != servers_.end())
            current->second = record;
    }

    std::shared_ptr<MCPTransport> transport = co_await openTransport(record);
    std::exception_ptr failure;
    try {
        JSON params = initializeParams();
        JSON result = co_await transport->request("initialize", std::move(params));
        if (!isAcceptedHandshake(result))
            failure = std::make_exception_ptr(AgentError("mcp_version", "Server must support MCP 2025-11-25 or 2025-06-18 and tools capability"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        try {
            JSON params = JSON::Object {};
            co_await transport->notify("notifications/initialized", std::move(params));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!failure && closed_)
        failure = std::make_exception_ptr(closedError());
    if (failure) {
        co_await transport->close();
        std::rethrow_exception(failure);
    }

    record.transport = transport;
    record.initialized = true;
    if (auto current = servers_.find(name); current != servers_.end())
        current->second = record;
    co_return transport;
}

asio::awaitable<std::shared_ptr<MCPTransport>> MCPManager::openTransport(const Server& record)
{
    const JSON& config = record.config;
    const auto timeout = timeoutOf(config);

    if (const auto url = JSON::stringValue(JSON::member(config, "url"))) {
        std::map<std::string, std::string> headers;
        if (const auto* fields = JSON::member(config, "headers").objectIfAny()) {
            for (const auto& field : *fields) {
                const auto* value = field.value.stringIfAny();
                const std::string name = lowercased(field.key);
                if (!value || value->find_first_of("\r\n") != std::string::npos || name == "host" || name == "content-length")
                    throw AgentError("mcp_config", "Invalid MCP header");
                headers[field.key] = *value;
            }
        }
        if (!isUsableURL(*url))
            throw AgentError("mcp_config", "This server's URL is not a usable address; correct it in the native vault");
        co_return std::make_shared<HTTPMCP>(executor_, *url, std::move(headers), timeout, clock_);
    }

    std::map<std::string, std::string> environment;
    if (const auto* variables = JSON::member(config, "env").objectIfAny()) {
        for (const auto& variable : *variables) {
            const auto* value = variable.value.stringIfAny();
            if (!value)
                throw AgentError("mcp_config", "Environment values must be strings");
            environment[variable.key] = *value;
        }
    }
    std::string command = boundedStringParameter(JSON::member(config, "command"), "command", commandByteLimit);
    std::vector<std::string> arguments;
    if (const auto* values = JSON::member(config, "args").arrayIfAny()) {
        for (const auto& value : *values) {
            if (const auto* text = value.stringIfAny())
                arguments.push_back(*text);
        }
    }
    co_return StdioMCP::start(executor_, std::move(command), std::move(arguments), cwd_,
        ManagedChild::environment(environment), timeout, clock_);
}

// --- catalogs ------------------------------------------------------------------

asio::awaitable<MCPManager::Catalog> MCPManager::catalog(std::string name, bool retried)
{
    auto self = shared_from_this();
    co_return co_await onStrand(catalogOnStrand(std::move(name), retried));
}

asio::awaitable<MCPManager::Catalog> MCPManager::catalogOnStrand(std::string name, bool retried)
{
    std::exception_ptr failure;
    try {
        co_return co_await fetchCatalog(name);
    } catch (...) {
        failure = std::current_exception();
    }
    // An expired HTTP session is found not open by the next connection, which
    // starts a new one; a second expiry is reported.
    if (!retried && isSessionExpiry(failure))
        co_return co_await catalogOnStrand(std::move(name), true);
    std::rethrow_exception(failure);
}

asio::awaitable<MCPManager::Catalog> MCPManager::fetchCatalog(std::string name)
{
    std::shared_ptr<MCPTransport> transport = co_await connectionOnStrand(name);
    const std::int64_t generation = co_await transport->catalogChanges();
    if (auto found = servers_.find(name); found != servers_.end()) {
        const Server& record = found->second;
        if (record.catalog && record.catalogGeneration == generation && record.transport == transport)
            co_return Catalog { .tools = *record.catalog, .transport = transport };
    }

    std::vector<JSON> tools;
    std::set<std::string> seenNames;
    std::set<std::string> seenCursors;
    JSON params = JSON::Object {};
    while (true) {
        JSON page = co_await transport->request("tools/list", params);
        // Read after each page: the allow list is the server's current one.
        JSON config;
        if (auto found = servers_.find(name); found != servers_.end())
            config = found->second.config;
        static const JSON::Array noTools;
        const JSON::Array* offered = JSON::member(page, "tools").arrayIfAny();
        if (!offered)
            offered = &noTools;
        if (offered->size() > pageToolLimit || tools.size() + offered->size() > catalogToolLimit)
            throw AgentError("mcp_limit", "MCP catalog exceeds supported limit");
        for (const auto& tool : *offered) {
            std::string toolName = boundedStringParameter(JSON::member(tool, "name"), "MCP tool", toolNameByteLimit);
            if (!JSON::isObject(JSON::member(tool, "inputSchema")) || seenNames.contains(Text::nfc(toolName)))
                throw AgentError("mcp_schema", "Missing schema or duplicate MCP tool name");
            seenNames.insert(Text::nfc(toolName));
            if (isAllowed(config, toolName))
                tools.push_back(tool);
        }
        const auto cursor = JSON::stringValue(JSON::member(page, "nextCursor"));
        if (!cursor)
            break;
        if (seenCursors.size() >= cursorLimit || seenCursors.contains(*cursor))
            throw AgentError("mcp_cursor", "MCP cursor repeated or exceeded the page limit");
        seenCursors.insert(*cursor);
        params = JSON::makeObject({ { "cursor", *cursor } });
    }

    if (auto found = servers_.find(name); found != servers_.end() && found->second.transport == transport) {
        Server record = found->second;
        record.catalog = tools;
        record.catalogGeneration = generation;
        found->second = std::move(record);
    }
    co_return Catalog { .tools = std::move(tools), .transport = std::move(transport) };
}

} // namespace quix
