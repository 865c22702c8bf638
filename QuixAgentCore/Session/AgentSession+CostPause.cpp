#include "Session/AgentSession.h"

#include "Accounting/CostPauseRestoration.h"
#include "Accounting/RequestPermit.h"
#include "Concurrency/Cancelled.h"
#include "Concurrency/Clock.h"
#include "Concurrency/Task.h"
#include "Concurrency/WakeSignal.h"
#include "Session/AgentSteeringCoordinator.h"
#include "Values/RandomUUID.h"

#include <algorithm>
#include <chrono>
#include <cmath>

// The cost pause of a chat.
//
// Every finished request of a chat outside a family budget is counted once
// into its spend and journaled as one cost record. When the spend reaches the
// chat's limit the chat stops spending: a chat with work (a run, queued or
// steering messages, a delivery) pauses, cancels what it has in flight, holds
// its queue and shows why; a chat at rest only records the stop, so the
// budget check refuses new work without a pause to resume from. The pause is
// in the state record, so it survives a restart, and it lasts until a Resume
// after the limit was raised.
//
// The pause counters are mirrored into the chat's pause clock at once, in
// the same step (SessionBudget::mirror*), so other actors and tasks prepared
// under an earlier generation see every pause, release and stop.
//
// A resume goes through three steps: `beginCostResume` accepts it (the resume
// count grows, so every generation taken before is stale) and leaves the chat
// paused with a resume pending; `completeCostResume`, at the start of the
// continuation run, waits for the side-budget parents and applies it under
// the clock's lock; a failed Resume puts back the snapshot taken before it
// began. A new pause while a resume is pending makes that resume stale.

