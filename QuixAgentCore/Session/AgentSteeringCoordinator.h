#pragma once

// The steering coordinator of an agent family, as a session calls it: the
// actor that runs delegated children of a chat. Stopping and closing a chat
// ask it to halt or stop the children's work.

#include "Session/CostPauseClock.h"

#include <asio/awaitable.hpp>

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

    // Stops every delegated job whose owner is the given session.
    virtual asio::awaitable<void> stopJobsOfOwner(std::shared_ptr<AgentSession> owner) = 0;

    // The wake signal of a family member, keyed by session id; made on first
    // use. Notifying it wakes a member that waits for input. Never fails.
    virtual asio::awaitable<std::shared_ptr<WakeSignal>> wakeSignal(std::string key) = 0;
};

} // namespace quix
