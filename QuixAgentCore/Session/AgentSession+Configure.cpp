#include "Session/AgentSession.h"

#include "ToolCalls/ToolExecuting.h"

namespace quix {

// A chat's journal is bound to one provider binding when it is created, so a
// live session takes only a configuration that keeps the binding. A change
// that arrives during a run never reaches the running turn: it waits as the
// pending configuration, the run loop installs it when the run ends, and one
// run uses one configuration from start to end.
bool AgentSession::configure(Profile profile, std::string apiKey)
{
    refuseManagedSubagentControl();
    refuseClosed();
    if (!JSON::equals(profile.binding(), profile_.binding()))
        throw AgentError("session_conflict", "Changed API, endpoint or model requires a separately bound session");
    if (!runTask_) {
        applyConfiguration(std::move(profile), std::move(apiKey));
        return true;
    }
    pendingConfiguration_ = std::make_pair(std::move(profile), std::move(apiKey));
    publishEvent("state");
    return false;
}

void AgentSession::applyConfiguration(Profile profile, std::string apiKey)
{
    profile_ = std::move(profile);
    apiKey_ = std::move(apiKey);
    pendingConfiguration_.reset();
    markContextChanged("input-changed");
    requestContext_.currentContextCount.reset();
    resetRequestObservation();
    publishEvent("configured");
}

bool AgentSession::isQuiet() const noexcept
{
    return !runTask_ && lanes_.lanesEmpty();
}

bool AgentSession::isPausedIdle() const noexcept
{
    return !runTask_ && lanes_.queuePaused && !lanes_.queueEdits.hold;
}

std::optional<std::string> AgentSession::journalPath() const
{
    if (!journal_)
        return std::nullopt;
    return journal_->url().string();
}

bool AgentSession::toolsDisabled() const
{
    return dynamic_cast<const DisabledTools*>(tools_.get()) != nullptr;
}

void AgentSession::refuseClosed() const
{
    if (closed_)
        throw AgentError("session_closed", "Session runtime is unloaded");
}

void AgentSession::refuseManagedSubagentControl() const
{
    if (delegation_.subagents.hasOrigin())
        throw AgentError("managed_subagent", "Sub-agents are managed by their parent; only viewing and Stop are available");
}

void AgentSession::refuseWithoutSteering() const
{
    // Family records are written only by a host that drives the family through
    // its steering coordinator; without one, new work would go around the
    // family's own bookkeeping.
    if (delegation_.subagents.hasFamily() && !delegation_.agentCoordinator)
        throw AgentError("subagent_steering_disabled", "This family requires v3 execution; viewing and export remain available");
}

} // namespace quix
