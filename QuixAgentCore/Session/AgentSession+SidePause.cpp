#include "Session/AgentSession.h"

#include "Concurrency/Task.h"
#include "Session/AgentSteeringCoordinator.h"
#include "Values/RandomUUID.h"

#include <algorithm>

// The shared cost pause of side chats.
//
// A side chat spends against its root chat's budget, so the two pause
// together: a root that pauses stops its side chats, and a side chat that
// pauses with work tells its root, which pauses too and keeps the side chat
// among its paused members until the side chat reports that it resumed.
//
// Every report crosses two actors and may arrive late, so it travels with
// the generations of both clocks (the side chat's and the root's) and takes
// effect only while they are still current, checked under the clocks' locks
// (the root's first). A side chat keeps its report in its state record until
// the root has confirmed it, so a report survives a restart and is sent
// again; a stale or refused report is never an error, it stays pending.

namespace quix {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

} // namespace

// --- The root's side ------------------------------------------------------------

void AgentSession::registerSideBudgetMember(std::string sideID, std::vector<std::string> chain, SideBudgetStop stop,
    std::shared_ptr<CostPauseClock> clock)
{
    budget_.sideBudgetMembers[sideID] = std::move(chain);
    budget_.sideBudgetStops[sideID] = std::move(stop);
    budget_.sideBudgetPauseClocks[sideID] = std::move(clock);
}

void AgentSession::setSideBudgetParents(std::vector<std::shared_ptr<AgentSession>> parents)
{
    budget_.sideBudgetParents = std::move(parents);
}

void AgentSession::collectSidePauses()
{
    // std::map keeps the ids in ascending order.
    for (const auto& [sideID, stop] : budget_.sideBudgetStops) {
        const auto clock = budget_.sideBudgetPauseClocks.find(sideID);
        if (clock == budget_.sideBudgetPauseClocks.end() || !clock->second || !clock->second->acceptsWork())
            continue;
        if (!contains(budget_.costPendingSidePauses, sideID))
            budget_.costPendingSidePauses.push_back(sideID);
    }
}

void AgentSession::stopSideChats(const AgentError& reason)
{
    const CostPauseGeneration own = budget_.costPauseClock->generation();
    const CostPauseGeneration root
        = budget_.sideBudgetParents.empty() ? own : budget_.sideBudgetParents.back()->costPauseClock()->generation();
    const SidePausePublication publication { own, root };
    for (const auto& [sideID, stop] : budget_.sideBudgetStops) {
        if (!stop)
            continue;
        (void)spawnTask(strand(), stop(reason, publication), "stop a side chat at the cost limit");
    }
}

void AgentSession::recomputeCostPausedMembers()
{
    if (!budget_.sideBudgetParents.empty())
        return;
    for (const auto& [sideID, clock] : budget_.sideBudgetPauseClocks) {
        if (clock && clock->isPaused() && !clock->isClosing() && !contains(budget_.costPausedMembers, sideID))
            budget_.costPausedMembers.push_back(sideID);
    }
}

bool AgentSession::recordSidePause(const std::string& sideID, const SidePausePublication& publication, bool flag)
{
    if (publication.root.clock != budget_.costPauseClock.get())
        return false;
    bool accepted = false;
    (void)publication.root.performIfCurrent(true, false, [&] {
        (void)publication.side.performIfCurrent(false, true, [&] { accepted = acceptSidePause(sideID, publication.side, flag); });
    });
    return accepted;
}

bool AgentSession::recordSideResume(const std::string& sideID, const SidePausePublication& publication)
{
    if (publication.root.clock != budget_.costPauseClock.get() || closed_)
        return false;
    bool removed = false;
    (void)publication.root.performIfCurrent(false, false, [&] {
        (void)publication.side.performIfCurrent(false, false, [&] { removed = removeCostMember(sideID, false); });
    });
    return removed;
}

bool AgentSession::acceptSidePause(const std::string& sideID, const CostPauseGeneration& sideGeneration, bool flag)
{
    if (closed_ || (!ephemeral_ && !journal_) || delegation_.subagents.hasOrigin() || sideID == id_)
        return false;
    const bool member = contains(budget_.costPausedMembers, sideID);
    const auto known = budget_.costMemberGenerations.find(sideID);
    const bool seen = known != budget_.costMemberGenerations.end() && known->second == sideGeneration;
    if (seen && !member)
        return true;

    const CostPauseSnapshot snapshot = costPauseSnapshot();
    bool pauses = false;
    if (!seen && !(member && flag)) {
        const bool wasRunning = !budget_.costPaused;
        const bool resumeCancelled = supersedePendingResume();
        if (!member)
            budget_.costPausedMembers.push_back(sideID);
        if (wasRunning || resumeCancelled) {
            pauses = true;
            budget_.mirrorCostPaused(true);
            lanes_.queuePaused = true;
            if (wasRunning)
                budget_.mirrorCostPauseCount(budget_.costPauseCount + 1);
            budget_.budgetStopIssued = true;
            budget_.familyStopReason = costLimitPausedError();
            errorCode_ = "cost_limit";
            errorMessage_ = costPauseText();
            keepPendingCompaction();
            collectSidePauses();
            if (!runTask_) {
                state_ = SessionState::paused;
                runStatus_ = RunStatus::cancelled;
            }
        }
    }

    try {
        (void)writeNativeState();
    } catch (const AgentError& error) {
        // The report stays pending on the side chat and comes again.
        restoreCostPause(snapshot);
        budget_.accountingFailure = error;
        return false;
    }

    if (pauses) {
        cancelProviderRequests();
        if (delegation_.agentCoordinator)
            startPauseChildren();
        stopSideChats(costLimitPausedError());
    }
    budget_.costMemberGenerations[sideID] = sideGeneration;
    publishEvent("state");
    return journal_ != nullptr;
}

