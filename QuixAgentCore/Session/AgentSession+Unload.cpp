#include "Session/AgentSession.h"

#include "Session/AgentSteeringCoordinator.h"
#include "Session/SubagentCoordinator.h"

namespace quix {

// Unloading frees an idle chat's runtime and may fail, leaving the session
// loaded and usable; closing ends a session whatever it is doing. Both mark
// the session closed before their first suspension, so the configuration,
// submission and edit paths refuse it while it is being released.

bool AgentSession::isIdleForRelease() const
{
    const bool costPausedChild = delegation_.subagents.hasOrigin() && budget_.costPaused && !runTask_ && lanes_.steering.empty();
    if (!isQuiet() && !costPausedChild)
        return false;
    if (ephemeral_)
        return false;
    if (!budget_.requestPermits.empty() || !budget_.inFlightBudgetAttempts.empty())
        return false;
    if (!delegation_.managedCancellation)
        return true;
    if (delegation_.subagents.hasTerminal())
        return true;
    if (const std::optional<std::string> status = delegation_.subagents.familyTurnStatus(id_))
        return *status != "queued" && *status != "running" && *status != "stopping";
    return budget_.costPaused;
}

asio::awaitable<bool> AgentSession::releaseRuntime()
{
    auto self = shared_from_this();
    co_return co_await onStrand([](AgentSession* session) -> asio::awaitable<bool> {
        // A held chat is closed only in name: its release is still to come.
        if (session->closed_ && !session->releaseHeld_)
            co_return !session->ephemeral_ && !session->journal_;
        if (!session->isIdleForRelease())
            co_return false;
        session->setClosed(true, false);
        if (!co_await session->releaseSideBudgets()) {
            session->releaseHeld_ = false;
            session->setClosed(false, true);
            co_return false;
        }
        session->releaseHeld_ = false;
        session->releaseHistoryLoads();
        session->budget_.costPauseClock->setLive(false);
        session->journal_.reset();
        if (!session->delegation_.subagents.hasOrigin() && session->delegation_.subagentCoordinator) {
            (void)spawnTask(session->strand(), [](std::shared_ptr<SubagentCoordinator> coordinator, std::string id, std::string epoch) -> asio::awaitable<void> {
                co_await coordinator->forgetParent(std::move(id), std::move(epoch));
            }(session->delegation_.subagentCoordinator, session->id_, session->displayEpoch_),
                "forget subagent parent");
        }
        co_return true;
    }(this));
}

bool AgentSession::holdForRelease()
{
    if (!isIdleForRelease())
        return false;
    // A closed chat already refuses new work.
    if (closed_)
        return true;
    releaseHeld_ = true;
    setClosed(true, false);
    return true;
}

void AgentSession::liftReleaseHold()
{
    if (!releaseHeld_)
        return;
    releaseHeld_ = false;
    setClosed(false, true);
}

bool AgentSession::hasBudgetWork() const
{
    if (runTask_ || !lanes_.steering.empty() || budget_.costPaused)
        return true;
    if (!budget_.requestPermits.empty() || !budget_.inFlightBudgetAttempts.empty())
        return true;
    const std::optional<std::string> turn = delegation_.subagents.familyTurnStatus(id_);
    return turn && (*turn == "queued" || *turn == "running" || *turn == "stopping");
}

void AgentSession::dropForgottenBudgetMembers(const std::set<std::string>& ids)
{
    const auto forgotten = [&ids](const std::string& id) { return ids.contains(id); };
    std::erase_if(budget_.costPausedMembers, forgotten);
    std::erase_if(budget_.costPendingSidePauses, forgotten);
}

asio::awaitable<void> AgentSession::close()
{
    auto self = shared_from_this();
    co_await onStrand([](std::shared_ptr<AgentSession> session) -> asio::awaitable<void> {
        session->releaseHeld_ = false;
        session->setClosed(true, false);
        session->releaseHistoryLoads();
        session->stopRun(false);
        if (session->runTask_) {
            const TaskHandle run = *session->runTask_;
            co_await run.join();
        }
        if (!session->delegation_.subagents.hasOrigin()) {
            const std::shared_ptr<AgentSteeringCoordinator> steering = session->delegation_.agentCoordinator;
            if (session->budget_.costPaused && steering)
                co_await steering->haltForCostPause(session, session->budget_.costPauseClock->generation(), true);
            if (steering)
                co_await steering->stopJobsOfOwner(session);
            if (const std::shared_ptr<SubagentCoordinator> coordinator = session->delegation_.subagentCoordinator)
                co_await coordinator->forgetParent(session->id_, session->displayEpoch_);
        }
        if (session->ephemeral_) {
            if (!session->budget_.sideBudgetParents.empty()) {
                session->setCostResumeCount(session->budget_.costResumeCount + 1);
                session->budget_.costPauseClock->setClosing(true);
                const CostPauseGeneration snapshot = session->budget_.costPauseClock->generation();
                if (const AsyncHook retirement = session->budget_.beforeSidePauseRetirement)
                    co_await retirement();
                // One parent at a time, from the root down to the side's own.
                const std::vector<std::shared_ptr<AgentSession>> parents = session->budget_.sideBudgetParents;
                for (auto parent = parents.rbegin(); parent != parents.rend(); ++parent) {
                    const auto retire = [&](AgentSession& p) { p.retireSideMember(session->id_, snapshot); };
                    co_await (*parent)->perform(retire);
                }
            }
        } else {
            // A failed release during close is ignored: the session is
            // released all the same.
            (void)co_await session->releaseSideBudgets();
        }
        session->budget_.costPauseClock->setLive(false);
        session->journal_.reset();
    }(shared_from_this()));
}

} // namespace quix
