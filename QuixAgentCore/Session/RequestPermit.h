#pragma once

// The admission permit of one provider request attempt in flight. Stopping a
// chat cancels every permit it holds: the flag is set under the permit's lock,
// then the handler that aborts the request runs outside it, so a handler may
// take other locks.

#include <functional>
#include <mutex>

namespace quix {

class RequestPermit {
public:
    using CancellationHandler = std::function<void()>;

    RequestPermit() = default;
    RequestPermit(const RequestPermit&) = delete;
    RequestPermit& operator=(const RequestPermit&) = delete;

    // Sets the cancelled flag, then calls the handler (when set) outside the
    // lock. Never fails.
    void cancel();

    void setCancellationHandler(CancellationHandler handler);
    [[nodiscard]] bool isCancelled() const;

private:
    mutable std::mutex mutex_;
    bool cancelled_ { false };
    CancellationHandler onCancel_;
};

} // namespace quix
