#pragma once

// Internal building blocks of the concurrency module; nothing outside
// QuixAgentCore/Concurrency includes this file.
//
// Every primitive that makes a coroutine wait (the gate, the wake signal, the
// virtual clock, task joins, the worker pool) parks a `Waiter` in its own
// list and later resumes it. A waiter holds the coroutine's completion
// handler; resuming posts that handler to the coroutine's own executor, so a
// coroutine never continues on the thread that woke it. The handler type is
// known only in Suspension.cpp, which keeps Asio's templates out of the
// headers.

#include "Concurrency/Cancelled.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace quix::detail {

class Waiter {
public:
    virtual ~Waiter() = default;
    // Resumes the parked coroutine on its executor. An error of
    // asio::error::operation_aborted makes `suspend` throw Cancelled. Called
    // exactly once per waiter, by whoever took it out of its list.
    virtual void resume(std::error_code error) = 0;
};

using WaiterPtr = std::shared_ptr<Waiter>;

// Suspends the calling coroutine. `park` runs once, during the suspension,
// and either stores the waiter for a later resume or resumes it at once.
// However the waiter is resumed meanwhile (by park itself, or by another
// thread that took it from the list the moment park put it there), the
// coroutine continues only after `park` has returned, so park may still use
// what it captured after handing the waiter over. What stays forbidden is
// touching the coroutine's frame from whoever resumes the waiter, after
// resume(): store results first, then resume.
// When the caller is cancelled, `unpark` runs (on the caller's executor); it
// returns true when it took the waiter back out of its list, and the wait then
// throws Cancelled. Without `unpark` the wait cannot be cancelled. A caller
// that is already cancelled throws Cancelled before parking, unless the wait
// is uncancellable.
//
// Both functions are taken by reference and must be named locals of the
// caller: g++ 12 destroys temporaries of a co_await full-expression twice
// when the awaited coroutine throws.
using Park = std::function<void(WaiterPtr)>;
using Unpark = std::function<bool(const WaiterPtr&)>;
asio::awaitable<void> suspend(const Park& park, const Unpark& unpark);

// A one-time event with any number of waiters: `set` resumes every waiter and
// lets later waits return at once.
class Completion {
public:
    void set();
    [[nodiscard]] bool isSet() const;
    // Returns once `set` has been called. Not cancellable.
    asio::awaitable<void> wait();

private:
    mutable std::mutex lock_;
    bool isSet_ { false };
    std::vector<WaiterPtr> waiters_;
};

// Removes `waiter` from `list`; true when it was there.
bool eraseWaiter(std::vector<WaiterPtr>& list, const WaiterPtr& waiter);

// Runs `body` and stores its value in `*result`, so that the machinery behind
// it can be written once for awaitable<void>.
template<class T>
asio::awaitable<void> storeResult(asio::awaitable<T> body, std::optional<T>* result)
{
    result->emplace(co_await std::move(body));
}

} // namespace quix::detail
