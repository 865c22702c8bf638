#pragma once

// Wakes every coroutine waiting at the moment of the notification. A
// notification is not remembered: a coroutine that starts waiting after it
// waits for the next one. So check the condition first (on the strand that
// guards it), then wait, and check again after waking.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace quix {

class WakeSignal {
    struct State;

public:
    WakeSignal();
    // Waiters still parked are resumed with Cancelled.
    ~WakeSignal();

    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Returns after the next notifyAll(). Throws Cancelled when the caller is
    // cancelled while waiting (or before).
    asio::awaitable<void> wait();

    // Resumes each current waiter exactly once. Safe from any thread.
    void notifyAll();

    [[nodiscard]] std::size_t waiterCount() const;

private:
    std::shared_ptr<State> state_;
};

} // namespace quix
