#pragma once

// The model settings a command may change for one turn: the readers of the
// six override parameters ("model", "thinkingLevel", "contextWindow",
// "maxOutputTokens", "modelOutputLimit", "input") that a submission, a retry,
// a context preview and a manual compaction take from their params.
//
// The readers check bounds only; whether the chat's profile can take the
// overrides is decided when they are applied (Profile::applyingOverride).
// Every key is optional, and a JSON null counts as absent.

#include "ProviderValues/Profile.h"
#include "Values/JSON.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix {

struct TurnOverrideLimits {
    static constexpr std::size_t modelBytes = 200;
    static constexpr std::int64_t contextWindow = 10'000'000;
    static constexpr std::int64_t outputTokens = 1'000'000;
};

// Reads the six keys in that order; the first bad one fails the read. A
// `params` value that is not an object gives no overrides. Throws AgentError
// "invalid_params" with "Invalid model override", "Invalid thinking level
// override", "Invalid turn <key> override" (for the three integers) or
// "Invalid turn input override".
[[nodiscard]] ProfileOverride turnOverrides(const JSON& params);

// The integer member `key` of `params`: none when it is absent or null;
// otherwise a number with an integral value from 1 to `maximum` (5.0 counts
// as 5). Throws AgentError "invalid_params" "Invalid turn <key> override" for
// anything else.
[[nodiscard]] std::optional<std::int64_t> turnOverrideInteger(const JSON& params, std::string_view key, std::int64_t maximum);

// The "input" value of a turn: none for null (absent); otherwise a non-empty
// array of distinct strings, each "text" or "image", kept in the order given.
// Throws AgentError "invalid_params" "Invalid turn input override" for
// anything else.
[[nodiscard]] std::optional<std::vector<std::string>> turnInputOverride(const JSON& value);

} // namespace quix
