#pragma once

// The profile a submitted turn runs with: the chat's profile with the turn's
// own model settings applied. Admission, delivery and retry all derive it
// the same way.

#include "ProviderValues/Profile.h"
#include "Session/Submission.h"

namespace quix {

// The model settings a submission carries, as an override of the profile.
[[nodiscard]] ProfileOverride turnOverride(const Submission& submission);

// The profile lists "image" among its input kinds.
[[nodiscard]] bool declaresImageInput(const Profile& profile);

} // namespace quix
