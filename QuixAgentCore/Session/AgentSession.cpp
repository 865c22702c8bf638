#include "Session/AgentSession.h"

#include "Concurrency/Clock.h"
#include "Concurrency/WakeSignal.h"
#include "Accounting/RequestPermit.h"
#include "ToolCalls/ToolExecuting.h"
#include "Values/RandomUUID.h"

#include <algorithm>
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
    , titleTask_(parameters.titleTask)
    , utilityPurpose_(std::move(parameters.utilityPurpose))
    , reportsUnknownToolOutcomes_(parameters.reportsUnknownToolOutcomes)
    , displayClock_(std::move(parameters.displayClock))
    , displayEpoch_(randomUUIDText())
{
    compaction_.compactionPolicy = parameters.compactionPolicy;
    compaction_.autoCompaction = parameters.autoCompaction;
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
    lanes_.commands = std::move(commands);
    lanes_.commandsGeneration += 1;
}

void AgentSession::setStopCount(std::int64_t count)
{
    stopCount_ = count;
    budget_.mirrorStopCount(count);
}

void AgentSession::setCostResumeCount(std::int64_t count)
{
    budget_.mirrorCostResumeCount(count);
}

void AgentSession::setCostPauseCount(std::int64_t count)
{
    budget_.mirrorCostPauseCount(count);
}

void AgentSession::syncCostPauseClock(bool paused)
{
    budget_.mirrorCostPaused(paused);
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
    requestContext_.markChanged(std::move(reason));
}

void AgentSession::resetRequestObservation()
{
    observation_.reset();
}

void AgentSession::invalidateDisplay(std::optional<std::string> id, bool reset)
{
    display_.invalidate(id, reset);
}

std::string AgentSession::displayRevision() const
{
    return displayEpoch_ + ":" + std::to_string(display_.displayGeneration);
}

std::string AgentSession::presentationTimeline()
{
    if (display_.cachedPresentationTimeline)
        return *display_.cachedPresentationTimeline;
    std::string lineage = display_.checkpointLineage.value_or("root");
    const auto branch = std::find_if(visible_.rbegin(), visible_.rend(),
        [](const ChatMessage& message) { return message.kind == "branch"; });
    if (branch != visible_.rend())
        lineage = branch->id;
    display_.cachedPresentationTimeline = lineage;
    return lineage;
}

void AgentSession::markRecentRowsChanged(std::optional<std::string> rowID, double observedAt)
{
    if (display_.readModel.noteRowChanged(visible_, streaming_.partialID, rowID, observedAt))
        invalidateDisplay(rowID, false);
}

bool AgentSession::costLimitReached() const
{
    return budget_.costLimitReached();
}

void AgentSession::refreshCostLimitFailure()
{
    // FIXME: the cost-limit failure and its message belong to the cost
    // accounting, which this build does not have yet; until then a stored
    // "cost_limit" failure is only dropped when the spend is below the limit.
    if (budget_.accountingFailure && budget_.accountingFailure->code == "cost_limit" && !costLimitReached())
        budget_.accountingFailure.reset();
}

void AgentSession::setClosed(bool closed, bool accepting)
{
    // The clock keeps its own lock, and no lock is held across two sessions:
    // a budget owner reads a member's clock under that clock's lock alone.
    closed_ = closed;
    budget_.costPauseClock->setAccepting(accepting);
}

void AgentSession::recordFamilyUserStop()
{
    // Only a root session of a contract-version-4 family with a family run
    // records the user's stop; no family of this build has one.
    if (delegation_.subagents.hasOrigin() || delegation_.agentContractVersion < 4 || !delegation_.subagents.hasFamily())
        return;
}

void AgentSession::publishManagedProgress()
{
    if (!delegation_.managedProgress)
        return;
    if (delegation_.managedProgressTask && !delegation_.managedProgressTask->isFinished())
        return;
    const bool active = delegation_.agentLease ? !delegation_.agentTurnClosed : !delegation_.subagents.hasTerminal();
    if (!active)
        return;
    delegation_.managedProgressTask = spawnTask(strand(), [](AsyncHook progress) -> asio::awaitable<void> {
        co_await progress();
    }(delegation_.managedProgress),
        "managed child progress");
}

// --- Host settings -----------------------------------------------------------

void AgentSession::setCostEventSink(CostEventSink sink, std::string hostEpoch)
{
    budget_.costEventSink = std::move(sink);
    budget_.costEventEpoch = std::move(hostEpoch);
}

void AgentSession::setFamilyHandlers(std::function<void(std::int64_t)> familyCancelled,
    std::function<void()> managedCancellation)
{
    delegation_.familyCancelled = std::move(familyCancelled);
    delegation_.managedCancellation = std::move(managedCancellation);
}

void AgentSession::setAgentCoordinator(std::shared_ptr<AgentSteeringCoordinator> coordinator)
{
    delegation_.agentCoordinator = std::move(coordinator);
}

void AgentSession::setSubagentCoordinator(std::shared_ptr<SubagentCoordinator> coordinator)
{
    delegation_.subagentCoordinator = std::move(coordinator);
}

void AgentSession::addRequestPermit(std::string attemptID, std::shared_ptr<RequestPermit> permit)
{
    budget_.requestPermits[std::move(attemptID)] = std::move(permit);
}

void AgentSession::removeRequestPermit(const std::string& attemptID)
{
    budget_.requestPermits.erase(attemptID);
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
