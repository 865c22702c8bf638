#include "Session/TurnProfile.h"

#include "ProviderValues/TurnOverrides.h"

#include <algorithm>

namespace quix {

ProfileOverride turnOverride(const Submission& submission)
{
    return ProfileOverride {
        submission.model,
        submission.thinkingLevel,
        submission.contextWindow,
        submission.maxOutputTokens,
        submission.modelOutputLimit,
        submission.input,
    };
}

void readTurnSettings(Submission& submission, const JSON& params)
{
    std::optional<std::vector<std::string>> input = turnInputOverride(JSON::member(params, "input"));
    submission.model = JSON::stringValue(JSON::member(params, "model"));
    submission.thinkingLevel = JSON::stringValue(JSON::member(params, "thinkingLevel"));
    submission.contextWindow = JSON::integerValue(JSON::member(params, "contextWindow"));
    submission.maxOutputTokens = JSON::integerValue(JSON::member(params, "maxOutputTokens"));
    submission.modelOutputLimit = JSON::integerValue(JSON::member(params, "modelOutputLimit"));
    submission.input = std::move(input);
}

bool declaresImageInput(const Profile& profile)
{
    const JSON::Array* kinds = JSON::member(profile.raw, "input").arrayIfAny();
    if (!kinds)
        return false;
    return std::any_of(kinds->begin(), kinds->end(), [](const JSON& kind) {
        const std::string* text = kind.stringIfAny();
        return text && *text == "image";
    });
}

} // namespace quix
