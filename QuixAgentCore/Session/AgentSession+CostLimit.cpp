#include "Session/AgentSession.h"

namespace quix {

std::vector<std::string> AgentSession::sideBudgetIDs() const
{
    std::vector<std::string> ids;
    ids.reserve(budget_.sideBudgetParents.size());
    for (const std::shared_ptr<AgentSession>& parent : budget_.sideBudgetParents)
        ids.push_back(parent->id());
    return ids;
}

JSON AgentSession::costPayload() const
{
    const JSON& coding = budget_.accounting.coding;
    JSON::Object usage;
    if (const JSON::Object* totals = JSON::member(coding, "usageTotals").objectIfAny())
        usage = *totals;
    const JSON& reported = JSON::member(coding, "usageReported");
    usage.set("reportedFields", JSON::isObject(reported) ? reported : JSON(JSON::Object {}));
    usage.set("unknownRequests", JSON(JSON::integerValue(JSON::member(coding, "usageUnknownRequests")).value_or(0)));

    JSON::Object payload;
    payload.set("limitUSD", budget_.costLimitUSD ? JSON(*budget_.costLimitUSD) : JSON());
    payload.set("spentUSD", JSON(budget_.spend.usd));
    payload.set("reportedRequests", JSON(budget_.spend.reported));
    payload.set("unreportedRequests", JSON(budget_.spend.unreported));
    payload.set("reached", JSON(costLimitReached()));
    payload.set("accountingRevision", JSON(budget_.accounting.revision()));
    payload.set("familyUsage", JSON(std::move(usage)));
    // A root chat whose own work is not paused still shows the pause while
    // members of its family wait at the limit.
    const bool membersPaused = !delegation_.subagents.hasOrigin() && !budget_.costPaused
        && !budget_.costPausedMembers.empty() && !runTask_;
    if (budget_.costPaused || membersPaused)
        payload.set("paused", JSON(true));
    if (!budget_.costPausedMembers.empty()) {
        JSON::Array members;
        for (const std::string& member : budget_.costPausedMembers)
            members.emplace_back(member);
        payload.set("pausedMembers", JSON(std::move(members)));
    }
    return JSON(std::move(payload));
}

void AgentSession::applyCostLimit(std::optional<double> limitUSD)
{
    // A delegated child and a side chat spend against their owner's limit.
    if (delegation_.subagents.hasOrigin() || !budget_.sideBudgetParents.empty())
        return;
    if (limitUSD == budget_.costLimitUSD)
        return;
    budget_.costLimitUSD = limitUSD;
    refreshCostLimitFailure();
    // A raised limit lifts the stop, so a chat at rest takes work again; a
    // paused chat stays paused until the user resumes it.
    if (!costLimitReached() && !budget_.accountingFailure) {
        if (budget_.familyStopReason && budget_.familyStopReason->code == "cost_limit")
            budget_.familyStopReason.reset();
        budget_.budgetStopIssued = false;
    }
    JSON payload = costPayload();
    if (budget_.costEventSink)
        budget_.costEventSink(id_, payload);
    publishEvent("cost.limit", std::move(payload));
    evaluateCostStop();
}

} // namespace quix
