#pragma once

// Whether, and in what form, an accounting record of a family member (a
// side chat) is copied into another chat's accounting: the budget owner, or
// a member of the side chat's chain.
//
// A cost record goes through the family charge, which decides whether the
// copy changes anything. An attempt record is copied as it is when the
// receiving chat has never seen the attempt; otherwise the receiving chat's
// own admission only moves forward: a repeat, a regression to "admitted" or
// anything after "not_dispatched" copies nothing, and a settled attempt takes
// no more attempt records. The copy keeps the receiving chat's own scope,
// purpose and identity, changing only the state. A record whose identity,
// scope or purpose disagrees with what the chat holds is damage.
//
// Pure functions of their arguments.

#include "Accounting/FamilyCharge.h"
#include "Values/JSON.h"

#include <optional>
#include <string>

namespace quix {

namespace MemberMirroring {

inline constexpr const char* attemptKind = "quix-app.budget-attempt.v1";

// The update to append to the receiving chat, whose attempt accounting is
// `accounting` (its coding: {"attempts": {id: {"admission", "contribution",
// "revision"}}, "revision"}); none when it already holds everything the
// record says. Throws "accounting_damaged" for a record without an attempt
// id, and for one that contradicts the chat's entry.
[[nodiscard]] std::optional<FamilyCharge::Update> mirroredUpdate(const FamilyCharge::Update& update,
    const JSON& accounting, const FamilyCharge::Rules& rules);

// The entry the accounting holds for an attempt; none when it holds none.
[[nodiscard]] std::optional<FamilyCharge::Entry> entryOf(const JSON& accounting, const std::string& attemptID);

// Whether some attempt of the accounting was admitted for the delegation and
// dispatched: an admission whose "delegationId" is `delegationID` and whose
// "state" is "dispatched". Contributions are not looked at.
[[nodiscard]] bool hasDispatchedAttempt(const JSON& accounting, const std::string& delegationID);

} // namespace MemberMirroring

} // namespace quix
