#pragma once

// The data objects of the chat-journal records that carry accounting:
// "quix-app.budget-attempt.v1" (one state of one attempt on a chat that
// accounts it), "quix-app.cost.v1" (the first cost of an attempt, or a cost
// of the chat as a whole) and "quix-app.cost-update.v1" (a later, better
// cost). The journal line around the data and the append are the journal's
// and the session's; the accounting that replays them is AttemptAccounting.

#include "Accounting/RequestObservation.h"
#include "Shared/RequestScope.h"
#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quix {

namespace AccountingRecords {

// The states of an attempt record.
inline constexpr std::string_view admitted = "admitted";
inline constexpr std::string_view dispatched = "dispatched";
inline constexpr std::string_view notDispatched = "not_dispatched";

// A budget owner's attempt record: the attempt, the scope's source and
// purpose, the owner's own id, the state, the whole scope in its coding, the
// revision, and "delegationId" only under a delegation.
[[nodiscard]] JSON attemptRecordData(const RequestScope& scope, const std::string& attemptID,
    const std::string& ownerSessionID, std::string_view state, std::int64_t accountingRevision);

// The cost data of one settled attempt from its last observation: its
// identity and purpose, the outcome and the gateway's cost from the
// observation's monitoring data, its usage figures, the revision and, under
// a delegation, its id. A gateway cost counts only when its status is
// "reported" and its dollars lie within 0 and 10^12; anything else is one
// unreported request of 0 dollars with the gateway's status word.
[[nodiscard]] JSON costRecordData(const RequestObservation& observation, const std::string& budgetOwnerSessionID,
    const std::optional<std::string>& delegationID, std::int64_t accountingRevision);

// The gateway's cost in dollars when the monitoring data of an attempt
// reports one within 0 and 10^12; none otherwise.
[[nodiscard]] std::optional<double> reportedGatewayUSD(const JSON& gateway);

} // namespace AccountingRecords

} // namespace quix