bool AgentSession::removeCostMember(const std::string& sideID, bool alsoFromPending)
{
    if (!ephemeral_ && !journal_)
        return false;
    const bool listed = contains(budget_.costPausedMembers, sideID)
        || (alsoFromPending && contains(budget_.costPendingSidePauses, sideID));
    if (!listed)
        return true;
    return dropSideFromPause(sideID, true, alsoFromPending);
}

void AgentSession::removePendingSidePause(const std::string& sideID)
{
    if (contains(budget_.costPendingSidePauses, sideID))
        (void)dropSideFromPause(sideID, false, true);
}

bool AgentSession::dropSideFromPause(const std::string& sideID, bool fromMembers, bool fromPending)
{
    const std::vector<std::string> members = budget_.costPausedMembers;
    const std::vector<std::string> pending = budget_.costPendingSidePauses;
    if (fromMembers)
        std::erase(budget_.costPausedMembers, sideID);
    if (fromPending)
        std::erase(budget_.costPendingSidePauses, sideID);
    // The last side chat that held an idle root releases it.
    if (!budget_.costPaused || runTask_ || hasWorkToResume()) {
        try {
            (void)writeNativeState();
        } catch (const AgentError& error) {
            budget_.costPausedMembers = members;
            budget_.costPendingSidePauses = pending;
            budget_.accountingFailure = error;
            return false;
        }
    } else if (!releaseCostPauseLocked()) {
        budget_.costPausedMembers = members;
        budget_.costPendingSidePauses = pending;
        return false;
    }
    publishEvent("state");
    return true;
}

// --- The side chat's side -------------------------------------------------------

SidePausePublication AgentSession::takeRootStop(const AgentError& reason, const SidePausePublication& publication)
{
    if (!closed_) {
        (void)publication.root.performIfCurrent(true, false, [&] {
            (void)publication.side.performIfCurrent(false, true, [&] { pauseAtCostLimit(reason); });
        });
    }
    return SidePausePublication { budget_.costPauseClock->generation(), publication.root };
}

bool AgentSession::acknowledgePendingMembership(const std::string& reportID, bool paused)
{
    if (!budget_.costPendingMembership)
        return true;
    const SidePauseIntent report { reportID, paused };
    if (!(*budget_.costPendingMembership == report))
        return false;
    budget_.costPendingMembership.reset();
    try {
        (void)writeNativeState();
    } catch (const AgentError& error) {
        budget_.costPendingMembership = report;
        budget_.accountingFailure = error;
        return false;
    }
    return true;
}

asio::awaitable<bool> AgentSession::sendSideReport(std::shared_ptr<AgentSession> side, SidePausePublication publication,
    std::string reportID, bool paused, bool flag)
{
    struct Reading {
        bool current { false };
        std::shared_ptr<AgentSession> root;
        std::string sideID;
    };
    const Reading reading = co_await side->perform([&](AgentSession& s) {
        const bool reportHolds = s.budget_.costPendingMembership == SidePauseIntent { reportID, paused } && s.budget_.costPaused == paused;
        const bool sideHolds = publication.side.isCurrentStop() && s.budget_.costPauseClock->isPaused() == publication.side.paused;
        const bool rootHolds = publication.root.isCurrent(true);
        return Reading { reportHolds && sideHolds && rootHolds && !s.budget_.sideBudgetParents.empty(),
            s.budget_.sideBudgetParents.empty() ? nullptr : s.budget_.sideBudgetParents.back(), s.id_ };
    });
    if (!reading.current)
        co_return false;
    const bool accepted = co_await reading.root->perform([&](AgentSession& r) {
        return paused ? r.recordSidePause(reading.sideID, publication, flag) : r.recordSideResume(reading.sideID, publication);
    });
    if (!accepted)
        co_return false;
    co_return co_await side->perform([&](AgentSession& s) {
        bool cleared = false;
        (void)publication.side.performIfCurrent(false, true, [&] { cleared = s.acknowledgePendingMembership(reportID, paused); });
        return cleared;
    });
}

asio::awaitable<bool> AgentSession::sendPendingMembership(std::shared_ptr<AgentSession> side)
{
    for (;;) {
        struct Reading {
            std::optional<SidePauseIntent> report;
            std::optional<SidePausePublication> publication;
        };
        const Reading reading = co_await side->perform([](AgentSession& s) {
            return Reading { s.budget_.costPendingMembership, s.sidePausePublication() };
        });
        if (!reading.report || !reading.publication)
            co_return true;
        if (co_await sendSideReport(side, *reading.publication, reading.report->id, reading.report->paused, true))
            continue;
        const bool retry = co_await side->perform([&](AgentSession& s) {
            if (s.budget_.costPendingMembership != reading.report || !reading.publication->side.isCurrentStop())
                return false;
            return !reading.publication->root.isCurrentStop() && reading.publication->root.clock
                && s.budget_.sideBudgetParents.back()->costPauseClock()->acceptsWork();
        });
        if (!retry)
            co_return false;
    }
}

void AgentSession::publishPendingMembership()
{
    const std::optional<SidePausePublication> publication = sidePausePublication();
    if (!publication || !budget_.costPendingMembership)
        return;
    const SidePauseIntent report = *budget_.costPendingMembership;
    (void)spawnTask(strand(),
        [](std::shared_ptr<AgentSession> side, SidePausePublication publication, SidePauseIntent report) -> asio::awaitable<void> {
            const bool current = co_await side->perform([&](AgentSession& s) {
                return publication.side.isCurrentStop() && s.budget_.costPendingMembership == report;
            });
            if (current)
                (void)co_await sendPendingMembership(side);
        }(shared_from_this(), *publication, report),
        "publish a side chat's pause report");
}

} // namespace quix
