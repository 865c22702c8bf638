#include "Session/AgentSession.h"

#include <algorithm>

namespace quix {

// A side chat that closes leaves the cost-pause accounting of every chat it
// spends from. The side marks its clock closing and hands each parent the
// snapshot taken then; a parent takes the side out only while that snapshot
// is still current and its registered clock is that very clock, so a side
// chat opened again under the same id meanwhile keeps its place.

// Takes the side out of this chat's pause lists; once it is in neither, its
// stop and clock go too. False when the state write failed (stored as the
// accounting failure, the lists put back).
bool AgentSession::dropSideMember(const std::string& sideID)
{
    if (!removeCostMember(sideID, true))
        return false;
    const auto listed = [&](const std::vector<std::string>& ids) {
        return std::find(ids.begin(), ids.end(), sideID) != ids.end();
    };
    if (!listed(budget_.costPausedMembers) && !listed(budget_.costPendingSidePauses)) {
        budget_.sideBudgetStops.erase(sideID);
        budget_.sideBudgetPauseClocks.erase(sideID);
    }
    return true;
}

bool AgentSession::releaseSideMember(const std::string& sideID)
{
    const CostPauseClock& root
        = budget_.sideBudgetParents.empty() ? *budget_.costPauseClock : *budget_.sideBudgetParents.back()->costPauseClock();
    bool released = false;
    CostPauseClock::withBothLocked(root, *budget_.costPauseClock, [&] { released = dropSideMember(sideID); });
    return released;
}

asio::awaitable<bool> AgentSession::releaseSideBudgets()
{
    // A kept side chat that unloads leaves the pause accounting of every
    // chat it spends from, the root first; the chain itself stays registered
    // there, so that the records it shares keep naming a known chain.
    const std::vector<std::shared_ptr<AgentSession>> parents = budget_.sideBudgetParents;
    bool all = true;
    for (auto parent = parents.rbegin(); parent != parents.rend(); ++parent) {
        const auto release = [this](AgentSession& p) { return p.releaseSideMember(id_); };
        const bool released = co_await (*parent)->perform(release);
        all = all && released;
    }
    co_return all;
}

void AgentSession::retireSideMember(const std::string& sideID, const CostPauseGeneration& generation)
{
    const CostPauseClock& root
        = budget_.sideBudgetParents.empty() ? *budget_.costPauseClock : *budget_.sideBudgetParents.back()->costPauseClock();
    CostPauseClock::withBothLocked(root, *budget_.costPauseClock, [&] {
        (void)generation.performIfCurrent(true, false, [&] {
            const auto registered = budget_.sideBudgetPauseClocks.find(sideID);
            if (registered == budget_.sideBudgetPauseClocks.end() || registered->second.get() != generation.clock
                || !generation.clock->isClosing())
                return;
            (void)dropSideMember(sideID);
        });
    });
}

} // namespace quix
