#pragma once

// The actor of one chat.
//
// A session numbers every observable change of its state as an event of its
// in-memory event log and tells the host through its change handler, which
// announces the change to the application. The log keeps the newest events
// only: past 4,608 it is trimmed to the newest 4,096, and a reader that fell
// behind resynchronises from a snapshot. The log is not persisted; it starts
// empty each time a session object is made.
//
// Stopping is synchronous and never fails: it raises the stop generation,
// holds the queue and marks the new state. Closing stops the session for good;
// afterwards it refuses configuration and submissions as unloaded.

#include "Concurrency/Actor.h"
#include "Provider/RetrySettings.h"
#include "Values/JSON.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace quix {

enum class SessionState { idle, running, stopping, paused, error };

class AgentSession : public Actor, public std::enable_shared_from_this<AgentSession> {
public:
    // Called after every published event with the session id and the event's
    // sequence number.
    using ChangeHandler = std::function<void(const std::string& sessionId, std::int64_t sequence)>;
    // Called with the session id and the cost payload whenever the spending of
    // the session changes.
    using CostEventSink = std::function<void(const std::string& sessionId, JSON payload)>;

    static constexpr std::size_t eventLogTrimThreshold = 4'608;
    static constexpr std::size_t eventLogKept = 4'096;

    AgentSession(asio::any_io_executor executor, std::string id, ChangeHandler changed);
    ~AgentSession() override;

    [[nodiscard]] const std::string& id() const noexcept { return id_; }

    // --- On the session's actor -------------------------------------------

    // Appends {"seq", "type", "payload"} with the next sequence number, trims
    // the log, then calls the change handler. Never fails, never suspends.
    void publishEvent(std::string type, JSON payload);

    // Raises the stop generation, holds the queue and publishes "state".
    // `family` is true for the user's stop. Never fails, never suspends.
    void stopRunOnStrand(bool family);

    // --- From anywhere (hops onto the actor) -------------------------------

    asio::awaitable<void> stopRun(bool family);
    // Stops the session for good. Never fails.
    asio::awaitable<void> close();
    asio::awaitable<void> setRetrySettings(QuixProviderRules::RetrySettings settings);
    asio::awaitable<void> setCostEventSink(CostEventSink sink, std::string hostEpoch);

    [[nodiscard]] asio::awaitable<std::int64_t> sequence();
    [[nodiscard]] asio::awaitable<std::deque<JSON>> events();
    [[nodiscard]] asio::awaitable<SessionState> state();
    [[nodiscard]] asio::awaitable<std::int64_t> stopCount();
    [[nodiscard]] asio::awaitable<bool> isQueuePaused();
    [[nodiscard]] asio::awaitable<bool> isClosed();
    [[nodiscard]] asio::awaitable<QuixProviderRules::RetrySettings> retrySettings();

private:
    std::string id_;
    ChangeHandler changed_;
    CostEventSink costEventSink_;
    std::string costEventEpoch_;

    std::deque<JSON> events_;
    std::int64_t sequence_ { 0 };

    SessionState state_ { SessionState::idle };
    std::int64_t stopCount_ { 0 };
    bool queuePaused_ { false };
    bool closed_ { false };
    QuixProviderRules::RetrySettings retrySettings_;
};

} // namespace quix
