#pragma once

// Internal: how this module starts coroutines. Included by .cpp files only.
//
// Asio's own first frame of a co_spawned coroutine awaits once before our
// code runs, with Asio's rule still on that any await of a cancelled
// coroutine throws operation_aborted. A cancellation delivered in that
// window (the coroutine is queued on its strand, and code already on that
// strand cancels it) would end the coroutine with a bare operation_aborted
// that no frame of ours ever saw. So every coroutine this module starts with
// a cancellation slot takes it from a RootCancellation, which holds a
// cancellation back until runAsRoot() has turned the rule off, and delivers
// it then.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/cancellation_type.hpp>

#include <exception>
#include <memory>

namespace quix::detail {

// The cancellation of one coroutine this module co_spawns. Bind slot() to
// the co_spawn's completion and pass the same object to runAsRoot(). Used on
// the coroutine's strand only.
class RootCancellation {
public:
    RootCancellation() = default;
    RootCancellation(const RootCancellation&) = delete;
    RootCancellation& operator=(const RootCancellation&) = delete;

    [[nodiscard]] asio::cancellation_slot slot() { return signal_.slot(); }

    // Delivers `type` to the coroutine at once when it has started, else at
    // its start. On the coroutine's strand (or before it was spawned).
    void cancel(asio::cancellation_type type);

private:
    friend asio::awaitable<void> runAsRoot(asio::awaitable<void>, std::shared_ptr<RootCancellation>);
    void start();

    asio::cancellation_signal signal_;
    asio::cancellation_type pending_ { asio::cancellation_type::none };
    bool hasStarted_ { false };
};

// The first frame of every coroutine this module co_spawns. It turns off
// Asio's rule that any co_await throws once the coroutine is cancelled (only
// this module's waits are cancellation points), then lets `cancellation`
// through (when given), runs `body`, and turns an escaping operation_aborted
// into Cancelled.
asio::awaitable<void> runAsRoot(asio::awaitable<void> body, std::shared_ptr<RootCancellation> cancellation = nullptr);

// `error`, or a Cancelled in its place when it is Asio's operation_aborted:
// what a co_spawned coroutine ended with, as the rest of the host may see it.
[[nodiscard]] std::exception_ptr translateAbort(std::exception_ptr error);

// `executor` itself when it is a strand, else a new strand on it: a
// coroutine's steps must never run in parallel, cancellation is delivered on
// the same strand, and a waiter resumed from another thread cannot run before
// the step that parked it has ended.
asio::any_io_executor serialExecutor(asio::any_io_executor executor);

} // namespace quix::detail
