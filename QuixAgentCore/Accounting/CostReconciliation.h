#pragma once

// The application's captured costs of a chat's requests, checked before they
// become cost records.
//
// When the gateway's cost of a request never reached the host, the
// application still holds the captured exchange: it lists the chat's
// dispatched attempts that lack a reported cost ("budget.attempts") and sends
// back, per attempt, the scope, identity, outcome, usage and gateway cost it
// captured ("budget.reconcile"). Each item is held against the admission the
// chat recorded for the attempt; one that disagrees is damage, because it
// means the application and the host no longer describe the same request.

#include "Accounting/RequestObservation.h"
#include "Shared/RequestScope.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <cstddef>
#include <optional>
#include <string>

namespace quix {

struct Profile;

namespace CostReconciliation {

// Items one "budget.reconcile" takes, and ids one "budget.attempts" page
// holds.
inline constexpr std::size_t evidenceLimit = 128;
inline constexpr std::size_t pageLimit = 128;

// "accounting_damaged" "Attempt accounting is inconsistent; no further family
// requests may be sent".
[[nodiscard]] AgentError damage();

// Whether `admission` (the data of an attempt's admission record) leaves the
// attempt unsettled for `sessionID`: dispatched, owned by the chat or shared
// with it as a side parent, and `contribution` (null for none) is not a
// reported cost.
[[nodiscard]] bool isUnsettled(const JSON& admission, const JSON& contribution, const std::string& sessionID);

// The scope of an evidence item after its checks against the attempt's
// `admission` (null when the chat holds none) on chat `sessionID`: a
// dispatched admission; a valid scope equal to the admission's, paid by the
// chat or shared with it; the item's session, turn and purpose those of the
// scope; a known outcome. Throws damage() otherwise.
[[nodiscard]] RequestScope checkedScope(const JSON& item, const JSON& admission, const std::string& sessionID);

// The gateway's reported dollars of an item; none for any other status or an
// amount outside 0 ... 10^12 (the item is then skipped).
[[nodiscard]] std::optional<double> reportedUSD(const JSON& item);

// The observation a cost record is built from: the scope's identity, the
// chat's profile, the item as monitoring data, and the item's valid usage
// figures ("inputIncludingCache" counting as "input") reported.
[[nodiscard]] RequestObservation observation(const JSON& item, const RequestScope& scope, const Profile& profile);

} // namespace CostReconciliation

} // namespace quix
