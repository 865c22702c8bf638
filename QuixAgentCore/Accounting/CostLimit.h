#pragma once

// The "costLimit" parameter of "session.open" and "session.configure": leave
// the chat's limit alone, remove it, or set it to an amount of US dollars.

#include "Values/JSON.h"

#include <optional>

namespace quix {

struct CostLimitChange {
    // The amount to set; none removes the limit.
    std::optional<double> limitUSD;
};

// The largest limit a chat may carry, in US dollars.
inline constexpr double maximumCostLimitUSD = 1'000'000;

// Absent or null: none (no change). An object without "usd", or with "usd"
// null: remove the limit. "usd" a finite number above 0 and at most
// 1,000,000: that limit. Throws AgentError "invalid_params" "A cost limit must
// be a positive amount of US dollars" for any other "usd", and
// "invalid_params" "costLimit must be an object with a usd amount or null"
// for any other value.
[[nodiscard]] std::optional<CostLimitChange> parseCostLimit(const JSON& value);

} // namespace quix
