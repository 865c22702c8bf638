#include "Session/AgentSession.h"

#include <algorithm>

namespace quix {

// A side chat that closes leaves the cost-pause accounting of every chat it
// spends from. The side marks its clock closing and hands each parent the
// snapshot taken then; a parent takes the side out only while that snapshot
// is still current and its registered clock is that very clock, so a side
// chat opened again under the same id meanwhile keeps its place.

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
            (void)removeCostMember(sideID, true);
            const auto listed = [&](const std::vector<std::string>& ids) {
                return std::find(ids.begin(), ids.end(), sideID) != ids.end();
            };
            if (!listed(budget_.costPausedMembers) && !listed(budget_.costPendingSidePauses)) {
                budget_.sideBudgetStops.erase(sideID);
                budget_.sideBudgetPauseClocks.erase(sideID);
            }
        });
    });
}

} // namespace quix
