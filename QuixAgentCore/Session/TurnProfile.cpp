#include "Session/TurnProfile.h"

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
