#include "Tools/MCP/MCPConfiguration.h"

#include "Values/AgentError.h"
#include "Values/ParameterChecks.h"

#include <curl/curl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

// The refusals, in the order the checks run:
//   "mcp_config" "Invalid server configuration"            an entry that is not an object
//   "mcp_config" "Store explicit MCP credentials in the native configuration vault; inherited credential references are unsupported"
//   "mcp_config" "Unsupported MCP configuration fields"    a member outside the nine
//   "mcp_config" "enabled must be a boolean"
//   "mcp_config" "<args|allowedTools> must be a bounded string array"
//   "mcp_config" "<env|headers> must be a string mapping"
//   "mcp_config" "Invalid explicit MCP environment"
//   "mcp_config" "Invalid MCP header"
//   "mcp_config" "Supported transports are stdio and Streamable HTTP"
//   "mcp_config" "MCP URLs require HTTPS or loopback HTTP, no embedded credentials or stdio command"
//   "invalid_params" "Invalid MCP command"
//   "mcp_config" "MCP args must be strings and stdio cannot specify a URL"
// and the identity errors of validateIdentity for a server name.

namespace quix::MCPConfiguration {

namespace {

constexpr std::array<std::string_view, 9> entryMembers = {
    "enabled", "transport", "command", "args", "env", "url", "headers", "allowedTools", "timeoutSeconds",
};
constexpr std::size_t arrayLimit = 256;
constexpr std::size_t mappingLimit = 64;
constexpr std::size_t valueByteLimit = 16'384;
constexpr std::size_t commandByteLimit = 4096;

AgentError configError(std::string message)
{
    return AgentError("mcp_config", std::move(message));
}

// A member that is absent or null is absent.
const JSON* presentMember(const JSON& entry, std::string_view name)
{
    const JSON* value = entry.objectIfAny()->find(name);
    if (!value || JSON::isNull(*value))
        return nullptr;
    return value;
}

void checkStringArray(const JSON& entry, std::string_view name)
{
    const JSON* value = presentMember(entry, name);
    if (!value)
        return;
    const auto* array = value->arrayIfAny();
    bool valid = array && array->size() <= arrayLimit;
    if (valid) {
        for (const auto& element : *array)
            valid = valid && element.stringIfAny();
    }
    if (!valid)
        throw configError(std::string(name) + " must be a bounded string array");
}

void checkStringMapping(const JSON& entry, std::string_view name)
{
    const JSON* value = presentMember(entry, name);
    if (!value)
        return;
    const auto* object = value->objectIfAny();
    bool valid = object && object->size() <= mappingLimit;
    if (valid) {
        for (const auto& member : *object)
            valid = valid && member.value.stringIfAny();
    }
    if (!valid)
        throw configError(std::string(name) + " must be a string mapping");
}

// "^[A-Za-z_][A-Za-z0-9_]{0,127}$"
bool isEnvironmentName(std::string_view name)
{
    if (name.empty() || name.size() > 128)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

// "^[A-Za-z0-9-]{1,128}$"
bool isHeaderName(std::string_view name)
{
    if (name.empty() || name.size() > 128)
        return false;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    }
    return true;
}

std::string lowercased(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

void checkEnvironment(const JSON& entry)
{
    const JSON* env = presentMember(entry, "env");
    if (!env)
        return;
    for (const auto& member : *env->objectIfAny()) {
        const std::string& value = *member.value.stringIfAny();
        if (!isEnvironmentName(member.key) || value.size() > valueByteLimit || value.find('\0') != std::string::npos)
            throw configError("Invalid explicit MCP environment");
    }
}

void checkHeaders(const JSON& entry)
{
    const JSON* headers = presentMember(entry, "headers");
    if (!headers)
        return;
    for (const auto& member : *headers->objectIfAny()) {
        const std::string& value = *member.value.stringIfAny();
        bool valid = isHeaderName(member.key) && value.size() <= valueByteLimit;
        for (const char ch : value) {
            const auto c = static_cast<unsigned char>(ch);
            valid = valid && c >= 0x20 && c != 0x7F;
        }
        const std::string name = lowercased(member.key);
        valid = valid && name != "host" && name != "content-length" && name != "transfer-encoding" && name != "connection";
        if (!valid)
            throw configError("Invalid MCP header");
    }
}

bool hasWhitespace(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t index = 0;
    while (index < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, index, length, c);
        if (c >= 0 && u_isUWhiteSpace(c))
            return true;
    }
    return false;
}

struct URLHandle {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

std::optional<std::string> urlPart(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text)
        return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

std::string transportOf(const JSON& entry)
{
    if (const JSON* transport = presentMember(entry, "transport")) {
        if (const auto* text = transport->stringIfAny())
            return *text;
    }
    if (const JSON* url = presentMember(entry, "url"); url && url->stringIfAny())
        return "http";
    return "stdio";
}

// Returns the entry to install, or none for a disabled one.
std::optional<JSON> checkEntry(const std::string& name, const JSON& entry)
{
    (void)validateIdentity(JSON(name));
    if (!JSON::isObject(entry))
        throw configError("Invalid server configuration");
    if (presentMember(entry, "inheritEnv") || presentMember(entry, "headerEnv"))
        throw configError("Store explicit MCP credentials in the native configuration vault; inherited credential references are unsupported");
    for (const auto& member : *entry.objectIfAny()) {
        if (std::find(entryMembers.begin(), entryMembers.end(), std::string_view(member.key)) == entryMembers.end())
            throw configError("Unsupported MCP configuration fields");
    }
    const JSON* enabled = presentMember(entry, "enabled");
    if (enabled && !enabled->boolIfAny())
        throw configError("enabled must be a boolean");
    checkStringArray(entry, "args");
    checkStringArray(entry, "allowedTools");
    checkStringMapping(entry, "env");
    checkStringMapping(entry, "headers");
    checkEnvironment(entry);
    checkHeaders(entry);
    if (enabled && !*enabled->boolIfAny())
        return std::nullopt;

    const std::string transport = transportOf(entry);
    if (transport == "http") {
        const JSON* url = presentMember(entry, "url");
        const bool valid = url && url->stringIfAny() && !presentMember(entry, "command") && isAcceptableURL(*url->stringIfAny());
        if (!valid)
            throw configError("MCP URLs require HTTPS or loopback HTTP, no embedded credentials or stdio command");
        return entry;
    }
    if (transport == "stdio") {
        (void)boundedStringParameter(JSON::member(entry, "command"), "MCP command", commandByteLimit);
        if (presentMember(entry, "url"))
            throw configError("MCP args must be strings and stdio cannot specify a URL");
        return entry;
    }
    throw configError("Supported transports are stdio and Streamable HTTP");
}

} // namespace

void checkShape(const JSON& document)
{
    const auto* object = document.objectIfAny();
    const JSON* servers = object ? object->find("servers") : nullptr;
    bool valid = object && object->size() == 1 && servers && servers->objectIfAny()
        && servers->objectIfAny()->size() <= serverLimit;
    if (valid)
        valid = static_cast<std::int64_t>(JSON::encodedData(document).size()) <= documentByteLimit;
    if (!valid)
        throw configError("Expected {servers:{name:configuration}} with at most 32 servers within 256 KiB");
}

std::vector<std::pair<std::string, JSON>> checkServers(const JSON& document)
{
    std::vector<std::pair<std::string, JSON>> installed;
    for (const auto& member : *JSON::member(document, "servers").objectIfAny()) {
        if (auto entry = checkEntry(member.key, member.value))
            installed.emplace_back(member.key, std::move(*entry));
    }
    return installed;
}

bool isAcceptableURL(const std::string& text)
{
    if (hasWhitespace(text))
        return false;
    std::unique_ptr<CURLU, URLHandle> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    const auto host = urlPart(url.get(), CURLUPART_HOST);
    if (!host || host->empty())
        return false;
    for (CURLUPart part : { CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_QUERY, CURLUPART_FRAGMENT }) {
        if (urlPart(url.get(), part))
            return false;
    }
    const auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
    if (scheme == "https")
        return true;
    return scheme == "http" && (*host == "localhost" || *host == "127.0.0.1" || *host == "::1" || *host == "[::1]");
}

} // namespace quix::MCPConfiguration
