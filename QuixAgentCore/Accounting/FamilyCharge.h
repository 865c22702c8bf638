#pragma once

// The one place that turns an incoming cost record of an attempt into the
// record a chat that accounts the attempt must write.
//
// The cost of an attempt reaches every chat that accounts it (the budget
// owner, its side-budget chain, a delegated child) possibly more than once
// and from several sources: the settlement, a captured cost the application
// sends back, a child's own journal, a recovery. Each chat's journal must
// hold one consistent contribution per attempt, so a charge is checked
// against everything the chat already holds about the attempt (its
// admission, its earlier contribution, the request scope and, for a
// delegated child, the child's origin):
//
//   what contradicts is refused with the one accounting error, since a chat
//     whose records disagree can no longer be trusted to spend;
//   what adds nothing yields no record, so replays and mirrors are harmless;
//   a reported cost replaces an estimate, but an estimate never replaces a
//     reported cost, and a token figure once known never changes (a later
//     report may only fill figures that were missing).
//
// The first contribution of an attempt is written as "quix-app.cost.v1", a
// later change as "quix-app.cost-update.v1"; either advances the accounting
// revision past the chat's and the entry's.
//
// Pure functions of their arguments. What a charge borrows from the rules
// of other records (the normalization of cost members, the request scope's
// decoding and validity, the agreement of delegation origins) is passed in
// as `Rules`, so that each rule has one implementation where its record is
// defined.

#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quix {

namespace FamilyCharge {

inline constexpr const char* costKind = "quix-app.cost.v1";
inline constexpr const char* costUpdateKind = "quix-app.cost-update.v1";

// A record to append: its custom type and its data object.
struct Update {
    std::string kind;
    JSON data;
};

// The origins of a delegated child's charge: the one the budget owner
// accepted the delegation under, and the one the child's own journal holds.
struct Child {
    JSON accepted;
    std::optional<JSON> observed;
};

// What a chat holds about one attempt.
struct Entry {
    std::optional<JSON> admission;
    std::optional<JSON> contribution;
    std::int64_t revision { 0 };

    // From an entry of the attempt accounting's coding ({"admission",
    // "contribution", "revision"}; null members are absent).
    [[nodiscard]] static Entry fromCoding(const JSON& coding);
};

// The identity facts of a decoded, valid request scope.
struct ScopeFacts {
    std::string sourceSessionID;
    std::string budgetOwnerSessionID;
    std::string purpose;
    // The delegation link, when the scope has one.
    std::optional<JSON> delegation;
};

struct Rules {
    // The record's cost members normalized by the attempt accounting.
    std::function<JSON(const JSON& data)> normalizedCost;
    // The facts of a scope that decodes and passes the scope's validity
    // check; none otherwise.
    std::function<std::optional<ScopeFacts>(const JSON& scope)> validScope;
    // Whether the origin a child's journal holds agrees with the accepted one.
    std::function<bool(const JSON& observed, const JSON& accepted)> originsAgree;
    // The validity test of a parent/child link.
    std::function<bool(const JSON& link)> isValidLink;
};

// A legacy record with "sourceSessionId" or "budgetOwnerSessionId" missing
// gets `sessionID` in both (a present one must already equal it); records
// that have both, or no `sessionID`, stay as they are. Throws `damage` for a
// legacy record with a "delegationId" or a present id that differs.
[[nodiscard]] JSON fillLegacyIdentity(JSON record, const std::optional<std::string>& sessionID,
    const AgentError& damage);

// Whether the entry's contribution was charged for the record's budget owner
// under a chain that holds `sessionID`.
[[nodiscard]] bool sideParentCovers(const JSON& record, const Entry& entry, const std::string& sessionID);

// The record to write for the incoming cost data `record` on a chat that
// holds `entry` for the attempt (none: nothing yet) at accounting revision
// `accountingRevision`. `admission` replaces the entry's admission when
// given; `scope` is the request scope's JSON when the caller knows it, null
// otherwise; `child` is given for a delegated child's charge;
// `legacySessionID` fills legacy records. Returns none when nothing would
// change. Throws `damage` for every inconsistency.
[[nodiscard]] std::optional<Update> charge(const JSON& record, const std::optional<Entry>& entry,
    std::int64_t accountingRevision, const std::optional<JSON>& admission, const JSON& scope,
    const std::optional<Child>& child, const std::optional<std::string>& legacySessionID, const AgentError& damage,
    const Rules& rules);

} // namespace FamilyCharge

} // namespace quix
