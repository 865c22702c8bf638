#include "Session/AgentSession.h"

#include "Session/SessionTime.h"

namespace quix {

void AgentSession::publishEvent(std::string type, JSON payload)
{
    // A parent following this child's spend sees the payload before the event
    // is numbered, so its own accounting never lags behind the log.
    if (type == "cost.spend" && childCostObserver_)
        childCostObserver_(payload);

    recordMonitoringPhase(monitoringPhase(), uptimeMilliseconds());

    sequence_ += 1;
    // Built member by member in key order: the payload moves in rather than
    // being copied out of an initializer list, and the members need no sort.
    // Every streamed delta publishes an event, so this runs per token.
    JSON::Object::Storage members;
    members.reserve(3);
    members.push_back(JSONMember { "payload", std::move(payload) });
    members.push_back(JSONMember { "seq", JSON(static_cast<double>(sequence_)) });
    members.push_back(JSONMember { "type", JSON(std::move(type)) });
    events_.push_back(JSON(JSON::Object::fromMembers(std::move(members), JSON::Object::OnRepeat::KeepLast)));
    // The log grows back from 4,096 to 4,608 between trims, so the trim runs
    // at most once every 513 events.
    if (events_.size() > eventLogTrimThreshold)
        events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(events_.size() - eventLogKept));
    if (changed_)
        changed_(id_, sequence_);
    publishManagedProgress();
}

void AgentSession::publishEvent(std::string type)
{
    publishEvent(std::move(type), JSON(JSON::Object {}));
}

std::string AgentSession::monitoringPhase() const
{
    switch (state_) {
    case SessionState::error:
        return "error";
    case SessionState::paused:
        return "paused";
    case SessionState::stopping:
        return "stopping";
    case SessionState::idle:
    case SessionState::running:
        break;
    }
    if (runStatus_ == RunStatus::compacting)
        return "compacting";
    if (runStatus_ == RunStatus::waitingTool)
        return "tool";
    if (modelActive_)
        return "model";
    if (state_ == SessionState::running)
        return "starting";
    return "idle";
}

void AgentSession::recordMonitoringPhase(std::string phase, double at)
{
    observation_.monitoring.notePhase(std::move(phase), at);
}

} // namespace quix
