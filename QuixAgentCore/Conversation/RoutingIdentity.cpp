#include "Conversation/RoutingIdentity.h"

#include "Values/AgentError.h"
#include "Values/Digest.h"
#include "Text/Text.h"

#include <algorithm>
#include <array>
#include <set>

namespace quix {

namespace {

constexpr std::size_t maxEvidenceBytes = 256;
constexpr std::size_t maxRevisionBytes = 128;
constexpr std::string_view openAIPrefix = "openai/";

bool hasControlByte(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// Credentials are looked for byte for byte and, where either side is not
// ASCII, in canonical form too, so that a differently normalised copy of a
// secret is caught as well.
bool containsCredential(std::string_view text, std::span<const std::string> credentials)
{
    for (const std::string& credential : credentials) {
        if (credential.empty())
            continue;
        if (text.find(credential) != std::string_view::npos)
            return true;
        if (!Text::isASCII(text) || !Text::isASCII(credential)) {
            if (Text::nfc(text).find(Text::nfc(credential)) != std::string::npos)
                return true;
        }
    }
    return false;
}

std::string digestForm(std::string_view text)
{
    return "[sha256:" + sha256Hex(text) + "]";
}

JSON masked(const JSON& value, std::span<const std::string> credentials)
{
    if (const std::string* text = value.stringIfAny())
        return containsCredential(*text, credentials) ? JSON(digestForm(*text)) : value;
    if (const JSON::Array* elements = value.arrayIfAny()) {
        JSON::Array result;
        result.reserve(elements->size());
        for (const JSON& element : *elements)
            result.push_back(masked(element, credentials));
        return result;
    }
    if (const JSON::Object* members = value.objectIfAny()) {
        JSON::Object result;
        for (const JSONMember& member : *members)
            result.set(member.key, masked(member.value, credentials));
        return result;
    }
    return value;
}

std::string_view withoutOpenAIPrefix(std::string_view model)
{
    if (model.starts_with(openAIPrefix))
        model.remove_prefix(openAIPrefix.size());
    return model;
}

bool isText(const JSON& value, std::string_view text)
{
    const std::string* held = value.stringIfAny();
    return held && Text::canonicallyEqual(*held, text);
}

} // namespace

void RoutingIdentity::record(const JSON& value, std::string_view source, std::string_view kind,
    std::span<const std::string> credentials)
{
    if (JSON::isNull(value))
        return;
    const std::string* text = value.stringIfAny();
    const bool unusable = !text || text->empty() || text->size() > maxEvidenceBytes || hasControlByte(*text)
        || (kind == "model" && *text == openAIPrefix) || containsCredential(*text, credentials);
    if (unusable) {
        ++omitted;
        return;
    }
    JSON item = JSON::makeObject({ { "value", value }, { "source", JSON(source) }, { "kind", JSON(kind) } });
    if (std::any_of(evidence.begin(), evidence.end(), [&](const JSON& held) { return JSON::equals(held, item); }))
        return;
    if (evidence.size() >= maxEvidence) {
        ++omitted;
        return;
    }
    evidence.push_back(std::move(item));
}

void RoutingIdentity::recordHeaders(const std::map<std::string, std::string>& headers,
    std::span<const std::string> credentials)
{
    const std::vector<std::string> claimed = contract.headerNames({ "modelHeader", "deploymentHeader", "groupHeader" });
    const std::pair<std::string_view, std::string_view> gatewayHeaders[] = {
        { "x-litellm-model-name", "model" },
        { "x-litellm-model-group", "group" },
    };
    for (const auto& [name, kind] : gatewayHeaders) {
        if (std::find(claimed.begin(), claimed.end(), name) != claimed.end())
            continue;
        if (const auto found = headers.find(std::string(name)); found != headers.end())
            record(JSON(found->second), "header:" + std::string(name), kind, credentials);
    }
    const std::pair<std::string_view, std::string_view> contractHeaders[] = {
        { "modelHeader", "model" },
        { "deploymentHeader", "deployment" },
        { "groupHeader", "group" },
    };
    for (const auto& [key, kind] : contractHeaders) {
        const std::vector<std::string> names = contract.headerNames({ key });
        if (names.empty())
            continue;
        if (const auto found = headers.find(names.front()); found != headers.end())
            record(JSON(found->second), "header:" + names.front(), kind, credentials);
    }
}

void RoutingIdentity::recordBody(const JSON& object, bool streamed, std::span<const std::string> credentials)
{
    const bool responsesAPI = api == "openai-responses";
    if (!streamed) {
        record(JSON::member(object, "model"), "body.model", "model", credentials);
        if (responsesAPI)
            record(JSON::member(object, "router_model_name"), "body.router_model_name", "model", credentials);
        return;
    }
    const std::string type = JSON::stringValue(JSON::member(object, "type")).value_or("");
    if (responsesAPI) {
        static constexpr std::array responseEvents { "response.created", "response.in_progress", "response.completed",
            "response.incomplete", "response.failed" };
        if (std::find(responseEvents.begin(), responseEvents.end(), type) == responseEvents.end())
            return;
        const JSON& response = JSON::member(object, "response");
        record(JSON::member(response, "model"), type + ".response.model", "model", credentials);
        record(JSON::member(response, "router_model_name"), type + ".response.router_model_name", "model", credentials);
        return;
    }
    if (api != "anthropic-messages")
        return;
    if (type == "message_start")
        record(JSON::member(JSON::member(object, "message"), "model"), "message_start.message.model", "model", credentials);
    else if (type == "message_delta")
        record(JSON::member(JSON::member(object, "delta"), "model"), "message_delta.delta.model", "model", credentials);
}

JSON RoutingIdentity::json() const
{
    // Reported models: what the evidence says beyond echoing the alias, each
    // once, without the "openai/" provider prefix, in ascending order.
    const std::string_view bareAlias = withoutOpenAIPrefix(alias);
    std::vector<std::string> reported;
    std::set<std::string> seen;
    for (const JSON& item : evidence) {
        if (!isText(JSON::member(item, "kind"), "model"))
            continue;
        const std::string* value = JSON::member(item, "value").stringIfAny();
        if (!value)
            continue;
        const std::string_view model = withoutOpenAIPrefix(*value);
        if (model.empty() || Text::canonicallyEqual(model, alias) || Text::canonicallyEqual(model, bareAlias))
            continue;
        if (seen.insert(Text::nfc(model)).second)
            reported.emplace_back(model);
    }
    std::sort(reported.begin(), reported.end());

    std::string status;
    JSON effectiveModel;
    if (reported.empty()) {
        status = omitted > 0 ? "incomplete" : "unreported";
    } else {
        // The shortest report is the candidate the longer ones may qualify
        // with a provider prefix; the first in order wins a tie.
        const std::string* shortest = &reported.front();
        std::size_t shortestLength = Text::graphemeCount(*shortest);
        for (const std::string& model : reported) {
            const std::size_t length = Text::graphemeCount(model);
            if (length < shortestLength) {
                shortest = &model;
                shortestLength = length;
            }
        }
        const bool agree = std::all_of(reported.begin(), reported.end(),
            [&](const std::string& model) { return modelsMatch(model, *shortest); });
        if (omitted > 0)
            status = "incomplete";
        else
            status = agree ? "reported" : "conflict";
        if (status == "reported")
            effectiveModel = JSON(*shortest);
    }

    JSON::Array reportedModels;
    for (std::string& model : reported)
        reportedModels.emplace_back(std::move(model));
    const std::string* reference = JSON::member(contract.raw, "reference").stringIfAny();
    return JSON::makeObject({
        { "requestedAlias", JSON(alias) },
        { "status", JSON(status) },
        { "effectiveModel", effectiveModel },
        { "reportedModels", JSON(std::move(reportedModels)) },
        { "evidence", JSON(JSON::Array(evidence)) },
        { "omittedEvidence", JSON(omitted) },
        { "contractReference", reference ? JSON(*reference) : JSON() },
        { "replayPolicy", JSON(contract.policy) },
        { "boundary", JSON("Gateway-reported identity. Alias echoes, deployment IDs and route groups are not an "
                           "upstream model name; hidden upstream traffic is unavailable.") },
    });
}

JSON RoutingIdentity::maskedJSON(std::span<const std::string> credentials) const
{
    JSON summary = json();
    JSON::Object& members = *summary.objectIfAny();
    for (const char* key : { "requestedAlias", "effectiveModel", "reportedModels", "contractReference" })
        members.set(key, masked(*members.find(key), credentials));

    std::vector<std::string> headerSources;
    for (const std::string& name : contract.headerNames({ "modelHeader", "deploymentHeader", "groupHeader" }))
        headerSources.push_back("header:" + name);
    JSON::Array items;
    for (const JSON& item : evidence) {
        JSON maskedItem = item;
        JSON::setMember(maskedItem, "value", masked(JSON::member(item, "value"), credentials));
        const std::string* source = JSON::member(item, "source").stringIfAny();
        const bool namedByContract = source
            && std::find(headerSources.begin(), headerSources.end(), *source) != headerSources.end();
        if (namedByContract && containsCredential(*source, credentials))
            JSON::setMember(maskedItem, "source", digestForm(*source));
        items.push_back(std::move(maskedItem));
    }
    members.set("evidence", std::move(items));
    return summary;
}

bool modelsMatch(std::string_view a, std::string_view b)
{
    auto endsWithQualified = [](std::string_view longer, std::string_view shorter) {
        return longer.size() > shorter.size() && longer.ends_with(shorter)
            && longer[longer.size() - shorter.size() - 1] == '/';
    };
    return Text::canonicallyEqual(a, b) || endsWithQualified(a, b) || endsWithQualified(b, a);
}

std::optional<std::vector<JSON>> replayableProviderItems(const ChatMessage& message, const Profile& profile)
{
    if (!message.providerItems)
        return std::nullopt;
    const std::string& policy = profile.routing.policy;
    if (policy == "portable")
        return std::nullopt;

    const bool responsesAPI = profile.api == "openai-responses";
    const bool onlyPlainItems = std::all_of(message.providerItems->begin(), message.providerItems->end(), [&](const JSON& item) {
        const std::string type = JSON::stringValue(JSON::member(item, "type")).value_or("");
        return responsesAPI ? (type == "message" || type == "function_call") : (type == "text" || type == "tool_use");
    });
    if (onlyPlainItems)
        return message.providerItems;

    // The reply holds opaque state from here on.
    const JSON binding = message.providerBinding.value_or(JSON());
    if (const std::string* profileID = JSON::member(binding, "profileId").stringIfAny();
        profileID && !Text::canonicallyEqual(*profileID, profile.id))
        return std::nullopt;

    if (policy == "ask") {
        throw AgentError("opaque_replay_policy",
            "History contains provider-specific reasoning. Choose portable history or configure a compatible fixed "
            "gateway route in Settings before continuing. Original history is retained.");
    }

    const JSON currentBinding = profile.routingBinding();
    if (const std::string* model = JSON::member(JSON::member(binding, "profile"), "model").stringIfAny();
        model && !Text::canonicallyEqual(*model, profile.model))
        return std::nullopt;

    const std::string* revision = JSON::member(profile.raw, "revision").stringIfAny();
    const bool revisionPinned = revision && !revision->empty() && revision->size() <= maxRevisionBytes
        && !hasControlByte(*revision);
    const bool sameBinding = message.providerBinding && JSON::equals(*message.providerBinding, currentBinding);
    const JSON identity = message.providerIdentity.value_or(JSON());
    const std::string* effectiveModel = JSON::member(identity, "effectiveModel").stringIfAny();
    const std::string* expectedModel = JSON::member(profile.routing.raw, "expectedModel").stringIfAny();
    const bool routeVerified = isText(JSON::member(identity, "status"), "reported") && effectiveModel && expectedModel
        && modelsMatch(*effectiveModel, *expectedModel);
    if (!revisionPinned || !sameBinding || !routeVerified) {
        throw AgentError("opaque_route_changed",
            "The recorded route is unknown, conflicting or incompatible with the configured fixed model. Native "
            "reasoning was not replayed. Choose portable history or a verified compatible route.");
    }
    return message.providerItems;
}

} // namespace quix
