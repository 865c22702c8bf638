#pragma once

// The profile a submitted turn runs with: the chat's profile with the turn's
// own model settings applied. Admission, delivery and retry all derive it
// the same way.

#include "ProviderValues/Profile.h"
#include "Session/Submission.h"

namespace quix {

// The model settings a submission carries, as an override of the profile.
[[nodiscard]] ProfileOverride turnOverride(const Submission& submission);
// Takes the model settings a command's params give (model, thinkingLevel,
// contextWindow, maxOutputTokens, modelOutputLimit, input) into the
// submission. Throws the input override's AgentError, before any change.
void readTurnSettings(Submission& submission, const JSON& params);

// The profile lists "image" among its input kinds.
[[nodiscard]] bool declaresImageInput(const Profile& profile);

} // namespace quix
