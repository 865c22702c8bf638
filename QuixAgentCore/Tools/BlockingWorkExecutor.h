#pragma once

// The host-wide pool for blocking file work (the read, ls, find, grep, write
// and edit tools): 4 workers and 64 waiting places, shared by every
// workspace, so that a flood of file calls is refused instead of queueing
// without bound.
//
// A job cannot be interrupted on its thread, so cancellation is a flag the
// job reads between units of work (BlockingWorkCancellation::check). When
// the awaiting task is cancelled, a job still waiting for a worker leaves the
// queue at once and never runs; a running one has its flag set and the task
// still waits for it to end: what the job did is over before the call
// returns, and a value it computed after the cancellation is dropped.

#include "Values/JSON.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <atomic>
#include <functional>

namespace quix {

class WorkerPool;

class BlockingWorkCancellation {
public:
    // Throws Cancelled once the job's caller was cancelled.
    void check() const;
    [[nodiscard]] bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    void cancel() { cancelled_.store(true, std::memory_order_release); }

private:
    std::atomic<bool> cancelled_ { false };
};

class BlockingWorkExecutor {
public:
    using Job = std::function<JSON(const BlockingWorkCancellation&)>;

    // Uses `pool`, which must outlive this object.
    BlockingWorkExecutor(asio::any_io_executor executor, WorkerPool& pool);

    // The host-wide pool, made on first use: 4 workers, 64 waiting places.
    [[nodiscard]] static WorkerPool& fileWorkers();

    // Runs `job` on a worker and returns its value or rethrows what it threw.
    // Throws AgentError "tool_busy" "File workers and their waiting queue are
    // full. Retry after an active read or search finishes." at once when the
    // pool is full; Cancelled when the caller was cancelled before the job
    // started (the job then never runs), when the job stopped at a check, or
    // when the caller was cancelled while it ran.
    asio::awaitable<JSON> run(Job job);

private:
    asio::any_io_executor executor_;
    WorkerPool* pool_;
};

} // namespace quix
