#pragma once

// A one-time event that a plain thread (a worker, a pipe reader, the child
// reaper) sets and coroutines await.
//
// A flag beside a wake signal is not enough: an event set between a waiter's
// look at the flag and its parking would be missed, because a wake signal
// forgets notifications nobody waits for. So each waiter looks and parks in
// one step on its own strand and leaves that strand's name behind, and set()
// delivers the wake-up as a small task on each such strand: it can only run
// after the waiter has parked.

#include "Concurrency/WakeSignal.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace quix {

class CompletionSignal : public std::enable_shared_from_this<CompletionSignal> {
public:
    // Waits that must outlast a cancellation run as tasks on `executor`.
    explicit CompletionSignal(asio::any_io_executor executor);

    // Records the event and wakes every waiter. Idempotent; any thread.
    void set();

    // Returns once the event is set (at once when it is). Throws Cancelled
    // when the caller is cancelled before or meanwhile.
    asio::awaitable<void> wait();

    // Returns once the event is set, whatever happens to the caller: for the
    // wait that must follow a cancellation. Never throws. The signal must be
    // owned by a shared_ptr.
    asio::awaitable<void> waitToEnd();

private:
    static asio::awaitable<void> wake(std::shared_ptr<CompletionSignal> signal);
    static asio::awaitable<void> passThrough(std::shared_ptr<CompletionSignal> signal);

    const asio::any_io_executor executor_;
    WakeSignal wake_;
    std::mutex lock_;
    bool isSet_ { false };
    std::vector<asio::any_io_executor> waiterStrands_;
};

} // namespace quix
