#pragma once

// A reusable HTTP session: one connection cache that the exchanges started on
// it share, so that a request to the same gateway with the same headers goes
// out on a connection that is already open. HTTPStream.h explains the
// transfer thread that all sessions run on.

#include <cstdint>
#include <memory>

namespace quix {

namespace detail {
struct HTTPSessionState;
} // namespace detail

class HTTPSession {
public:
    HTTPSession();
    ~HTTPSession();

    HTTPSession(const HTTPSession&) = delete;
    HTTPSession& operator=(const HTTPSession&) = delete;

    // Finish-and-invalidate: exchanges already running on the session go on
    // to their normal end; once the last has ended, the session's connections
    // are closed. Exchanges are never started on an invalidated session by
    // the pool. Safe from any thread, also more than once.
    void finishAndInvalidate();

    [[nodiscard]] bool isInvalidated() const;
    // Number of exchanges running on the session.
    [[nodiscard]] std::int64_t runningCount() const;

    // For the transfer machinery: the shared state the transfers hold.
    [[nodiscard]] const std::shared_ptr<detail::HTTPSessionState>& state() const { return state_; }

private:
    std::shared_ptr<detail::HTTPSessionState> state_;
};

} // namespace quix
