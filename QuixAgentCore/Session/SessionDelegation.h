#pragma once

// The chat's part in an agent family: its subagent journal state (origin,
// plans, family), the models its children may use, the coordinators it
// answers to, and for a delegated child the turn it runs for its parent.

#include "Concurrency/Task.h"
#include "Session/SubagentJournalState.h"
#include "Session/SubagentModelGrant.h"
#include "Values/JSON.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quix {

class AgentSteeringCoordinator;
class SubagentCoordinator;

struct SessionDelegation {
    SubagentJournalState subagents;
    std::vector<SubagentModelGrant> subagentModelGrants;
    // The grants of the turn being delivered: its own, else the chat's.
    std::vector<SubagentModelGrant> turnSubagentModels;
    // Called with the stop count before a stop, for the family to follow.
    std::function<void(std::int64_t)> familyCancelled;
    std::shared_ptr<SubagentCoordinator> subagentCoordinator;
    std::shared_ptr<AgentSteeringCoordinator> agentCoordinator;
    // The child turn this session runs for its parent, in its family coding.
    std::optional<JSON> agentLease;
    bool agentTurnClosed { false };
    std::int64_t agentContractVersion { 3 };
    // A delegated child's hooks: the parent's cancellation, and the progress
    // report while the child is active.
    std::function<void()> managedCancellation;
    std::function<asio::awaitable<void>()> managedProgress;
    std::optional<TaskHandle> managedProgressTask;
};

} // namespace quix
