#include "Drafts/DraftWriteEvents.h"

#include <utility>

namespace quix::app {

DraftWriteEvents::DraftWriteEvents(MainQueue& queue, Apply apply)
    : queue_(queue)
    , state_(std::make_shared<State>(State { std::move(apply), {} }))
{
}

DraftWriteEvents::Handler DraftWriteEvents::handler() const
{
    return [queue = &queue_, state = state_](const std::string& chatID, bool hasContent, std::int64_t sequence) {
        queue->async([state, chatID, hasContent, sequence] {
            const auto last = state->lastApplied.find(chatID);
            if (last != state->lastApplied.end() && sequence <= last->second)
                return;
            state->lastApplied.insert_or_assign(chatID, sequence);
            state->apply(chatID, hasContent);
        });
    };
}

} // namespace quix::app