namespace quix {

namespace {

// How long a resume waits for a side-budget parent before it reads the
// parent's state again.
constexpr std::chrono::milliseconds parentResumeRecheck { 60'000 };

constexpr std::string_view pauseErrorMessage = "Paused at the cost limit; Resume goes on from here.";

// The model still owes a reply to a user message, a tool result or a
// compaction summary.
bool invitesContinuation(const ChatMessage& message)
{
    return message.role == "user" || message.role == "toolResult" || (message.role == "system" && message.kind == "compaction");
}

} // namespace

// --- Counting finished requests -----------------------------------------------

void AgentSession::recordRequestCost(const std::string& attemptID, const std::string& purpose, const JSON& metadata)
{
    if (delegation_.subagents.hasOrigin())
        return;
    // A request admitted on the attempt accounting is settled there.
    const JSON& entry = JSON::member(JSON::member(budget_.accounting.coding, "attempts"), attemptID);
    if (!JSON::isNull(JSON::member(entry, "admission")))
        return;
    const std::string* outcome = JSON::member(metadata, "outcome").stringIfAny();
    if (!outcome || *outcome == "running")
        return;
    if (closed_ && !runTask_)
        return;
    if (!budget_.countedAttempts.insert(attemptID))
        return;
    // FIXME: a chat with a family budget appends this record through its
    // attempt accounting instead, once that accounting keeps its records;
    // until then it is written like any other chat's, so its spend is kept.

    JSON::Object data;
    data.set("attemptId", JSON(attemptID));
    data.set("purpose", JSON(purpose));
    data.set("outcome", JSON(*outcome));
    const JSON& cost = JSON::member(JSON::member(metadata, "gateway"), "cost");
    const std::optional<double> usd = JSON::numberValue(JSON::member(cost, "usd"));
    const std::string* status = JSON::member(cost, "status").stringIfAny();
    if (status && *status == "reported" && usd && std::isfinite(*usd) && *usd >= 0) {
        budget_.spend.usd += *usd;
        budget_.spend.reported += 1;
        data.set("usd", JSON(*usd));
        data.set("reported", JSON(1));
    } else {
        budget_.spend.unreported += 1;
        data.set("usd", JSON(0));
        data.set("unreported", JSON(1));
        data.set("status", JSON(status ? *status : std::string("unreported")));
    }
    budget_.spendTracked = true;
    // The request's usage is known to no attempt entry: count it as a
    // reopened chat does from the spend, or the live chat and the reopened
    // one would tell different usage.
    if (!budget_.familyBudgetEnabled)
        budget_.accounting.reconcileUnknownUsage(budget_.spend.reported, budget_.spend.unreported, budget_.spend.usd);

    if (journal_) {
        try {
            journal_->append(JSON::makeObject({
                                 { "type", JSON("custom") },
                                 { "customType", JSON(std::string(AttemptAccounting::costType)) },
                                 { "data", JSON(std::move(data)) },
                             }),
                randomUUIDText(), runTask_ ? SessionJournal::Sync::No : SessionJournal::Sync::Yes);
        } catch (...) {
            // The spend keeps the request, but a reopened chat would not: it
            // could spend past its limit again. The chat takes no further
            // request until it is reopened from what the journal holds.
            budget_.accountingFailure
                = AgentError("accounting_persistence", "Attempt accounting could not be saved; no further family requests may be sent");
        }
    }
    JSON payload = costPayload();
    if (budget_.costEventSink)
        budget_.costEventSink(id_, payload);
    publishEvent("cost.spend", std::move(payload));
    evaluateCostStop();
}

void AgentSession::evaluateCostStop()
{
    if (budget_.accountingFailure || !costLimitReached())
        return;
    pauseAtCostLimit(AgentError("cost_limit",
        "This chat reached its " + formatLimitUSD(*budget_.costLimitUSD) + " cost limit (" + formatLimitUSD(budget_.spend.usd)
            + " spent). Raise the limit to continue."));
}

// --- Pausing and releasing ------------------------------------------------------

AgentError AgentSession::costLimitPausedError()
{
    return AgentError("cost_limit", std::string(pauseErrorMessage));
}

std::string AgentSession::costPauseText() const
{
    if (budget_.sideBudgetParents.empty() && budget_.costLimitUSD)
        return "Paused at the cost limit: " + formatLimitUSD(budget_.spend.usd) + " spent of "
            + formatLimitUSD(*budget_.costLimitUSD) + ". Raise the limit above the spend, then choose Resume.";
    return "Paused at the shared cost limit. Raise the main chat\u2019s limit above the spend, then choose Resume.";
}

bool AgentSession::hasActiveWork() const
{
    // FIXME: family members queued, running or stopping count too, once the
    // session keeps the agent family's turns.
    return runTask_.has_value() || !lanes_.queue.empty() || !lanes_.steering.empty() || lanes_.delivering.has_value();
}

bool AgentSession::hasWorkToResume() const
{
    if (!budget_.costPendingCalls.empty() || budget_.costPendingCompaction || !lanes_.queue.empty() || !lanes_.steering.empty()
        || !budget_.costPausedMembers.empty() || !budget_.costPendingSidePauses.empty())
        return true;
    for (auto message = context_.rbegin(); message != context_.rend(); ++message) {
        if (!message->replayEligible || requestContext_.requestExclusions.contains(message->id))
            continue;
        return invitesContinuation(*message);
    }
    return false;
}

bool AgentSession::costPauseOutstanding() const
{
    return budget_.costPaused || budget_.costResumePending || !budget_.costPendingCalls.empty() || budget_.costPendingCompaction;
}

void AgentSession::cancelProviderRequests()
{
    // Cancelling may run a permit's action, which must not find the map
    // changing under it.
    const std::map<std::string, std::shared_ptr<RequestPermit>> permits = budget_.requestPermits;
    for (const auto& [attemptID, permit] : permits)
        permit->cancel();
}

void AgentSession::keepPendingCompaction()
{
    if (!compaction_.manualCompactionInFlight || budget_.costPendingCompaction)
        return;
    budget_.costPendingCompaction = true;
    budget_.costPendingCompactionFocus = compaction_.manualCompactionInFlightFocus;
}

void AgentSession::markPausedAtLimit()
{
    state_ = SessionState::paused;
    runStatus_ = RunStatus::cancelled;
    errorCode_ = "cost_limit";
    errorMessage_ = costPauseText();
}

bool AgentSession::isSideChat() const
{
    const std::string* parent = JSON::member(parentInfo_, "parentSessionId").stringIfAny();
    const std::string* relationship = JSON::member(parentInfo_, "relationship").stringIfAny();
    return parent && !(relationship && *relationship == "fork");
}

bool AgentSession::recordPendingMembership(bool paused)
{
    if (!isSideChat())
        return false;
    if (budget_.costPendingMembership && budget_.costPendingMembership->paused == paused)
        return true;
    budget_.costPendingMembership = SidePauseIntent { randomUUIDText(), paused };
    return true;
}

std::optional<SidePausePublication> AgentSession::sidePausePublication() const
{
    if (budget_.sideBudgetParents.empty())
        return std::nullopt;
    return SidePausePublication { budget_.costPauseClock->generation(),
        budget_.sideBudgetParents.back()->costPauseClock()->generation() };
}

void AgentSession::pauseAtCostLimit(const AgentError& reason)
{
    if (delegation_.subagents.hasOrigin())
        return;
    if (budget_.budgetStopIssued)
        return;
    budget_.budgetStopIssued = true;
    budget_.familyStopReason = reason;
    collectSidePauses();

    const bool resumeCancelled = supersedePendingResume();
    bool pausing = false;
    bool interruptsWork = false;
    if (!budget_.costPaused) {
        interruptsWork = hasActiveWork();
        pausing = interruptsWork || resumeCancelled;
    } else {
        pausing = resumeCancelled;
    }

    bool reportRecorded = false;
    try {
        if (pausing) {
            budget_.mirrorCostPaused(true);
            lanes_.queuePaused = true;
            if (interruptsWork)
                budget_.mirrorCostPauseCount(budget_.costPauseCount + 1);
            errorCode_ = "cost_limit";
            errorMessage_ = costPauseText();
            keepPendingCompaction();
            // A side chat's report for its root; it stays pending in the
            // state record until the root confirms it.
            if (interruptsWork)
                reportRecorded = recordPendingMembership(true);
            (void)writeNativeState();
        } else if (!budget_.costPendingSidePauses.empty()) {
            (void)writeNativeState();
        }
    } catch (const AgentError& error) {
        // The pause stays in force in memory; the stored failure refuses
        // every further request until the chat is reopened.
        budget_.accountingFailure = error;
        publishEvent("state");
        return;
    } catch (...) {
        budget_.accountingFailure = AgentError("accounting_damaged", "Attempt accounting is inconsistent; no further family requests may be sent");
        publishEvent("state");
        return;
    }

    cancelProviderRequests();
    if (budget_.costPaused) {
        if (delegation_.agentCoordinator)
            startPauseChildren();
        if (!runTask_) {
            state_ = SessionState::paused;
            runStatus_ = RunStatus::cancelled;
        }
    }
    if (reportRecorded)
        publishPendingMembership();
    stopSideChats(reason);
    publishEvent("state");
}

void AgentSession::startPauseChildren()
{
    const std::shared_ptr<AgentSteeringCoordinator> coordinator = delegation_.agentCoordinator;
    const CostPauseGeneration generation = budget_.costPauseClock->generation();
    (void)spawnTask(strand(),
        [](std::shared_ptr<AgentSteeringCoordinator> coordinator, std::shared_ptr<AgentSession> self,
            CostPauseGeneration generation) -> asio::awaitable<void> {
            co_await coordinator->pauseChildren(std::move(self), generation);
        }(coordinator, shared_from_this(), generation),
        "pause children at the cost limit");
}

bool AgentSession::releaseCostPause()
{
    const CostPauseSnapshot snapshot = costPauseSnapshot();
    const bool queuePaused = lanes_.queuePaused;
    const SessionState state = state_;
    const RunStatus runStatus = runStatus_;
    const auto putBack = [&] {
        restoreCostPause(snapshot);
        lanes_.queuePaused = queuePaused;
        state_ = state;
        runStatus_ = runStatus;
    };

    recomputeCostPausedMembers();
    try {
        if (!budget_.costPausedMembers.empty()) {
            (void)writeNativeState();
            return true;
        }
        budget_.mirrorCostPaused(false);
        lanes_.queuePaused = false;
        budget_.mirrorCostResumeCount(budget_.costResumeCount + 1);
        (void)recordPendingMembership(false);
        if (errorCode_ == "cost_limit") {
            errorCode_.reset();
            errorMessage_.reset();
        }
        if (state_ != SessionState::error && (!runTask_ || state_ == SessionState::paused)) {
            state_ = SessionState::idle;
            runStatus_ = RunStatus::idle;
        }
        (void)writeNativeState();
    } catch (const AgentError& error) {
        putBack();
        budget_.accountingFailure = error;
        return false;
    }
    if (!delegation_.subagents.hasOrigin() && delegation_.agentCoordinator)
        startResumeChildren(budget_.costPauseClock->generation());
    publishPendingMembership();
    return true;
}

bool AgentSession::releaseCostPauseLocked()
{
    bool released = false;
    const CostPauseClock& root
        = budget_.sideBudgetParents.empty() ? *budget_.costPauseClock : *budget_.sideBudgetParents.back()->costPauseClock();
    CostPauseClock::withBothLocked(root, *budget_.costPauseClock, [&] { released = releaseCostPause(); });
    return released;
}

void AgentSession::startResumeChildren(CostPauseGeneration generation)
{
    const std::shared_ptr<AgentSteeringCoordinator> coordinator = delegation_.agentCoordinator;
    (void)spawnTask(strand(),
        [](std::shared_ptr<AgentSteeringCoordinator> coordinator, std::shared_ptr<AgentSession> self,
            CostPauseGeneration generation) -> asio::awaitable<void> {
            co_await coordinator->resumePausedChildren(std::move(self), generation);
        }(coordinator, shared_from_this(), generation),
        "resume children after the cost pause");
}

void AgentSession::checkNotCostPaused() const
{
    if (budget_.costPaused)
        throw costLimitPausedError();
    // The parents' clocks mirror their pause, so no hop to their actors is
    // needed to read it.
    for (const std::shared_ptr<AgentSession>& parent : budget_.sideBudgetParents) {
        if (parent->costPauseClock()->isPaused())
            throw costLimitPausedError();
    }
    // FIXME: a delegated child is also held while its budget owner is paused
    // or its coordinator holds the owner's family, once children have a
    // budget owner.
}

bool AgentSession::isCostLimitStop(const std::exception_ptr& error) const
{
    const std::optional<AgentError> failure = AgentError::held(error);
    if (!failure)
        return false;
    if (failure->code == "cost_limit")
        return true;
    if (failure->code != "tool_unavailable" && failure->code != "subagent_closed")
        return false;
    try {
        checkNotCostPaused();
        return false;
    } catch (const AgentError&) {
        return true;
    }
}

// --- The resume state -----------------------------------------------------------

CostPauseSnapshot AgentSession::costPauseSnapshot() const
{
    return CostPauseSnapshot { budget_.costPaused, budget_.costPausedMembers, budget_.costPendingSidePauses,
        budget_.costPendingMembership, budget_.familyStopReason, budget_.budgetStopIssued, errorCode_, errorMessage_,
        budget_.costResumeCount };
}

void AgentSession::restoreCostPause(const CostPauseSnapshot& snapshot)
{
    budget_.mirrorCostPaused(snapshot.costPaused);
    budget_.costPausedMembers = snapshot.costPausedMembers;
    budget_.costPendingSidePauses = snapshot.costPendingSidePauses;
    budget_.costPendingMembership = snapshot.costPendingMembership;
    budget_.familyStopReason = snapshot.familyStopReason;
    budget_.budgetStopIssued = snapshot.budgetStopIssued;
    errorCode_ = snapshot.errorCode;
    errorMessage_ = snapshot.errorMessage;
    budget_.mirrorCostResumeCount(snapshot.costResumeCount);
    budget_.resumingCostPause = false;
    budget_.familyWaitResume = false;
    compaction_.compactOnResume = false;
    budget_.costResumePending = false;
    budget_.costResumeGeneration.reset();
}

void AgentSession::signalCostResumeWake()
{
    (void)spawnTask(strand(),
        [](std::shared_ptr<WakeSignal> wake) -> asio::awaitable<void> {
            wake->notifyAll();
            co_return;
        }(budget_.costResumeWake),
        "cost resume wake");
}

void AgentSession::enterCostPause()
{
    budget_.mirrorCostPaused(true);
    budget_.costResumePending = false;
    budget_.resumingCostPause = false;
    budget_.costResumeGeneration.reset();
    signalCostResumeWake();
    if (delegation_.agentCoordinator)
        startPauseChildren();
}

std::vector<std::string> AgentSession::beginCostResume()
{
    budget_.mirrorCostResumeCount(budget_.costResumeCount + 1);
    recomputeCostPausedMembers();
    budget_.costPendingSidePauses.clear();
    budget_.budgetStopIssued = false;
    budget_.costResumePending = true;
    budget_.resumingCostPause = !delegation_.subagents.hasOrigin() && delegation_.agentCoordinator != nullptr;
    budget_.costResumeGeneration = budget_.costPauseClock->generation();
    if (budget_.familyStopReason && budget_.familyStopReason->code == "cost_limit")
        budget_.familyStopReason.reset();
    return budget_.costPausedMembers;
}

asio::awaitable<void> AgentSession::completeCostResume(std::shared_ptr<AgentSession> session)
{
    struct Pending {
        bool pending { false };
        std::optional<CostPauseGeneration> generation;
        std::vector<std::shared_ptr<AgentSession>> parents;
        bool resumingChildren { false };
        std::shared_ptr<AgentSteeringCoordinator> coordinator;
    };
    const Pending pending = co_await session->perform([](AgentSession& s) {
        return Pending { s.budget_.costResumePending, s.budget_.costResumeGeneration, s.budget_.sideBudgetParents,
            s.budget_.resumingCostPause, s.delegation_.agentCoordinator };
    });
    if (!pending.pending)
        co_return;
    if (!pending.generation)
        throw Cancelled();
    const CostPauseGeneration generation = *pending.generation;
    for (auto parent = pending.parents.rbegin(); parent != pending.parents.rend(); ++parent) {
        co_await awaitParentResume(*parent);
        if (!generation.isCurrentStop())
            throw Cancelled();
    }
    if (pending.resumingChildren && pending.coordinator)
        co_await pending.coordinator->prepareChildrenResume(session, generation);
    co_await session->perform([&generation](AgentSession& s) {
        s.finishCostResume(generation, true);
        s.publishPendingMembership();
    });
    if (pending.coordinator)
        co_await pending.coordinator->resumePausedChildren(session, generation);
}

asio::awaitable<void> AgentSession::awaitParentResume(std::shared_ptr<AgentSession> parent)
{
    for (;;) {
        co_await checkCancellation();
        struct Reading {
            bool resumePending { false };
            bool paused { false };
            std::shared_ptr<WakeSignal> wake;
            std::shared_ptr<Clock> clock;
        };
        const Reading reading = co_await parent->perform([](AgentSession& p) {
            return Reading { p.budget_.costResumePending, p.budget_.costPaused, p.budget_.costResumeWake,
                p.runLoop_ ? p.runLoop_->clock() : nullptr };
        });
        if (reading.resumePending) {
            // The parent signals every change of its pause state, but a
            // signal between the reading above and the wait is not kept: the
            // wait is bounded, and the state read again after it.
            const std::shared_ptr<Clock> clock = reading.clock ? reading.clock : std::make_shared<SystemClock>();
            try {
                co_await withTimeout(*clock, parentResumeRecheck, reading.wake->wait());
            } catch (const TimedOut&) {
            }
            continue;
        }
        if (reading.paused)
            throw costLimitPausedError();
        co_return;
    }
}

void AgentSession::finishCostResume(const CostPauseGeneration& generation, bool active)
{
    CostPauseClock::withBothLocked(*budget_.costPauseClock, *budget_.costPauseClock, [&] { applyCostResume(generation, active); });
    signalCostResumeWake();
}

void AgentSession::applyCostResume(const CostPauseGeneration& generation, bool active)
{
    const std::optional<CostPauseGeneration>& kept = budget_.costResumeGeneration;
    if (!generation.isCurrentStop() || !kept || !(*kept == generation) || !budget_.costResumePending)
        throw Cancelled();
    const CostPauseSnapshot snapshot = costPauseSnapshot();
    budget_.mirrorCostPaused(false);
    budget_.costResumePending = false;
    budget_.resumingCostPause = false;
    budget_.costResumeGeneration.reset();
    if (errorCode_ == "cost_limit") {
        errorCode_.reset();
        errorMessage_.reset();
    }
    (void)recordPendingMembership(false);
    try {
        (void)writeNativeState(active);
    } catch (...) {
        restoreCostPause(snapshot);
        budget_.costResumePending = true;
        budget_.costResumeGeneration = generation;
        throw;
    }
}

bool AgentSession::supersedePendingResume()
{
    if (!budget_.costResumePending || !budget_.costResumeGeneration
        || budget_.costResumeGeneration->resumes != budget_.costResumeCount)
        return false;
    budget_.mirrorCostResumeCount(budget_.costResumeCount + 1);
    return true;
}

std::vector<std::string> AgentSession::liftCostPause()
{
    if (budget_.costPaused) {
        budget_.mirrorCostPaused(false);
        budget_.budgetStopIssued = false;
        budget_.mirrorCostResumeCount(budget_.costResumeCount + 1);
        budget_.costPendingSidePauses.clear();
        if (budget_.familyStopReason && budget_.familyStopReason->code == "cost_limit")
            budget_.familyStopReason.reset();
        if (errorCode_ == "cost_limit") {
            errorCode_.reset();
            errorMessage_.reset();
        }
        budget_.resumingCostPause = !delegation_.subagents.hasOrigin() && delegation_.agentCoordinator != nullptr;
    }
    return budget_.costPausedMembers;
}

// --- Restoring the pause at open ------------------------------------------------

void AgentSession::restoreCostPauseState(const std::optional<JSON>& stateRecord)
{
    // One sequence from two sets of rules: the pause decided from the
    // family's journals (the chat's own flag, the side chats that still
    // hold it, an ancestor that lists it), then the chat's own
    // reconciliation (the side report made to agree, an idle pause with
    // nothing to resume released, the record rewritten when it changed, the
    // clock set last whatever failed).
    const JSON record = stateRecord ? *stateRecord : JSON(JSON::Object {});
    const std::vector<std::string> savedMembers = budget_.costPausedMembers;
    const std::vector<std::string> savedPending = budget_.costPendingSidePauses;
    const bool savedPaused = JSON::boolValue(JSON::member(record, "costPaused")) == true;
    budget_.costPendingMembership = SidePauseIntent::decode(JSON::member(record, "costPendingMembership"));
    const std::optional<SidePauseIntent> savedMembership = budget_.costPendingMembership;

    std::exception_ptr failure;
    try {
        // FIXME: the registered side members and the reader of their
        // journals come with the side budget recovery; until then no other
        // chat's journal is consulted and no side chat is a member.
        const NoChatStateSource source;
        const std::set<std::string> sideMembers;
        // FIXME: a family turn at work makes the chat busy too, once the
        // session keeps the agent family's turns.
        const CostPauseRestoration restored
            = quix::restoreCostPause(stateRecord, id_, parentInfo_, isChatBusy(stateRecord, false), sideMembers, source);
        budget_.mirrorCostPaused(restored.paused);
        budget_.costPausedMembers = restored.members;
        budget_.costPendingSidePauses = restored.pending;

        if (budget_.costPaused || budget_.costPendingMembership)
            (void)recordPendingMembership(budget_.costPaused);
        if (budget_.costPaused) {
            lanes_.queuePaused = true;
            if (!savedPaused)
                markPausedAtLimit();
        }

        if (budget_.costPaused && !runTask_ && !hasWorkToResume()) {
            budget_.mirrorCostPaused(false);
            lanes_.queuePaused = !lanes_.queue.empty() || !lanes_.steering.empty();
            (void)recordPendingMembership(false);
            if (errorCode_ == "cost_limit") {
                errorCode_.reset();
                errorMessage_.reset();
            }
            if (state_ == SessionState::paused) {
                state_ = lanes_.queuePaused ? SessionState::paused : SessionState::idle;
                runStatus_ = lanes_.queuePaused ? RunStatus::cancelled : RunStatus::idle;
            }
        }

        if (budget_.costPausedMembers != savedMembers || budget_.costPendingSidePauses != savedPending
            || budget_.costPendingMembership != savedMembership || budget_.costPaused != savedPaused)
            (void)writeNativeState();
    } catch (...) {
        failure = std::current_exception();
    }

    CostPauseClock::Update update;
    update.pauses = budget_.costPauseCount;
    update.resumes = budget_.costResumeCount;
    update.paused = budget_.costPaused;
    update.stops = stopCount_;
    budget_.costPauseClock->update(update);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace quix
