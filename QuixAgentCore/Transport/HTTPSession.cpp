#include "Transport/HTTPSession.h"

#include "Transport/detail/HTTPTransferLoop.h"

namespace quix {

HTTPSession::HTTPSession()
    : state_(std::make_shared<detail::HTTPSessionState>(detail::HTTPTransferLoop::shared()))
{
}

HTTPSession::~HTTPSession() = default;

void HTTPSession::finishAndInvalidate()
{
    {
        std::lock_guard guard(state_->lock);
        if (state_->invalidated)
            return;
        state_->invalidated = true;
    }
    // The connections close on the transfer thread, which owns them, once no
    // transfer runs on the session any more.
    auto state = state_;
    state_->loop->post([state] { state->loop->closeIfFinished(*state); });
}

bool HTTPSession::isInvalidated() const
{
    std::lock_guard guard(state_->lock);
    return state_->invalidated;
}

std::int64_t HTTPSession::runningCount() const
{
    std::lock_guard guard(state_->lock);
    return state_->running;
}

} // namespace quix
