#include "Session/AgentSession.h"

#include "Concurrency/Clock.h"
#include "Concurrency/WakeSignal.h"
#include "Accounting/RequestPermit.h"
#include "ToolCalls/ToolExecuting.h"
#include "Values/RandomUUID.h"

#include <chrono>

namespace quix {

std::string_view sessionStateName(SessionState state) noexcept
{
    switch (state) {
    case SessionState::idle:
        return "idle";
    case SessionState::running:
        return "running";
    case SessionState::stopping:
        return "stopping";
    case SessionState::paused:
        return "paused";
    case SessionState::error:
        return "error";
    }
    return "idle";
}

std::string_view runStatusName(RunStatus status) noexcept
{
    switch (status) {
    case RunStatus::idle:
        return "idle";
    case RunStatus::running:
        return "running";
    case RunStatus::waitingTool:
        return "waitingTool";
    case RunStatus::retrying:
        return "retrying";
    case RunStatus::compacting:
        return "compacting";
    case RunStatus::failed:
        return "failed";
    case RunStatus::cancelled:
        return "cancelled";
    }
    return "idle";
}

std::optional<RunStatus> runStatusNamed(std::string_view name) noexcept
{
    for (RunStatus status : { RunStatus::idle, RunStatus::running, RunStatus::waitingTool, RunStatus::retrying,
             RunStatus::compacting, RunStatus::failed, RunStatus::cancelled }) {
        if (runStatusName(status) == name)
            return status;
    }
    return std::nullopt;
}

AgentSession::AgentSession(Passkey, asio::any_io_executor executor, OpenParameters& parameters)
    : Actor(std::move(executor))
    , id_(std::move(parameters.sessionID))
    , readOnly_(parameters.readOnly)
    , profile_(std::move(parameters.profile))
    , resources_(std::move(parameters.resources))
    , cwd_(std::move(parameters.cwd))
    , directory_(std::move(parameters.directory))
    , client_(std::move(parameters.client))
    , tools_(parameters.tools ? std::move(parameters.tools) : std::make_shared<DisabledTools>())
    , traces_(std::move(parameters.traces))
    , apiKey_(std::move(parameters.apiKey))
    , changed_(std::move(parameters.changed))
    , costPauseClock_(std::make_shared<CostPauseClock>())
    , costResumeWake_(std::make_shared<WakeSignal>())
    , compactionPolicy_(parameters.compactionPolicy)
    , autoCompaction_(parameters.autoCompaction)
    , titleTask_(parameters.titleTask)
    , utilityPurpose_(std::move(parameters.utilityPurpose))
    , reportsUnknownToolOutcomes_(parameters.reportsUnknownToolOutcomes)
    , displayClock_(std::move(parameters.displayClock))
    , displayEpoch_(randomUUIDText())
{
}

AgentSession::~AgentSession() = default;

// --- Accessors with rules of their own ---------------------------------------

void AgentSession::setHistory(std::vector<ChatMessage> history)
{
    history_ = std::move(history);
    contentGeneration_ += 1;
}

void AgentSession::setVisible(std::vector<ChatMessage> visible)
{
    visible_ = std::move(visible);
    contentGeneration_ += 1;
}

void AgentSession::setCommands(JSON::Array commands)
{
    commands_ = std::move(commands);
    commandsGeneration_ += 1;
}

void AgentSession::setStopCount(std::int64_t count)
{
    stopCount_ = count;
    CostPauseClock::Update update;
    update.stops = count;
    costPauseClock_->update(update);
}

void AgentSession::setCostResumeCount(std::int64_t count)
{
    costResumeCount_ = count;
    CostPauseClock::Update update;
    update.resumes = count;
    costPauseClock_->update(update);
}

void AgentSession::setCostPauseCount(std::int64_t count)
{
    costPauseCount_ = count;
    CostPauseClock::Update update;
    update.pauses = count;
    costPauseClock_->update(update);
}

void AgentSession::syncCostPauseClock(bool paused)
{
    costPaused_ = paused;
    CostPauseClock::Update update;
    update.paused = paused;
    costPauseClock_->update(update);
}

void AgentSession::setModelActive(bool active)
{
    const bool wasActive = modelActive_;
    modelActive_ = active;
    if (wasActive && !active)
        refreshCostLimitFailure();
}

std::string AgentSession::resumeToken() const
{
    return displayEpoch_ + ":" + std::to_string(stopCount_);
}

// --- Services of neighbouring subsystems -------------------------------------

void AgentSession::markContextChanged(std::string reason)
{
    contextMutation_ += 1;
    contextResetReason_ = std::move(reason);
    currentContextCount_.reset();
    preparedContext_.reset();
}

void AgentSession::resetRequestObservation()
{
    lastRequestObservation_ = publishedObservation_;
    requestObservation_.reset();
    publishedObservation_ = JSON();
    observationEstimate_ = JSON();
    observationGeneration_ += 1;
    observationRevision_ += 1;
}

void AgentSession::invalidateDisplay(std::optional<std::string> id, bool reset)
{
    displayGeneration_ += 1;
    if (reset) {
        cachedPresentationTimeline_.reset();
        sentVersions_.clear();
        return;
    }
    if (id)
        sentVersions_.erase(*id);
}

bool AgentSession::costLimitReached() const
{
    return costLimitUSD_ && spend_.usd >= *costLimitUSD_;
}

void AgentSession::refreshCostLimitFailure()
{
    // FIXME: the cost-limit failure and its message belong to the cost
    // accounting, which this build does not have yet; until then a stored
    // "cost_limit" failure is only dropped when the spend is below the limit.
    if (accountingFailure_ && accountingFailure_->code == "cost_limit" && !costLimitReached())
        accountingFailure_.reset();
}

std::shared_ptr<CostPauseClock> AgentSession::budgetOwnerClock() const
{
    if (!sideBudgetParents_.empty() && sideBudgetParents_.back())
        return sideBudgetParents_.back()->costPauseClock();
    return costPauseClock_;
}

void AgentSession::setClosed(bool closed, bool accepting)
{
    const std::shared_ptr<CostPauseClock> owner = budgetOwnerClock();
    const std::lock_guard ownerLock(owner->mutex());
    const std::lock_guard ownLock(costPauseClock_->mutex());
    closed_ = closed;
    costPauseClock_->setAccepting(accepting);
}

asio::awaitable<bool> AgentSession::releaseSideBudgets()
{
    // A side conversation spends from its parents' budgets; releasing its
    // membership there is the cost accounting's, which this build does not
    // have. A chat without side-budget parents has nothing to release.
    co_return sideBudgetParents_.empty();
}

void AgentSession::recordFamilyUserStop()
{
    // Only a root session of a contract-version-4 family with a family run
    // records the user's stop; no family of this build has one.
    if (subagents_.hasOrigin() || agentContractVersion_ < 4 || !subagents_.hasFamily())
        return;
}

void AgentSession::publishManagedProgress()
{
    if (!managedProgress_)
        return;
    if (managedProgressTask_ && !managedProgressTask_->isFinished())
        return;
    const bool active = agentLease_ ? !agentTurnClosed_ : !subagents_.hasTerminal();
    if (!active)
        return;
    managedProgressTask_ = spawnTask(strand(), [](AsyncHook progress) -> asio::awaitable<void> {
        co_await progress();
    }(managedProgress_),
        "managed child progress");
}

// --- Host settings -----------------------------------------------------------

void AgentSession::setCostEventSink(CostEventSink sink, std::string hostEpoch)
{
    costEventSink_ = std::move(sink);
    costEventEpoch_ = std::move(hostEpoch);
}

void AgentSession::setFamilyHandlers(std::function<void(std::int64_t)> familyCancelled,
    std::function<void()> managedCancellation)
{
    familyCancelled_ = std::move(familyCancelled);
    managedCancellation_ = std::move(managedCancellation);
}

void AgentSession::setAgentCoordinator(std::shared_ptr<AgentSteeringCoordinator> coordinator)
{
    agentCoordinator_ = std::move(coordinator);
}

void AgentSession::setSubagentCoordinator(std::shared_ptr<SubagentCoordinator> coordinator)
{
    subagentCoordinator_ = std::move(coordinator);
}

void AgentSession::addRequestPermit(std::string attemptID, std::shared_ptr<RequestPermit> permit)
{
    requestPermits_[std::move(attemptID)] = std::move(permit);
}

void AgentSession::removeRequestPermit(const std::string& attemptID)
{
    requestPermits_.erase(attemptID);
}

asio::awaitable<void> AgentSession::stopRunFromHost(bool family)
{
    auto stop = [family](AgentSession& session) { session.stopRun(family); };
    co_await perform(std::move(stop));
}

asio::awaitable<void> AgentSession::setRetrySettingsFromHost(QuixProviderRules::RetrySettings settings)
{
    auto apply = [settings](AgentSession& session) { session.setRetrySettings(settings); };
    co_await perform(std::move(apply));
}

asio::awaitable<void> AgentSession::setCostEventSinkFromHost(CostEventSink sink, std::string hostEpoch)
{
    auto apply = [sink = std::move(sink), epoch = std::move(hostEpoch)](AgentSession& session) mutable {
        session.setCostEventSink(std::move(sink), std::move(epoch));
    };
    co_await perform(std::move(apply));
}

} // namespace quix
