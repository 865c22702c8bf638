#pragma once

// The admission permit of one provider request attempt: the shared handle
// through which whoever must stop the attempt (a stop of the chat, the cost
// limit, a stale admission) stops its HTTP exchange.
//
// Cancelling sets the flag under the permit's lock and then runs the
// installed cancellation outside it, so that the cancellation may take the
// stream's own lock. Installing a cancellation on a permit that is already
// cancelled runs it at once; so whichever of cancel() and
// setCancellation() comes second still stops the stream. Once the attempt has
// ended its cancellation is cleared, so that a late cancel does nothing
// beyond setting the flag.
//
// Shared between the sessions, the provider client and the stream's
// callbacks; safe from any thread.

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quix {

class RequestPermit {
public:
    using Cancellation = std::function<void()>;

    // Not cancelled, with no cancellation installed.
    explicit RequestPermit(std::string attemptID = {});
    RequestPermit(const RequestPermit&) = delete;
    RequestPermit& operator=(const RequestPermit&) = delete;

    [[nodiscard]] const std::string& attemptID() const noexcept { return attemptID_; }

    // Installs the cancellation (the provider client's stops its stream),
    // replacing an earlier one; runs it at once when the permit is already
    // cancelled. (The request rules call this RequestPermit.attach.)
    void setCancellation(Cancellation cancellation);

    // Removes the cancellation.
    void clearCancellation();

    // Sets the cancelled flag for good, then runs the installed cancellation
    // (when there is one) outside the lock. Never fails.
    void cancel();

    [[nodiscard]] bool isCancelled() const;

    // Throws Cancelled when the permit is cancelled, else when the calling
    // task is. (The request rules call this RequestPermit.checkNotCancelled.)
    asio::awaitable<void> checkCancelled() const;

private:
    const std::string attemptID_;
    mutable std::mutex mutex_;
    bool cancelled_ { false };
    Cancellation cancellation_;
};

} // namespace quix
