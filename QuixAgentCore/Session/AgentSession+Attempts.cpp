// The session's part of the side-budget chain: the scope an owner admits
// attempts under, the chain's cost-limit check, and a member's registration
// of the side chats that spend from it.
//
// A side chat's attempts are accounted on every chat of its chain, each in
// its own journal. A member therefore remembers, per side chat, the chain
// the side chat registered: an attempt record that names another chain is
// damage, since the member would then hold a share of an attempt that the
// other chats of the family account differently.

#include "Session/AgentSession.h"

#include "Accounting/SideBudgetChain.h"

namespace quix {

RequestScope AgentSession::sideBudgetScope(RequestScope scope) const
{
    return SideBudgetChain::sideBudgetScope(std::move(scope), sideBudgetIDs());
}

asio::awaitable<void> AgentSession::checkFamilyCostLimit()
{
    auto self = shared_from_this();
    co_await onStrand([](AgentSession* session) -> asio::awaitable<void> {
        // The chain is read once; each member is checked on its own actor.
        const std::vector<std::shared_ptr<AgentSession>> chain = session->budget_.sideBudgetParents;
        for (std::size_t index = chain.size(); index-- > 0;)
            co_await chain[index]->perform([](AgentSession& member) { member.costLimitReachedError(); });
        session->costLimitReachedError();
    }(this));
}

void AgentSession::registerSideMember(const std::string& sideID, std::vector<std::string> chainIDs, SideBudgetStop stop,
    std::shared_ptr<CostPauseClock> sideClock)
{
    SideBudgetChain::checkRegistration(closed_, id_, sideID, chainIDs);
    if (!budget_.familyBudgetEnabled) {
        // An accounting that was never started stays empty when there is
        // nothing to explain.
        if (!JSON::isNull(budget_.accounting.coding) || budget_.spend.reported + budget_.spend.unreported > 0)
            budget_.accounting.reconcileUnknownUsage(budget_.spend.reported, budget_.spend.unreported, budget_.spend.usd);
    }
    budget_.familyBudgetEnabled = true;
    registerSideBudgetMember(sideID, std::move(chainIDs), std::move(stop), std::move(sideClock));
}

void AgentSession::checkSideParents(const RequestScope& scope) const
{
    if (!SideBudgetChain::sideParentsAgree(scope.sideParents, budget_.sideBudgetMembers, scope.budgetOwnerSessionID))
        throw SideBudgetChain::damaged();
}

std::optional<CostPauseGeneration> AgentSession::sideMemberPauseGeneration(const std::string& sideID) const
{
    const auto found = budget_.sideBudgetPauseClocks.find(sideID);
    if (found == budget_.sideBudgetPauseClocks.end() || !found->second)
        return std::nullopt;
    const CostPauseClock& clock = *found->second;
    if (!clock.isLive() || clock.isClosing() || !clock.isAccepting())
        return std::nullopt;
    return clock.generation();
}

} // namespace quix
