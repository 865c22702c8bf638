#pragma once

// The host's one representation of cancellation.
//
// A task is cancelled from outside (TaskHandle::cancel). Inside the task,
// cancellation shows up in exactly one way: an awaited operation of this
// module throws `Cancelled`. Sleeping, waiting for the async gate, waiting for
// a wake signal and `checkCancellation()` all throw it; Asio's own
// `operation_aborted` never leaves this module. Anything that is not one of
// these operations keeps running: cancellation is cooperative, and a long loop
// that should stop calls `co_await checkCancellation()` between steps.
//
// Cancellation is sticky. Once a task has been cancelled, every later
// cancellable operation of that task throws again, also after the task caught
// an earlier `Cancelled` (the way a flush still runs its last step after its
// sleep was interrupted, and then stops at the next wait).
//
// `Cancelled` is not an `AgentError`: it is not a failure to be shown to the
// user. Code that turns a cancellation into a reply catches it by this type.

#include <asio/awaitable.hpp>

#include <exception>

namespace quix {

class Cancelled : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "Cancelled"; }
};

// Throws Cancelled when the calling task has been cancelled; returns at once
// otherwise. Never suspends.
asio::awaitable<void> checkCancellation();

// Whether the calling task has been cancelled. Never throws, never suspends.
asio::awaitable<bool> isCancelled();

} // namespace quix
