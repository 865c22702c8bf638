#pragma once

// A session's subagent and family state, as far as the session core reads it.
//
// The state is rebuilt from the journal's subagent and family records by the
// delegation subsystem, which owns its rules; the replay hands it over in its
// JSON coding ({"plans", "callOrder", "outcomes", "origin", "status",
// "terminal", "family"}, all but "plans" left out when absent). The session
// core keeps that coding and reads the few facts it needs from it: whether the
// session is a delegated child, whether it issued delegations, its terminal
// record and the status of a child turn in its family.

#include "Values/JSON.h"

#include <optional>
#include <string>

namespace quix {

struct SubagentJournalState {
    // The coding; null for the empty state.
    JSON coding;

    // The origin record of a delegated child; null for a root session.
    [[nodiscard]] const JSON& origin() const { return JSON::member(coding, "origin"); }
    [[nodiscard]] bool hasOrigin() const { return JSON::isObject(origin()); }
    // The id of the family member that owns a child's budget: the origin
    // link's "budgetOwnerSessionID"; none for a root session.
    [[nodiscard]] std::optional<std::string> budgetOwnerSessionID() const;
    [[nodiscard]] bool hasPlans() const;
    [[nodiscard]] bool hasTerminal() const;
    [[nodiscard]] bool hasFamily() const;
    // The status of the family's child turn keyed by `sessionID`; none when
    // the family holds no such turn.
    [[nodiscard]] std::optional<std::string> familyTurnStatus(const std::string& sessionID) const;

    // The one validity test of a parent/child link: version 1, depth 1, a
    // child that is not its own parent, a budget owned by the parent, a tool
    // call id of 1 byte to 1 MiB without control characters, and identities of
    // 1 to 512 bytes without control characters. Never fails.
    [[nodiscard]] static bool isValidLink(const JSON& link);
};

} // namespace quix
