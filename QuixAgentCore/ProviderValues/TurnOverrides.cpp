#include "ProviderValues/TurnOverrides.h"

#include "Values/AgentError.h"

#include <algorithm>

namespace quix {

namespace {

bool hasControlByte(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char character) {
        const auto byte = static_cast<unsigned char>(character);
        return byte < 0x20 || byte == 0x7F;
    });
}

std::optional<std::string> modelOverride(const JSON& value)
{
    if (JSON::isNull(value))
        return std::nullopt;
    const std::string* model = value.stringIfAny();
    if (!model || model->empty() || model->size() > TurnOverrideLimits::modelBytes || hasControlByte(*model))
        throw AgentError::invalidParams("Invalid model override");
    return *model;
}

std::optional<std::string> thinkingLevelOverride(const JSON& value)
{
    if (JSON::isNull(value))
        return std::nullopt;
    // Exact bytes: a level differing only in case is not a level.
    const std::string* level = value.stringIfAny();
    const auto& levels = Profile::supportedThinkingLevels;
    if (!level || std::find(levels.begin(), levels.end(), *level) == levels.end())
        throw AgentError::invalidParams("Invalid thinking level override");
    return *level;
}

} // namespace

std::optional<std::int64_t> turnOverrideInteger(const JSON& params, std::string_view key, std::int64_t maximum)
{
    const JSON& value = JSON::member(params, key);
    if (JSON::isNull(value))
        return std::nullopt;
    const std::optional<std::int64_t> integer = JSON::integerValue(value);
    if (!integer || *integer < 1 || *integer > maximum)
        throw AgentError::invalidParams("Invalid turn " + std::string(key) + " override");
    return integer;
}

std::optional<std::vector<std::string>> turnInputOverride(const JSON& value)
{
    if (JSON::isNull(value))
        return std::nullopt;
    const AgentError refusal = AgentError::invalidParams("Invalid turn input override");
    const JSON::Array* elements = value.arrayIfAny();
    if (!elements || elements->empty())
        throw refusal;
    std::vector<std::string> kinds;
    for (const JSON& element : *elements) {
        const std::string* kind = element.stringIfAny();
        if (!kind || (*kind != "text" && *kind != "image") || std::find(kinds.begin(), kinds.end(), *kind) != kinds.end())
            throw refusal;
        kinds.push_back(*kind);
    }
    return kinds;
}

ProfileOverride turnOverrides(const JSON& params)
{
    if (!JSON::isObject(params))
        return {};
    ProfileOverride overrides;
    overrides.model = modelOverride(JSON::member(params, "model"));
    overrides.thinkingLevel = thinkingLevelOverride(JSON::member(params, "thinkingLevel"));
    overrides.contextWindow = turnOverrideInteger(params, "contextWindow", TurnOverrideLimits::contextWindow);
    overrides.maxOutputTokens = turnOverrideInteger(params, "maxOutputTokens", TurnOverrideLimits::outputTokens);
    overrides.modelOutputLimit = turnOverrideInteger(params, "modelOutputLimit", TurnOverrideLimits::outputTokens);
    overrides.input = turnInputOverride(JSON::member(params, "input"));
    return overrides;
}

} // namespace quix
