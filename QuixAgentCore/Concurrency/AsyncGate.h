#pragma once

// A lock that may be held across awaits: the way two tasks avoid
// interleaving a multi-step operation on shared state. Waiters are served
// strictly in arrival order; a release hands the gate straight to the oldest
// waiter, so a newcomer can never overtake it. Not re-entrant: a task that
// acquires a gate it already holds waits forever.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace quix {

class AsyncGate {
    struct State;

public:
    // Holds the gate until destroyed or released. Move-only.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&& other) noexcept;
        ~Guard();

        // Releases early; does nothing when already released.
        void release();
        [[nodiscard]] bool isHolding() const { return state_ != nullptr; }

    private:
        friend class AsyncGate;
        explicit Guard(std::shared_ptr<State> state);

        std::shared_ptr<State> state_;
    };

    AsyncGate();
    // Waiters still queued are resumed with Cancelled.
    ~AsyncGate();

    AsyncGate(const AsyncGate&) = delete;
    AsyncGate& operator=(const AsyncGate&) = delete;

    // Waits for the gate, after everyone who asked before. Throws Cancelled
    // when the caller is cancelled while waiting (or before); its place in
    // the line is then given up and the others keep theirs.
    asio::awaitable<Guard> acquire();

    [[nodiscard]] bool isLocked() const;
    [[nodiscard]] std::size_t waiterCount() const;

private:
    std::shared_ptr<State> state_;
};

} // namespace quix
