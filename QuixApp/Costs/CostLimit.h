#pragma once

// A chat's spending limit as the application keeps it.

#include "Values/JSON.h"

#include <optional>
#include <string>

namespace quix::app {

// An amount of US dollars, or none.
struct CostLimit {
    // Absent: no limit ("none").
    std::optional<double> usd;

    [[nodiscard]] static CostLimit unlimited() { return CostLimit {}; }
    [[nodiscard]] static CostLimit dollars(double amount) { return CostLimit { amount }; }
    [[nodiscard]] bool isUnlimited() const { return !usd; }

    // The number of dollars, or the text "none".
    [[nodiscard]] std::string jsonText() const;
    // "none", or a number; any other string, and any other value, fails
    // with AgentError "undecodable_record" "A cost limit is a number of
    // dollars or \"none\"".
    [[nodiscard]] static CostLimit fromJSON(const JSON& value);

    friend bool operator==(const CostLimit&, const CostLimit&) = default;
};

} // namespace quix::app
