#pragma once

// A one-time event that a plain thread (a worker, a pipe reader, the child
// reaper) sets and a coroutine awaits.
//
// Setting and checking both happen on the signal's own strand: set() posts a
// small task there that records the event and wakes the waiters, and a wait
// checks the record there before it parks. So an event set between the check
// and the park cannot be missed, which a plain flag beside a WakeSignal
// could not promise.

#include "Concurrency/Actor.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <memory>

namespace quix {

class CompletionSignal : public Actor {
    struct State;

public:
    explicit CompletionSignal(asio::any_io_executor executor);
    ~CompletionSignal() override;

    // Records the event and wakes every waiter. Idempotent; any thread.
    void set();

    // Returns once the event is set (at once when it is). Throws Cancelled
    // when the caller is cancelled before or meanwhile.
    asio::awaitable<void> wait();

    // Returns once the event is set, whatever happens to the caller: for the
    // wait that must follow a cancellation. Never throws.
    asio::awaitable<void> waitToEnd();

private:
    static asio::awaitable<void> waitOnStrand(std::shared_ptr<State> state);
    static asio::awaitable<void> markSet(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

} // namespace quix
