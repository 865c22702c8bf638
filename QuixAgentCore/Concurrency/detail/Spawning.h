#pragma once

// Internal: how this module starts coroutines. Included by .cpp files only.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace quix::detail {

// The first frame of every coroutine this module co_spawns. It turns off
// Asio's rule that any co_await throws once the coroutine is cancelled (only
// this module's waits are cancellation points), runs `body`, and turns an
// escaping operation_aborted into Cancelled.
asio::awaitable<void> runAsRoot(asio::awaitable<void> body);

// `executor` itself when it is a strand, else a new strand on it: a
// coroutine's steps must never run in parallel, and cancellation is
// delivered on the same strand.
asio::any_io_executor serialExecutor(asio::any_io_executor executor);

} // namespace quix::detail
