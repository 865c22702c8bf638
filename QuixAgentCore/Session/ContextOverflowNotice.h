#pragma once

// The text of the status row that tells the user a request is larger than
// what the model's window leaves for input and is sent whole all the same.

#include <cstdint>
#include <string>

namespace quix {

// The decimal digits of the value with a comma between each group of three
// from the right, and a leading "-" for a negative value. Never fails.
[[nodiscard]] std::string formatGroupedInteger(std::int64_t value);

// The row's text, without its "Context · " prefix. Never fails.
[[nodiscard]] std::string contextOverflowText(std::int64_t requestTokens, std::int64_t inputBudget,
    std::int64_t contextWindow);

} // namespace quix
