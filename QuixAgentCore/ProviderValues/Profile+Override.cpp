#include "ProviderValues/Profile.h"

#include "Values/AgentError.h"

#include <algorithm>
#include <string_view>

namespace quix {

namespace {

bool hasControlByte(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char byte) {
        const auto value = static_cast<unsigned char>(byte);
        return value < 32 || value == 127;
    });
}

} // namespace

Profile Profile::applyingOverride(const ProfileOverride& override) const
{
    if (override.isEmpty())
        return *this;

    const std::int64_t window = override.contextWindow.value_or(contextWindow);
    const std::int64_t budget = override.maxOutputTokens.value_or(maxOutput);
    std::optional<std::int64_t> ceiling = override.modelOutputLimit;
    if (!ceiling && !(override.model && *override.model != model))
        ceiling = modelOutputLimit;
    const bool windowFits = window >= 1 && window <= 10'000'000;
    const bool budgetFits = budget >= 1 && budget <= 1'000'000 && budget < window;
    const bool ceilingFits = !ceiling || (*ceiling >= 1 && *ceiling <= 1'000'000);
    if (!windowFits || !budgetFits || !ceilingFits)
        throw AgentError::invalidParams(
            "The turn output budget must be positive and below the context capacity; a model output ceiling must be positive");

    JSON object = JSON::isObject(raw) ? raw : JSON(JSON::Object {});
    if (override.contextWindow)
        JSON::setMember(object, "contextWindow", JSON(*override.contextWindow));
    if (override.maxOutputTokens)
        JSON::setMember(object, "maxOutputTokens", JSON(*override.maxOutputTokens));
    if (ceiling)
        JSON::setMember(object, "modelOutputLimit", JSON(*ceiling));
    else
        object.objectIfAny()->erase("modelOutputLimit");

    if (override.model) {
        const std::string& newModel = *override.model;
        if (newModel.empty() || newModel.size() > 200 || hasControlByte(newModel))
            throw AgentError::invalidParams("Invalid model override");
        JSON::setMember(object, "modelId", JSON(newModel));
        if (newModel != model) {
            object.objectIfAny()->erase("thinkingLevelMap");
            const JSON& routingValue = JSON::member(object, "routing");
            if (!JSON::isNull(routingValue)) {
                JSON portable = JSON::isObject(routingValue) ? routingValue : JSON(JSON::Object {});
                JSON::setMember(portable, "replayPolicy", JSON("portable"));
                portable.objectIfAny()->erase("expectedModel");
                portable.objectIfAny()->erase("replayContract");
                JSON::setMember(object, "routing", std::move(portable));
            }
            if (reasoning == ReasoningReplay::pinned || reasoning == ReasoningReplay::legacy)
                JSON::setMember(object, "reasoningReplay", JSON("legacy"));
        }
    }

    if (override.thinkingLevel) {
        const std::string& level = *override.thinkingLevel;
        if (std::find(supportedThinkingLevels.begin(), supportedThinkingLevels.end(), level) == supportedThinkingLevels.end())
            throw AgentError::invalidParams("Unsupported thinking level override");
        JSON::setMember(object, "thinkingLevel", JSON(level));
        JSON::setMember(object, "reasoning", JSON(level != "default"));
    }

    if (override.input) {
        const std::vector<std::string>& kinds = *override.input;
        bool valid = !kinds.empty();
        for (std::size_t index = 0; valid && index < kinds.size(); ++index) {
            valid = (kinds[index] == "text" || kinds[index] == "image")
                && std::find(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(index), kinds[index])
                    == kinds.begin() + static_cast<std::ptrdiff_t>(index);
        }
        if (!valid)
            throw AgentError::invalidParams("Invalid turn input override");
        JSON::Array values;
        for (const std::string& kind : kinds)
            values.emplace_back(kind);
        JSON::setMember(object, "input", JSON(std::move(values)));
    }

    return reparsed(object);
}

} // namespace quix
