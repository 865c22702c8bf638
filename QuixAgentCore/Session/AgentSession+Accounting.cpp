#include "Session/AgentSession.h"

#include "Accounting/AccountingRecords.h"
#include "Accounting/CostReconciliation.h"
#include "Accounting/RequestLifecycle.h"
#include "Accounting/RequestPermit.h"
#include "Accounting/RequestScope.h"
#include "Concurrency/Cancelled.h"
#include "Values/RandomUUID.h"

#include <algorithm>
#include <memory>

namespace quix {

namespace {

AgentError persistenceFailure()
{
    return AgentError("accounting_persistence",
        "Attempt accounting could not be saved; no further family requests may be sent");
}

AgentError ownerUnavailable()
{
    return AgentError("accounting_unavailable", "The budget owner is unavailable");
}

JSON recordInState(JSON admission, std::string_view state, std::int64_t revision)
{
    JSON::setMember(admission, "state", JSON(state));
    JSON::setMember(admission, "accountingRevision", JSON(static_cast<long long>(revision)));
    return admission;
}

// The hooks hold both chats weakly, so a lifecycle never keeps a closed chat
// alive; each is a coroutine of its own with its arguments by value.
struct LifecycleChats {
    std::weak_ptr<AgentSession> sender;
    std::weak_ptr<AgentSession> owner;

