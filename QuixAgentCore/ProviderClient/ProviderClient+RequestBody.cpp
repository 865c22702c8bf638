// The request body of every model request, and the small rules around it:
// tool definitions, header-safe identifiers, the two fixed header-name sets,
// the JSON content-type test and the display-safe shaping of provider errors.
//
// The body is a JSON object serialized with sorted keys, so the order in
// which keys are written only decides which value wins when a key is written
// twice. The profile's sampling parameters are written last and may add any
// key (a temperature, say) and replace most; but never the model, the input,
// streaming or storage of a normal request, which the host alone decides.
// A compaction request is held to more: it must remain the normal request
// with text output, intact history and no tools to call, so a sampling
// parameter that changes any of that refuses it.

#include "ProviderClient/ProviderClient.h"

#include "Conversation/ProviderInput.h"
#include "Conversation/ProviderInputCache.h"
#include "Provider/ThinkingLevel.h"
#include "Text/Text.h"
#include "Transport/HTTPSessionPool.h"

#include <algorithm>
#include <array>

namespace quix {

namespace {

constexpr std::int64_t minimumOutputTokens = 16;
constexpr std::size_t identifierLimit = 128;

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// The keys of the body that the profile's sampling parameters never replace
// on a normal request.
constexpr std::array<std::string_view, 4> hostOwnedKeys { "model", "input", "stream", "store" };

// The keys whose value a compaction request keeps from the normal request.
constexpr std::array<std::string_view, 6> compactionKeptKeys { "input", "model", "tools", "instructions", "store",
    "stream" };

const char* const compactionRulesMessage = "Compaction requires text output, intact history and tool_choice none. "
                                           "Remove conflicting execution, truncation or format options.";

bool isTrue(const JSON& value)
{
    return JSON::boolValue(value) == true;
}

// A member that is present and not null.
const JSON* presentMember(const JSON& object, std::string_view key)
{
    const JSON& member = JSON::member(object, key);
    return JSON::isNull(member) ? nullptr : &member;
}

bool isText(const JSON* value, std::string_view text)
{
    const std::string* member = value ? value->stringIfAny() : nullptr;
    return member && *member == text;
}

void writeReasoning(JSON& body, const JSON& raw)
{
    static const JSON encryptedContent = JSON::makeArray({ JSON("reasoning.encrypted_content") });
    const std::string* configured = JSON::member(raw, "thinkingLevel").stringIfAny();
    const std::string level = configured ? *configured : "default";
    if (level == "default") {
        JSON::setMember(body, "include", encryptedContent);
        return;
    }
    static const JSON noMap;
    const JSON& configuredMap = JSON::member(raw, "thinkingLevelMap");
    const JSON& levelMap = JSON::isObject(configuredMap) ? configuredMap : noMap;
    const std::string effective = level == "off" ? "off" : QuixProviderRules::resolveThinkingLevel(level, levelMap);
    if (effective == "off") {
        const JSON::Object* map = levelMap.objectIfAny();
        const JSON* off = map ? map->find("off") : nullptr;
        // The model offers no way to switch reasoning off: say nothing.
        if (off && JSON::isNull(*off))
            return;
        const std::string* effort = off ? off->stringIfAny() : nullptr;
        JSON::setMember(body, "reasoning", JSON::makeObject({ { "effort", JSON(effort ? *effort : "none") } }));
        return;
    }
    const std::string* mapped = JSON::member(levelMap, effective).stringIfAny();
    JSON::setMember(body, "reasoning",
        JSON::makeObject({ { "effort", JSON(mapped ? *mapped : effective) }, { "summary", JSON("auto") } }));
    JSON::setMember(body, "include", encryptedContent);
}

void checkCompaction(const JSON& merged, const JSON& unmerged, const JSON& sessionIdentifier)
{
    for (std::string_view key : compactionKeptKeys) {
        if (!JSON::equals(JSON::member(merged, key), JSON::member(unmerged, key))) {
            throw AgentError("compaction_incompatible",
                "Compaction cannot override the normal request's " + std::string(key) + " through sampling parameters.");
        }
    }
    const JSON* toolChoice = presentMember(merged, "tool_choice");
    const JSON* truncation = presentMember(merged, "truncation");
    const JSON* background = presentMember(merged, "background");
    const JSON* responseFormat = presentMember(merged, "response_format");
    const JSON* textFormatType = presentMember(JSON::member(JSON::member(merged, "text"), "format"), "type");
    bool compatible = (!toolChoice || isText(toolChoice, "none")) && (!truncation || isText(truncation, "disabled"))
        && (!background || JSON::boolValue(*background) == false)
        && JSON::equals(JSON::member(JSON::member(merged, "metadata"), "session_id"), sessionIdentifier)
        && (!responseFormat || isText(&JSON::member(*responseFormat, "type"), "text"))
        && (!textFormatType || isText(textFormatType, "text"));
    for (const char* key : { "context_management", "previous_response_id", "max_tokens", "max_completion_tokens", "conversation" })
        compatible = compatible && !presentMember(merged, key);
    if (!compatible)
        throw AgentError("compaction_incompatible", compactionRulesMessage);
}

} // namespace

namespace {

// The body's members written before the input: model, stream, store,
// metadata, fallbacks, prompt cache key and output limit.
JSON leadingMembers(const Profile& profile, const JSON& sessionIdentifier, std::string_view sessionID,
    const std::optional<std::string>& cacheKey, bool promptCache, const std::optional<std::int64_t>& outputLimit)
{
    JSON body = JSON::makeObject({
        { "model", JSON(profile.model) },
        { "stream", JSON(true) },
        { "store", JSON(false) },
        { "metadata", JSON::makeObject({ { "session_id", sessionIdentifier } }) },
    });
    if (!isTrue(JSON::member(JSON::member(profile.raw, "compat"), "allowFallbacks")))
        JSON::setMember(body, "disable_fallbacks", JSON(true));
    if (promptCache)
        JSON::setMember(body, "prompt_cache_key", JSON(promptCacheKeyPrefix(cacheKey ? *cacheKey : sessionID)));
    if (outputLimit)
        JSON::setMember(body, "max_output_tokens", JSON(std::max(*outputLimit, minimumOutputTokens)));
    return body;
}

// The tools and reasoning members, written after the input.
void writeToolsAndReasoning(JSON& body, const Profile& profile, const std::vector<ToolDefinition>& tools)
{
    if (!tools.empty()) {
        JSON::Array encoded;
        encoded.reserve(tools.size());
        for (const ToolDefinition& tool : tools)
            encoded.push_back(ProviderClient::encodeTool(tool, profile));
        JSON::setMember(body, "tools", JSON(std::move(encoded)));
    }
    if (isTrue(JSON::member(profile.raw, "reasoning")))
        writeReasoning(body, profile.raw);
}

void mergeSamplingParameters(JSON& body, const JSON& raw, bool compaction)
{
    for (const auto& member : JSON::objectMembers(JSON::member(raw, "samplingParams"))) {
        const bool hostOwned = std::find(hostOwnedKeys.begin(), hostOwnedKeys.end(), member.key) != hostOwnedKeys.end();
        if (hostOwned && !compaction)
            continue;
        JSON::setMember(body, member.key, member.value);
    }
}

// The canonical bytes of `body` with "input" holding the given canonical
// bytes. Members are kept in the order of their keys' bytes, which is the
// encoding's order, so the input goes before the first key above "input".
std::string encodedWithInput(const JSON& body, const EncodedProviderInput& input)
{
    constexpr std::string_view inputKey = "input";
    std::string bytes;
    bytes.reserve(input.size() + JSON::encodedSize(body) + 16);
    bytes += '{';
    bool placed = false;
    bool first = true;
    auto writeKey = [&](std::string_view key) {
        if (!first)
            bytes += ',';
        first = false;
        JSON::encodeInto(JSON(key), bytes);
        bytes += ':';
    };
    for (const JSONMember& member : JSON::objectMembers(body)) {
        if (!placed && std::string_view(member.key) > inputKey) {
            writeKey(inputKey);
            input.appendTo(bytes);
            placed = true;
        }
        writeKey(member.key);
        JSON::encodeInto(member.value, bytes);
    }
    if (!placed) {
        writeKey(inputKey);
        input.appendTo(bytes);
    }
    bytes += '}';
    return bytes;
}

} // namespace

JSON ProviderClient::requestBody(const Profile& profile, const std::vector<ChatMessage>& messages,
    std::string_view instructions, const std::vector<ToolDefinition>& tools, std::string_view sessionID,
    const std::optional<std::string>& cacheKey, bool promptCache, bool compaction)
{
    const JSON& raw = profile.raw;
    const JSON sessionIdentifier(sanitizedIdentifier(sessionID));
    const std::optional<std::int64_t> outputLimit = profile.requestOutputLimit();
    JSON body = leadingMembers(profile, sessionIdentifier, sessionID, cacheKey, promptCache, outputLimit);

    ProviderInput input = providerInput(replayableMessages(messages), instructions, profile);
    JSON::setMember(body, "input", JSON(std::move(input.items)));
    writeToolsAndReasoning(body, profile, tools);

    // A compaction request must show what the merge changed, so it merges
    // onto a copy; a normal request merges in place.
    JSON unmerged = compaction ? body : JSON();
    mergeSamplingParameters(body, raw, compaction);
    if (!compaction)
        return body;

    checkCompaction(body, unmerged, sessionIdentifier);
    JSON::setMember(body, "tool_choice", JSON("none"));
    JSON::setMember(body, "truncation", JSON("disabled"));
    if (JSON::Object* members = body.objectIfAny())
        members->erase("max_output_tokens");
    if (outputLimit) {
        JSON::setMember(body, "max_output_tokens", JSON(*outputLimit));
        if (*outputLimit < minimumOutputTokens || *outputLimit != profile.maxOutput) {
            throw AgentError("compact_budget",
                "The summary's output cap must match its local reserve and the route's supported minimum.");
        }
    }
    return body;
}

ProviderClient::EncodedBody ProviderClient::encodedRequestBody(const Profile& profile, const PreparedRequest& request,
    std::string_view sessionID, const std::optional<std::string>& cacheKey, bool promptCache, bool compaction)
{
    // A compaction request is checked against the whole body; it is rare
    // and short, and takes the plain road.
    if (compaction) {
        const std::vector<ChatMessage> carried = request.messages.empty() ? requestMessages(request) : std::vector<ChatMessage> {};
        const std::vector<ChatMessage>& messages = request.messages.empty() ? carried : request.messages;
        JSON body = requestBody(profile, messages, request.instructions, request.definitions, sessionID, cacheKey,
            promptCache, true);
        std::string bytes = JSON::encodedData(body);
        return EncodedBody { std::move(bytes), std::move(body) };
    }

    // The input prepared ahead serves only the profile it was made under;
    // otherwise the messages are converted here.
    std::string key = conversionKey(profile);
    std::shared_ptr<const EncodedProviderInput> input = request.input;
    if (!input || input->conversionKey() != key) {
        const std::vector<ChatMessage> carried = request.messages.empty() ? requestMessages(request) : std::vector<ChatMessage> {};
        const std::vector<ChatMessage>& messages = request.messages.empty() ? carried : request.messages;
        const ProviderInput converted = providerInput(replayableMessages(messages), request.instructions, profile);
        input = std::make_shared<EncodedProviderInput>(converted.items, std::move(key));
    }

    const JSON sessionIdentifier(sanitizedIdentifier(sessionID));
    JSON body = leadingMembers(profile, sessionIdentifier, sessionID, cacheKey, promptCache, profile.requestOutputLimit());
    writeToolsAndReasoning(body, profile, request.definitions);
    mergeSamplingParameters(body, profile.raw, false);
    std::string bytes = encodedWithInput(body, *input);

    // What is kept of the input for the usage binding, which reads only its
    // leading instructions.
    JSON::Array leading;
    if (!request.instructions.empty())
        leading.push_back(instructionsItem(request.instructions, profile));
    JSON::setMember(body, "input", JSON(std::move(leading)));
    return EncodedBody { std::move(bytes), std::move(body) };
}

JSON ProviderClient::encodeTool(const ToolDefinition& tool, const Profile& profile)
{
    JSON encoded = JSON::makeObject({
        { "type", JSON("function") },
        { "name", JSON(tool.name) },
        { "description", JSON(tool.description) },
        { "parameters", tool.schema },
    });
    if (isTrue(JSON::member(JSON::member(profile.raw, "compat"), "supportsStrictMode")))
        JSON::setMember(encoded, "strict", JSON(false));
    return encoded;
}

std::string ProviderClient::sanitizedIdentifier(std::string_view text)
{
    // Every byte of a scalar beyond ASCII is 0x80 or above, so a byte walk
    // drops exactly the scalars a scalar walk would.
    std::string kept;
    for (const char c : text) {
        if (kept.size() == identifierLimit)
            break;
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'
            || c == '_' || c == ':' || c == '-';
        if (allowed)
            kept += c;
    }
    return kept.empty() ? "unknown" : kept;
}

bool ProviderClient::isJSONContentType(const std::optional<std::string>& value)
{
    if (!value)
        return false;
    const std::string_view mediaType = std::string_view(*value).substr(0, value->find(';'));
    return Text::lowercased(Text::trimmedWhitespace(mediaType)) == "application/json";
}

AgentError ProviderClient::displayErrorDetails(AgentError error, const CaptureCredentials& credentials)
{
    static const std::string refused = "Provider error details exceeded the display safety limit.";
    const std::optional<std::string> masked = credentials.maskedForDisplay(error.message);
    const std::string text = masked ? Text::repairedUTF8(*masked) : refused;
    if (error.providerMessage) {
        const std::optional<std::string> maskedProvider = credentials.maskedForDisplay(*error.providerMessage);
        error.providerMessage = maskedProvider ? Text::repairedUTF8(*maskedProvider) : refused;
    }

    // A cut inside a character leaves no replacement character behind.
    std::string shown = Text::repairedUTF8(std::string_view(text).substr(0, static_cast<std::size_t>(displayDetailLimit)));
    while (shown.starts_with(replacementCharacter))
        shown.erase(0, replacementCharacter.size());
    while (shown.ends_with(replacementCharacter))
        shown.erase(shown.size() - replacementCharacter.size());
    if (static_cast<std::int64_t>(text.size()) > displayDetailLimit)
        shown += "\n[Error details truncated; inspect the retained request for more.]";
    error.message = std::move(shown);
    return error;
}

const std::set<std::string>& ProviderClient::transportOwnedHeaders()
{
    static const std::set<std::string> names { "host", "content-length", "transfer-encoding", "connection",
        "authorization", "x-api-key", "x-session-id", "x-turn-id" };
    return names;
}

const std::set<std::string>& ProviderClient::perRequestHeaders()
{
    // The session pool keeps the same set for its connection keys.
    return HTTPSessionPool::requestIdentityHeaders();
}

} // namespace quix
