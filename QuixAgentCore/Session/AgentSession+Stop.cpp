#include "Session/AgentSession.h"

#include "Session/AgentSteeringCoordinator.h"
#include "Accounting/RequestPermit.h"

namespace quix {

// Stopping is one operation for every cause. It never waits for the run: it
// cancels, marks and publishes at once, and the run loop winds the cancelled
// run down and records how it ended. Every step that suspends elsewhere
// captured the stop count before it suspended, so a result arriving after a
// stop is recognised by the changed count and not applied as if the run had
// gone on.
void AgentSession::stopRun(bool family)
{
    const std::int64_t previous = stopCount_;
    if (family)
        recordFamilyUserStop();
    setStopCount(stopCount_ + 1);
    lanes_.queuePaused = true;

    if (runTask_)
        runTask_->cancel();
    // The tool calls of the run go with it; the run records how each ended.
    if (toolCalls_.callTasks)
        toolCalls_.callTasks->cancelAll();
    // The permits stay in the map: their owners remove them when the
    // cancelled requests have ended.
    for (const auto& [attemptID, permit] : budget_.requestPermits) {
        if (permit)
            permit->cancel();
    }

    if ((budget_.costPaused || budget_.costResumePending) && !delegation_.subagents.hasOrigin() && delegation_.agentCoordinator) {
        const CostPauseGeneration generation = budget_.costPauseClock->generation();
        (void)spawnTask(strand(), [](std::shared_ptr<AgentSteeringCoordinator> coordinator, std::shared_ptr<AgentSession> owner, CostPauseGeneration generation) -> asio::awaitable<void> {
            co_await coordinator->haltForCostPause(std::move(owner), generation, true);
        }(delegation_.agentCoordinator, shared_from_this(), generation),
            "family cost halt");
    } else if (delegation_.familyCancelled) {
        const auto handler = delegation_.familyCancelled;
        handler(previous);
    }
    if (delegation_.managedCancellation) {
        const auto handler = delegation_.managedCancellation;
        handler();
    }

    if (runTask_ && (state_ == SessionState::running || state_ == SessionState::stopping))
        state_ = SessionState::stopping;
    else if (state_ != SessionState::error)
        state_ = SessionState::paused;
    publishEvent("state");
}

} // namespace quix
