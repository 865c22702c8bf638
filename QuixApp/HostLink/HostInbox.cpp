#include "HostLink/HostInbox.h"

#include <memory>

namespace quix::app {

HostInbox::HostInbox(Schedule schedule, Deliver deliver)
    : schedule_(std::move(schedule))
    , deliver_(std::move(deliver))
{
}

void HostInbox::enqueue(TransportEvent event)
{
    bool wasScheduled = false;
    {
        std::lock_guard guard(lock_);
        const auto* frame = std::get_if<TransportEvent::Frame>(&event.value);
        const auto* type = frame ? textMember(frame->object, "type") : nullptr;
        const auto* sessionID = frame ? textMember(frame->object, "sessionId") : nullptr;
        const bool isEnd = !frame;
        if (type && *type == "session.changed" && sessionID) {
            const std::string key = *sessionID;
            displays_.insert_or_assign(key, std::move(event));
        } else if (isEnd) {
            // Never dropped, also past the limit (see the top of the header).
            pending_.push_back(std::move(event));
        } else if (pending_.size() >= limit) {
            std::vector<TransportEvent> kept;
            kept.push_back(TransportEvent::failed(overflowMessage));
            for (auto& waiting : pending_) {
                if (!std::holds_alternative<TransportEvent::Frame>(waiting.value))
                    kept.push_back(std::move(waiting));
            }
            pending_ = std::move(kept);
            displays_.clear();
        } else {
            pending_.push_back(std::move(event));
        }
        wasScheduled = std::exchange(scheduled_, true);
    }
    if (wasScheduled)
        return;
    schedule_([self = shared_from_this()] { self->deliver_(self->drain()); });
}

std::vector<TransportEvent> HostInbox::drain()
{
    std::vector<TransportEvent> result;
    {
        std::lock_guard guard(lock_);
        result.swap(pending_);
        result.reserve(result.size() + displays_.size());
        for (auto& [sessionID, event] : displays_)
            result.push_back(std::move(event));
        displays_.clear();
        scheduled_ = false;
    }
    return result;
}

} // namespace quix::app
