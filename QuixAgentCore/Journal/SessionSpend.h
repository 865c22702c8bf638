#pragma once

// What a chat has spent on provider requests: dollars and the number of
// requests whose cost was reported or not. The journal replay and the
// checkpoint helper object carry it; the cost accounting owns its rules of
// growth and uses this record as it is.

#include "Values/JSON.h"

#include <cstdint>
#include <optional>

namespace quix {

struct SessionSpend {
    // Bounds of what one addition takes.
    static constexpr double maximumUSD = 1e12;
    static constexpr std::int64_t maximumCount = 1'000'000'000;

    double usd { 0 };
    std::int64_t reported { 0 };
    std::int64_t unreported { 0 };

    // Adds a spend object: "usd" when it is a finite number from 0 to 10^12,
    // "reported" and "unreported" as whole numbers clamped to 0 ... 10^9;
    // other members and values add nothing. Never fails.
    void add(const JSON& spend);

    // The "costSeed" parameter of "session.open": null gives none; otherwise
    // an object whose "usd" is a finite number from 0 to 10^12 and whose
    // integral "reported" and "unreported" are not negative (other values
    // count as 0), added to a zero spend. Throws AgentError "invalid_params"
    // "costSeed must carry a non-negative usd amount and request counts".
    [[nodiscard]] static std::optional<SessionSpend> parseSeed(const JSON& value);

    // {"reported", "unreported", "usd"}.
    [[nodiscard]] JSON jsonValue() const;

    friend bool operator==(const SessionSpend&, const SessionSpend&) = default;
};

} // namespace quix
