#pragma once

// The steering coordinator of an agent family, as a session calls it: the
// actor that runs delegated children of a chat. Stopping and closing a chat
// ask it to halt or stop the children's work.

#include "Accounting/CostPauseClock.h"
#include "Session/SubagentRecords.h"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace quix {

class AgentSession;
class WakeSignal;

class AgentSteeringCoordinator {
public:
    virtual ~AgentSteeringCoordinator() = default;

    // Halts the delegated work of the owner's family at the given cost-pause
    // snapshot; when the snapshot differs from the owner's last halt, records
    // it there and stops the owner's run.
    virtual asio::awaitable<void> haltForCostPause(
        std::shared_ptr<AgentSession> owner, CostPauseGeneration generation, bool flag)
        = 0;

    // Holds the parent's children at the cost limit while `generation` of
    // its pause clock is current. Nothing to hold without a family.
    virtual asio::awaitable<void> pauseChildren(std::shared_ptr<AgentSession>, CostPauseGeneration) { co_return; }
    // Prepares the parent's held children for the resume accepted at
    // `generation`. Throws "subagent_recovery" when parent and child journals
    // disagree, and Cancelled when the generation went stale.
    virtual asio::awaitable<void> prepareChildrenResume(std::shared_ptr<AgentSession>, CostPauseGeneration) { co_return; }
    // Releases the parent's held children when `generation` is current and
    // the parent is no longer paused.
    virtual asio::awaitable<void> resumePausedChildren(std::shared_ptr<AgentSession>, CostPauseGeneration) { co_return; }

    // Stops every delegated job whose owner is the given session.
    virtual asio::awaitable<void> stopJobsOfOwner(std::shared_ptr<AgentSession> owner) = 0;

    // The wake signal of a family member, keyed by session id; made on first
    // use. Notifying it wakes a member that waits for input. Never fails.
    virtual asio::awaitable<std::shared_ptr<WakeSignal>> wakeSignal(std::string key) = 0;

    // --- The host's child runtimes -------------------------------------------
    //
    // The host calls these with the runtime gate held, so they must not wait
    // for any of the coordinator's callbacks that take it (open, retire,
    // settled); the journal work they do runs off the caller's actor.

    // Builds and opens the child session the plan describes and returns it,
    // not yet registered with the host. Throws the opening's AgentError.
    virtual asio::awaitable<std::shared_ptr<AgentSession>> openChild(SubagentPlan plan, SubagentEnvironment environment) = 0;
    // Records a retired turn's state and terminal records in the journal of
    // a child that is not loaded, in the parent's session directory. Throws
    // AgentError "subagent_recovery" "The parent and child journals disagree.
    // No delegated task was restarted; inspect their saved history before
    // continuing." and the journal's errors.
    virtual asio::awaitable<void> recordRetiredTurn(AgentChildTurn turn, SubagentPlan plan, std::filesystem::path directory) = 0;
    // The same for a loaded child: the child records the turn in its own
    // journal, on its actor. Throws as recordRetiredTurn.
    virtual asio::awaitable<void> retireChildTurn(std::shared_ptr<AgentSession> child, AgentChildTurn turn) = 0;
};

} // namespace quix