    std::pair<std::shared_ptr<AgentSession>, std::shared_ptr<AgentSession>> lock() const
    {
        std::shared_ptr<AgentSession> s = sender.lock();
        std::shared_ptr<AgentSession> o = owner.lock();
        if (!s || !o)
            throw ownerUnavailable();
        return { std::move(s), std::move(o) };
    }
};

asio::awaitable<std::shared_ptr<RequestPermit>> admitHook(LifecycleChats chats, RequestScope scope,
    bool allowWhileQueuePaused, std::int64_t stopGeneration, std::string attemptID)
{
    auto [sender, owner] = chats.lock();
    co_await checkCancellation();
    // The side-budget chain's own admissions come before the owner's step
    // once side chats share budgets; the owner's step is the last. (Each
    // step is named before its await: see the note on lambdas in
    // Concurrency.h.)
    auto admit = [&](AgentSession& o) { return o.admitOwnAttempt(scope, attemptID, allowWhileQueuePaused); };
    std::shared_ptr<RequestPermit> permit = co_await owner->perform(std::move(admit));
    auto record = [&](AgentSession& s) { s.registerPermit(permit, stopGeneration); };
    co_await sender->perform(std::move(record));
    co_return permit;
}

asio::awaitable<void> dispatchHook(std::weak_ptr<AgentSession> weakOwner, RequestScope scope,
    bool allowWhileQueuePaused, std::string attemptID)
{
    const std::shared_ptr<AgentSession> owner = weakOwner.lock();
    if (!owner)
        throw ownerUnavailable();
    co_await checkCancellation();
    auto dispatch = [&](AgentSession& o) { o.markOwnAttemptDispatched(scope, attemptID, allowWhileQueuePaused); };
    co_await owner->perform(std::move(dispatch));
}

asio::awaitable<void> settleHook(LifecycleChats chats, AttemptSettlement settlement)
{
    auto [sender, owner] = chats.lock();
    const std::string attemptID = settlement.observation.attemptID;
    std::exception_ptr failure;
    try {
        auto settle = [&](AgentSession& o) { (void)o.settleOwnAttempt(settlement); };
        co_await owner->perform(std::move(settle));
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a refusal of the accounting is stored on the owner: a settlement
    // that a stop cancelled on its way is not damage.
    if (failure && AgentError::held(failure)) {
        auto store = [&](AgentSession& o) { o.recordAccountingFailure(failure); };
        co_await owner->perform(std::move(store));
    }
    // The provider client clears the permit's cancellation itself.
    auto forget = [&](AgentSession& s) { s.removeRequestPermit(attemptID); };
    co_await sender->perform(std::move(forget));
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

JSON AgentSession::costRecordData(const RequestObservation& observation, const std::string& budgetOwnerSessionID,
    const std::optional<std::string>& delegationID) const
{
    return AccountingRecords::costRecordData(observation, budgetOwnerSessionID, delegationID,
        budget_.accounting.revision() + 1);
}

bool AgentSession::appendAccountingRecord(std::string_view customType, const JSON& data)
{
    // Applied in place, and undone when the journal does not take the
    // record: nothing else runs on the actor in between, and a chat's
    // accounting grows with every request, so a whole copy per record would
    // cost more than the write.
    AttemptAccounting::Saved saved = budget_.accounting.save(customType, data);
    const SessionSpend spendBefore = budget_.spend;
    try {
        if (!budget_.accounting.applyRecord(customType, data, budget_.spend))
            return false;
        if (!ephemeral_) {
            if (!journal_)
                throw persistenceFailure();
            // Money is on disk before the chat counts it.
            journal_->append(JSON::makeObject({
                                 { "type", JSON("custom") },
                                 { "customType", JSON(customType) },
                                 { "data", AttemptAccounting::stripDerivedAttemptID(data) },
                             }),
                randomUUIDText(), SessionJournal::Sync::Yes);
        }
    } catch (...) {
        budget_.accounting.restore(std::move(saved));
        budget_.spend = spendBefore;
        budget_.accountingFailure = persistenceFailure();
        throw persistenceFailure();
    }
    budget_.spendTracked = true;
    JSON payload = costPayload();
    if (budget_.costEventSink)
        budget_.costEventSink(id_, payload);
    publishEvent("cost.spend", std::move(payload));
    return true;
}

void AgentSession::recordAccountingFailure(const std::exception_ptr& error)
{
    budget_.accountingFailure = AgentError::held(error).value_or(AttemptAccounting::damage());
    stopRun(false);
}

std::shared_ptr<const RequestLifecycle> AgentSession::makeRequestLifecycle(const std::string& turnID,
    const std::string& purpose)
{
    const bool delegated = delegation_.subagents.hasOrigin();
    if (!budget_.familyBudgetEnabled && !delegated)
        return nullptr;
    // A delegated child's requests belong to its parent's budget, and this
    // build cannot attach that owner yet.
    if (delegated)
        throw AgentError("managed_subagent", "The parent must own this child's requests");

    const bool allowWhileQueuePaused = purpose == "compaction"
        && JSON::stringValue(JSON::member(compaction_.compactionState, "reason")) == "manual";
    const std::int64_t stopGeneration = stopCount_;
    RequestScope scope { id_, id_, turnID,
        activeTaskPresentation_ ? activeTaskPresentation_->executionID : displayEpoch_, purpose, stopCount_ };
    if (std::vector<std::string> parents = sideBudgetIDs(); !parents.empty())
        scope.sideParents = std::move(parents);

    const LifecycleChats chats { weak_from_this(), weak_from_this() };
    auto lifecycle = std::make_shared<RequestLifecycle>();
    lifecycle->scope = scope;
    lifecycle->admitAttempt = [chats, scope, allowWhileQueuePaused, stopGeneration](std::string attemptID) {
        return admitHook(chats, scope, allowWhileQueuePaused, stopGeneration, std::move(attemptID));
    };
    lifecycle->willDispatch = [owner = chats.owner, scope, allowWhileQueuePaused](std::string attemptID) {
        return dispatchHook(owner, scope, allowWhileQueuePaused, std::move(attemptID));
    };
    lifecycle->settleAttempt = [chats](AttemptSettlement settlement) {
        return settleHook(chats, std::move(settlement));
    };
    return lifecycle;
}

void AgentSession::admissionPrecheck(const RequestScope& scope) const
{
    if (!budget_.familyBudgetEnabled || delegation_.subagents.hasOrigin() || scope.budgetOwnerSessionID != id_)
        throw AttemptAccounting::damage();
    if (!scope.delegation) {
        if (scope.sourceSessionID != id_)
            throw AttemptAccounting::damage();
        return;
    }
    const JSON& link = *scope.delegation;
    if (!subagentLinkIsValid(link) || JSON::stringValue(JSON::member(link, "childSessionID")) != scope.sourceSessionID)
        throw AttemptAccounting::damage();
    const std::optional<std::string> delegationID = JSON::stringValue(JSON::member(link, "delegationID"));
    const JSON& plan = JSON::member(JSON::member(delegation_.subagents.coding, "plans"), delegationID.value_or(""));
    if (!JSON::equals(JSON::member(JSON::member(plan, "origin"), "link"), link))
        throw AttemptAccounting::damage();
    const std::optional<std::string> parentExecution
        = scope.parentExecutionID ? scope.parentExecutionID : JSON::stringValue(JSON::member(link, "parentExecutionID"));
    if (!activeTaskPresentation_ || activeTaskPresentation_->executionID != parentExecution)
        throw AttemptAccounting::damage();
    // A steered child turn is checked against the family's turns, which
    // this build does not keep: no such scope passes.
    if (scope.childTurn)
        throw AttemptAccounting::damage();
}

std::shared_ptr<RequestPermit> AgentSession::admitOwnAttempt(const RequestScope& scope, const std::string& attemptID,
    bool allowWhileQueuePaused)
{
    admissionPrecheck(scope);
    costLimitReachedError();
    if (closed_ || (queuePaused() && !allowWhileQueuePaused) || scope.ownerGeneration != stopCount_)
        throw Cancelled();
    // An attempt id is admitted once.
    if (!JSON::isNull(budget_.accounting.entry(attemptID)))
        throw AttemptAccounting::damage();
    const JSON record = AccountingRecords::attemptRecordData(scope, attemptID, id_, AccountingRecords::admitted,
        budget_.accounting.revision() + 1);
    try {
        appendAccountingRecord(AttemptAccounting::attemptType, record);
    } catch (...) {
        recordAccountingFailure(std::current_exception());
        throw;
    }
    auto permit = std::make_shared<RequestPermit>(attemptID);
    budget_.requestPermits[attemptID] = permit;
    return permit;
}

void AgentSession::markOwnAttemptDispatched(const RequestScope& scope, const std::string& attemptID,
    bool allowWhileQueuePaused)
{
    const auto found = budget_.requestPermits.find(attemptID);
    if (closed_ || (queuePaused() && !allowWhileQueuePaused) || scope.ownerGeneration != stopCount_
        || found == budget_.requestPermits.end() || found->second->isCancelled())
        throw Cancelled();
    costLimitReachedError();
    const JSON& admission = JSON::member(budget_.accounting.entry(attemptID), "admission");
    if (JSON::isNull(admission) || !JSON::equals(JSON::member(admission, "scope"), requestScopeJSON(scope)))
        throw AttemptAccounting::damage();
    const JSON record = recordInState(admission, AccountingRecords::dispatched, budget_.accounting.revision() + 1);
    try {
        appendAccountingRecord(AttemptAccounting::attemptType, record);
    } catch (...) {
        recordAccountingFailure(std::current_exception());
        throw;
    }
    budget_.inFlightBudgetAttempts.insert(attemptID);
}

std::optional<JSON> AgentSession::settleOwnAttempt(const AttemptSettlement& settlement)
{
    const RequestScope& scope = settlement.scope;
    const RequestObservation& observation = settlement.observation;
    const std::string attemptID = observation.attemptID;
    const JSON entry = budget_.accounting.entry(attemptID);
    const JSON& admission = JSON::member(entry, "admission");
    const JSON scopeJSON = requestScopeJSON(scope);
    if (JSON::isNull(admission) || !JSON::equals(JSON::member(admission, "scope"), scopeJSON)
        || observation.sessionID != scope.sourceSessionID || observation.turnID != scope.turnID
        || observation.purpose != scope.purpose)
        throw AttemptAccounting::damage();

    if (!settlement.dispatched) {
        const JSON record = recordInState(admission, AccountingRecords::notDispatched, budget_.accounting.revision() + 1);
        try {
            appendAccountingRecord(AttemptAccounting::attemptType, record);
        } catch (...) {
            releaseAttempt(attemptID);
            throw;
        }
        releaseAttempt(attemptID);
        return std::nullopt;
    }
    if (const JSON& earlier = JSON::member(entry, "contribution"); !JSON::isNull(earlier)) {
        releaseAttempt(attemptID);
        return earlier;
    }

    std::optional<std::string> delegationID;
    if (scope.delegation)
        delegationID = JSON::stringValue(JSON::member(*scope.delegation, "delegationID"));
    JSON record = costRecordData(observation, scope.budgetOwnerSessionID, delegationID);
    if (scope.sideParents)
        JSON::setMember(record, "sideParents", JSON::member(scopeJSON, "sideParents"));
    try {
        if (std::optional<AttemptAccounting::Charge> charge
            = AttemptAccounting::charge(record, entry, budget_.accounting.revision(), scopeJSON))
            appendAccountingRecord(charge->kind, charge->data);
    } catch (...) {
        releaseAttempt(attemptID);
        throw;
    }
    refreshCostLimitFailure();
    JSON contribution = JSON::member(budget_.accounting.entry(attemptID), "contribution");
    releaseAttempt(attemptID);
    if (JSON::isNull(contribution))
        return std::nullopt;
    return contribution;
}

void AgentSession::releaseAttempt(const std::string& attemptID)
{
    if (const auto found = budget_.requestPermits.find(attemptID); found != budget_.requestPermits.end()) {
        found->second->clearCancellation();
        budget_.requestPermits.erase(found);
    }
    budget_.inFlightBudgetAttempts.erase(attemptID);
    refreshCostLimitFailure();
}

void AgentSession::registerPermit(const std::shared_ptr<RequestPermit>& permit, std::int64_t stopCount)
{
    budget_.requestPermits[permit->attemptID()] = permit;
    // Stopped after the lifecycle was made: the provider client's next check
    // ends the attempt.
    if (closed_ || stopCount_ != stopCount)
        permit->cancel();
}

JSON AgentSession::listUnsettledAttempts(const std::optional<std::string>& after) const
{
    refuseManagedSubagentControl();
    if (closed_)
        throw AgentError("session_closed", "Session runtime is unloaded");
    JSON::Array page;
    bool more = false;
    // While the chat may still change its own accounting, nothing is listed.
    if (!runTask_ && budget_.requestPermits.empty() && budget_.inFlightBudgetAttempts.empty()) {
        std::vector<std::string> ids;
        for (const auto& member : JSON::objectMembers(budget_.accounting.attempts())) {
            if (after && !(member.key > *after))
                continue;
            if (CostReconciliation::isUnsettled(JSON::member(member.value, "admission"),
                    JSON::member(member.value, "contribution"), id_))
                ids.push_back(member.key);
        }
        std::sort(ids.begin(), ids.end());
        more = ids.size() > CostReconciliation::pageLimit;
        ids.resize(std::min(ids.size(), CostReconciliation::pageLimit));
        for (std::string& id : ids)
            page.emplace_back(std::move(id));
    }
    JSON next = more ? page.back() : JSON();
    return JSON::makeObject({ { "attemptIds", JSON(std::move(page)) }, { "next", std::move(next) } });
}

JSON AgentSession::reconcileCapturedCosts(const JSON::Array& evidence)
{
    refuseManagedSubagentControl();
    if (closed_ || runTask_ || !budget_.requestPermits.empty() || !budget_.inFlightBudgetAttempts.empty())
        throw AgentError("session_busy", "Wait for settlement before reconciling captured costs");
    if (evidence.size() > CostReconciliation::evidenceLimit)
        throw CostReconciliation::damage();

    for (const JSON& item : evidence) {
        try {
            const std::string attemptID = JSON::stringValue(JSON::member(item, "attemptId")).value_or("");
            const JSON entry = budget_.accounting.entry(attemptID);
            const RequestScope scope
                = CostReconciliation::checkedScope(item, JSON::member(entry, "admission"), id_);
            if (scope.delegation && scope.budgetOwnerSessionID == id_) {
                const std::optional<std::string> delegationID
                    = JSON::stringValue(JSON::member(*scope.delegation, "delegationID"));
                const JSON& plan
                    = JSON::member(JSON::member(delegation_.subagents.coding, "plans"), delegationID.value_or(""));
                if (!JSON::equals(JSON::member(JSON::member(plan, "origin"), "link"), *scope.delegation))
                    throw CostReconciliation::damage();
            }
            const std::optional<double> usd = CostReconciliation::reportedUSD(item);
            if (!usd)
                continue;
            JSON record;
            const JSON& stored = JSON::member(entry, "contribution");
            if (JSON::integerValue(JSON::member(stored, "reported")) == 1) {
                // The gateway's own report reached the chat first; a capture
                // that read another figure for it changes nothing (and is no
                // reason to stop the chat for good).
                if (JSON::numberValue(JSON::member(stored, "usd")) != *usd)
                    continue;
                record = stored;
            } else {
                std::optional<std::string> delegationID;
                if (scope.delegation)
                    delegationID = JSON::stringValue(JSON::member(*scope.delegation, "delegationID"));
                record = costRecordData(CostReconciliation::observation(item, scope, profile_),
                    scope.budgetOwnerSessionID, delegationID);
                if (scope.sideParents) {
                    const JSON coded = requestScopeJSON(scope);
                    JSON::setMember(record, "sideParents", JSON::member(coded, "sideParents"));
                    JSON::setMember(record, "scope", coded);
                }
            }
            if (std::optional<AttemptAccounting::Charge> charge
                = AttemptAccounting::charge(record, entry, budget_.accounting.revision(), JSON())) {
                appendAccountingRecord(charge->kind, charge->data);
                refreshCostLimitFailure();
            }
        } catch (...) {
            recordAccountingFailure(std::current_exception());
            throw;
        }
    }
    return costPayload();
}

} // namespace quix
