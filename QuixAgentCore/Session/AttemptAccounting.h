#pragma once

// A chat's attempt accounting, as far as the session core handles it.
//
// The accounting of provider request attempts belongs to the cost accounting
// subsystem, which rebuilds it from the journal's budget and cost records and
// owns its rules. The session core keeps it in its JSON coding ({"attempts",
// "revision", "usageTotals", "usageReported", "usageUnknownRequests",
// "unkeyedUSD"}) and applies only the one kind of record it writes itself: a
// cost of the chat as a whole ("quix-app.cost.v1" without an attempt id), such
// as the spend seed taken over from the application's request log.

#include "Journal/SessionSpend.h"
#include "Values/JSON.h"

#include <cstdint>
#include <string_view>

namespace quix {

struct AttemptAccounting {
    // The coding; null for the empty accounting.
    JSON coding;

    static constexpr std::string_view costType = "quix-app.cost.v1";

    // The largest accounting revision of the records that changed it.
    [[nodiscard]] std::int64_t revision() const;
    // Some entry holds an admission record, or a contribution record whose
    // "sideParents" member is present and not null.
    [[nodiscard]] bool hasFamilyBudgetEntries() const;

    // Whether `data` of a record of `customType` is a cost of the chat as a
    // whole: a "quix-app.cost.v1" without a usable "attemptId" and without
    // "reset".
    [[nodiscard]] static bool isUnkeyedCost(std::string_view customType, const JSON& data);
    // Applies such a cost: the spend grows by it, and so do "unkeyedUSD" (when
    // present) and "usageUnknownRequests"; the revision does not change.
    // Never fails.
    void applyUnkeyedCost(const JSON& data, SessionSpend& spend);
};

} // namespace quix
