#include "ProviderValues/Profile.h"

#include "ProviderValues/ResponsesEndpoint.h"
#include "Values/AgentError.h"
#include "Values/ParameterChecks.h"

#include <algorithm>

namespace quix {

namespace {

constexpr std::size_t headerNameLimit = 128;
constexpr std::size_t headerValueLimit = 16'384;

bool isHeaderNameCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// A header value is refused for CR and LF, which would end the header line,
// and for NUL, which transports cut the value at.
bool isAcceptedHeaderValue(const JSON& value)
{
    const std::string* text = value.stringIfAny();
    if (!text || text->size() > headerValueLimit)
        return false;
    return text->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// The headers stay in `raw`; the request builder reads them from there. A
// "headers" value that is not an object means no headers.
void checkHeaders(const JSON& headers)
{
    const JSON::Object* entries = headers.objectIfAny();
    if (!entries)
        return;
    for (const JSONMember& entry : *entries) {
        const bool nameFits = !entry.key.empty() && entry.key.size() <= headerNameLimit
            && std::all_of(entry.key.begin(), entry.key.end(), isHeaderNameCharacter);
        if (!nameFits || !isAcceptedHeaderValue(entry.value))
            throw AgentError("invalid_profile", "Invalid header");
    }
}

// Absent or null gives none; anything else must be an integral number from 0
// to `maximum`.
std::optional<std::int64_t> optionalLimit(const JSON& value, std::int64_t maximum)
{
    if (JSON::isNull(value))
        return std::nullopt;
    return boundedIntegerParameter(value, 0, maximum);
}

} // namespace

Profile Profile::parse(const JSON& value)
{
    if (!JSON::isObject(value))
        throw AgentError("invalid_profile", "Profile must be an object");

    Profile profile;
    profile.id = boundedStringParameter(JSON::member(value, "id"), "profile id", 128);
    profile.api = boundedStringParameter(JSON::member(value, "api"), "API", 4'096);
    if (profile.api != "openai-responses")
        throw AgentError("unsupported_api",
            "Only the Responses API is supported for new requests. Existing Messages history is preserved; choose or "
            "create a Responses connection in Settings.");
    profile.model = boundedStringParameter(JSON::member(value, "modelId"), "model", 256);
    profile.provider = boundedStringParameter(JSON::member(value, "providerId"), "provider", 128);

    profile.contextWindow = boundedIntegerParameter(JSON::member(value, "contextWindow"), 0, 10'000'000);
    profile.maxOutput = boundedIntegerParameter(JSON::member(value, "maxOutputTokens"), 0, 1'000'000);
    profile.modelOutputLimit = optionalLimit(JSON::member(value, "modelOutputLimit"), 1'000'000);
    profile.outputCap = optionalLimit(JSON::member(value, "outputCap"), 1'000'000);
    const bool budgetFits = profile.maxOutput >= 1 && profile.maxOutput < profile.contextWindow
        && (!profile.modelOutputLimit || *profile.modelOutputLimit >= 1) && (!profile.outputCap || *profile.outputCap >= 1);
    if (!budgetFits)
        throw AgentError("invalid_profile",
            "The positive output budget must fit below context capacity; a model output ceiling must be positive");

    profile.endpoint = normalizedResponsesEndpoint(boundedStringParameter(JSON::member(value, "baseUrl"), "endpoint", 4'096));
    checkHeaders(JSON::member(value, "headers"));

    if (const std::string* level = JSON::member(value, "thinkingLevel").stringIfAny()) {
        if (std::find(supportedThinkingLevels.begin(), supportedThinkingLevels.end(), *level) == supportedThinkingLevels.end())
            throw AgentError("invalid_profile", "Unsupported thinking level");
    }

    profile.routing = RoutingContract::parse(JSON::member(value, "routing"));

    const JSON& replayValue = JSON::member(value, "reasoningReplay");
    std::optional<ReasoningReplay> replay;
    if (!JSON::isNull(replayValue)) {
        const std::string* text = replayValue.stringIfAny();
        if (text && *text == "send")
            replay = ReasoningReplay::send;
        else if (text && *text == "never")
            replay = ReasoningReplay::never;
        else if (text && *text == "legacy")
            replay = ReasoningReplay::legacy;
        else
            throw AgentError("invalid_profile", "Choose whether reasoning is sent back");
    }
    profile.reasoning = profile.routing.policy == "pinned" ? ReasoningReplay::pinned : replay.value_or(ReasoningReplay::send);

    profile.raw = value;
    return profile;
}

Profile Profile::reparsed(const JSON& value) const
{
    Profile profile = parse(value);
    profile.reasoningWithheld = reasoningWithheld;
    profile.fixedInstructionRole = fixedInstructionRole;
    return profile;
}

Profile Profile::withOutputCap(std::int64_t tokens) const
{
    JSON object = JSON::isObject(raw) ? raw : JSON(JSON::Object {});
    JSON::setMember(object, "outputCap", JSON(std::max<std::int64_t>(tokens, 1)));
    return reparsed(object);
}

Profile Profile::withReasoningWithheld(std::set<std::string> replies) const
{
    Profile profile = *this;
    profile.reasoningWithheld = std::move(replies);
    return profile;
}

std::optional<std::int64_t> Profile::requestOutputLimit() const
{
    const bool* takesLimit = JSON::member(JSON::member(raw, "compat"), "supportsMaxOutputTokens").boolIfAny();
    if (takesLimit && !*takesLimit)
        return std::nullopt;
    return outputCap ? outputCap : modelOutputLimit;
}

JSON Profile::credentialFreeRaw() const
{
    return JSON::membersExcluding(raw, { "headers", "apiKey", "key", "token", "authorization" });
}

} // namespace quix
