#pragma once

// Who sends one provider request, who pays for it, and in which turn,
// execution and purpose it is made. The same scope travels with every
// accounting step of the request (admission, dispatch, settlement) and is
// kept with the request's capture; the application compiles the same record.
//
// A plain value compared member by member; an absent optional member equals
// only an absent one (an absent list differs from an empty one).
//
// FIXME: the delegation link of a delegated child (`delegation`) arrives with
// the subagent records; until then every scope describes a chat that pays for
// itself or a side budget.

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

    friend bool operator==(const RequestScope&, const RequestScope&) = default;
};

} // namespace quix
