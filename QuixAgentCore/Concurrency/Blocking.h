#pragma once

// The bridge from plain threads into the loop: the stdin reader thread,
// signal handling and main() run an awaitable on the loop and block until it
// ends. Never from a loop thread: blocking there could deadlock the loop.

#include "Concurrency/detail/Suspension.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <optional>
#include <utility>

namespace quix {

// Runs `body` on `executor` (on a strand of its own unless `executor` is a
// strand) and blocks the calling thread until it ends. Returns its value or
// rethrows what it threw; throws Cancelled when the loop was destroyed with
// the work still queued. Asserts that the caller is not a loop thread.
void runBlocking(asio::any_io_executor executor, asio::awaitable<void> body);

template<class T>
T runBlocking(asio::any_io_executor executor, asio::awaitable<T> body)
{
    std::optional<T> result;
    runBlocking(std::move(executor), detail::storeResult(std::move(body), &result));
    return std::move(*result);
}

} // namespace quix
