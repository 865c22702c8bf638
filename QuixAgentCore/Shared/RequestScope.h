#pragma once

// Who sends one provider request, who pays for it, and in which turn,
// execution and purpose it is made. The same scope travels with every
// accounting step of the request (admission, dispatch, settlement) and is
// kept with the request's capture; the application compiles the same record.
//
// A plain value compared member by member; an absent optional member equals
// only an absent one (an absent list differs from an empty one).
//
// The delegation link of a delegated child is kept in its own JSON coding:
// its typed record arrives with the subagent records. Until then no chat of
// this host makes a delegated scope, but stored and captured ones are read
// and compared whole.

#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quix {

struct RequestScope {
    // The chat session that sends the request.
    std::string sourceSessionID;
    // The chat session whose budget pays for it: the sender, or the parent
    // that owns a delegated child's requests.
    std::string budgetOwnerSessionID;
    // The sender's turn.
    std::string turnID;
    // The execution the request belongs to.
    std::string executionID;
    // "turn", a utility session's purpose, or "compaction".
    std::string purpose;
    // The budget owner's stop generation under which the request is made.
    std::int64_t ownerGeneration { 0 };
    // The side-budget parents that share the owner's cost, when there are any.
    std::optional<std::vector<std::string>> sideParents {};
    // The number of the steered child turn the sender runs, with the parent
    // execution that turn now belongs to.
    std::optional<std::int64_t> childTurn {};
    std::optional<std::string> parentExecutionID {};
    // The agent-delivery events carried into the request's input.
    std::optional<std::vector<std::string>> agentDeliveryIDs {};
    // The link between the parent's tool call and the child, when the sender
    // is a delegated child (its coding: "delegationID", "childSessionID",
    // "budgetOwnerSessionID", "call", ...).
    std::optional<JSON> delegation {};

    friend bool operator==(const RequestScope&, const RequestScope&) = default;
};

// The scope's coding, as accounting records and captures carry it: the six
// identity members always, the optional ones only when present (never as
// null). Never fails.
[[nodiscard]] JSON requestScopeJSON(const RequestScope& scope);

} // namespace quix
