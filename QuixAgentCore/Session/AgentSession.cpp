#include "Session/AgentSession.h"

namespace quix {

namespace {

// Reads one field on the session's actor.
template<class T, class Read>
asio::awaitable<T> readOnStrand(AgentSession* session, Read read)
{
    co_return read(session);
}

} // namespace

AgentSession::AgentSession(asio::any_io_executor executor, std::string id, ChangeHandler changed)
    : Actor(std::move(executor))
    , id_(std::move(id))
    , changed_(std::move(changed))
{
}

AgentSession::~AgentSession() = default;

void AgentSession::publishEvent(std::string type, JSON payload)
{
    sequence_ += 1;
    events_.push_back(JSON::makeObject({
        { "seq", JSON(static_cast<double>(sequence_)) },
        { "type", JSON(std::move(type)) },
        { "payload", std::move(payload) },
    }));
    if (events_.size() > eventLogTrimThreshold)
        events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(events_.size() - eventLogKept));
    if (changed_)
        changed_(id_, sequence_);
}

void AgentSession::stopRunOnStrand(bool)
{
    stopCount_ += 1;
    queuePaused_ = true;
    // Without a live run there is nothing to wind down: the session rests
    // paused, except that an error stays visible.
    if (state_ != SessionState::error)
        state_ = SessionState::paused;
    publishEvent("state", JSON::Object {});
}

asio::awaitable<void> AgentSession::stopRun(bool family)
{
    auto self = shared_from_this();
    co_await onStrand([](AgentSession* session, bool family) -> asio::awaitable<void> {
        session->stopRunOnStrand(family);
        co_return;
    }(this, family));
}

asio::awaitable<void> AgentSession::close()
{
    auto self = shared_from_this();
    co_await onStrand([](AgentSession* session) -> asio::awaitable<void> {
        session->closed_ = true;
        session->stopRunOnStrand(false);
        co_return;
    }(this));
}

asio::awaitable<void> AgentSession::setRetrySettings(QuixProviderRules::RetrySettings settings)
{
    auto self = shared_from_this();
    co_await onStrand([](AgentSession* session, QuixProviderRules::RetrySettings settings) -> asio::awaitable<void> {
        session->retrySettings_ = settings;
        co_return;
    }(this, settings));
}

asio::awaitable<void> AgentSession::setCostEventSink(CostEventSink sink, std::string hostEpoch)
{
    auto self = shared_from_this();
    co_await onStrand([](AgentSession* session, CostEventSink sink, std::string epoch) -> asio::awaitable<void> {
        session->costEventSink_ = std::move(sink);
        session->costEventEpoch_ = std::move(epoch);
        co_return;
    }(this, std::move(sink), std::move(hostEpoch)));
}

asio::awaitable<std::int64_t> AgentSession::sequence()
{
    auto self = shared_from_this();
    co_return co_await onStrand(readOnStrand<std::int64_t>(this, [](AgentSession* s) { return s->sequence_; }));
}

asio::awaitable<std::deque<JSON>> AgentSession::events()
{
    auto self = shared_from_this();
    co_return co_await onStrand(readOnStrand<std::deque<JSON>>(this, [](AgentSession* s) { return s->events_; }));
}

asio::awaitable<SessionState> AgentSession::state()
{
    auto self = shared_from_this();
    co_return co_await onStrand(readOnStrand<SessionState>(this, [](AgentSession* s) { return s->state_; }));
}

asio::awaitable<std::int64_t> AgentSession::stopCount()
{
    auto self = shared_from_this();
    co_return co_await onStrand(readOnStrand<std::int64_t>(this, [](AgentSession* s) { return s->stopCount_; }));
}

asio::awaitable<bool> AgentSession::isQueuePaused()
{
    auto self = shared_from_this();
    co_return co_await onStrand(readOnStrand<bool>(this, [](AgentSession* s) { return s->queuePaused_; }));
}

asio::awaitable<bool> AgentSession::isClosed()
{
    auto self = shared_from_this();
    co_return co_await onStrand(readOnStrand<bool>(this, [](AgentSession* s) { return s->closed_; }));
}

asio::awaitable<QuixProviderRules::RetrySettings> AgentSession::retrySettings()
{
    auto self = shared_from_this();
    co_return co_await onStrand(readOnStrand<QuixProviderRules::RetrySettings>(this, [](AgentSession* s) { return s->retrySettings_; }));
}

} // namespace quix
