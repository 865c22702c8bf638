#pragma once

// The bounded pool for blocking work (files, processes): a fixed number of
// worker threads and a fixed number of waiting places. A coroutine hands a
// blocking function over and is resumed on its own executor with the result,
// so no strand is ever blocked. When every worker is busy and every waiting
// place is taken, run() refuses at once instead of queueing without bound.

#include "Concurrency/detail/Suspension.h"

#include <asio/awaitable.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace quix {

// The refusal of a full pool. Callers turn it into their own AgentError.
class WorkerPoolFull : public std::exception {
public:
    WorkerPoolFull(std::size_t workers, std::size_t waitingPlaces);
    // "Worker pool full (workers: <n>, waiting places: <m>)"
    [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class WorkerPool {
    struct Pending;

public:
    // A job's place in the queue, through which its caller takes it back
    // while it still waits for a worker. Shared between the caller and the
    // pool; any thread may withdraw.
    class Ticket {
    public:
        // Removes the job when it still waits: it never runs, its caller
        // gets Cancelled and its waiting place is free at once. False when
        // the job has started or ended, or is not queued yet.
        bool withdraw();

    private:
        friend class WorkerPool;
        std::mutex lock_;
        WorkerPool* pool_ { nullptr };
        std::weak_ptr<Pending> pending_;
    };

    // `workerCount` must be at least 1.
    WorkerPool(std::size_t workerCount, std::size_t waitingPlaces);
    // Runs the work already accepted, then joins the workers.
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `fn()` on a worker and returns its value, or rethrows what it
    // threw, on the caller's executor. Throws WorkerPoolFull at once when
    // the pool is full. Not cancellable: a blocking function cannot be
    // interrupted, so the caller waits for it to end.
    //
    // With a ticket, the caller may take the job back while it waits.
    template<class F>
    asio::awaitable<std::invoke_result_t<F&>> run(F fn, std::shared_ptr<Ticket> ticket = nullptr)
    {
        using R = std::invoke_result_t<F&>;
        // The job is named before the await: see the note on lambdas in
        // Concurrency.h.
        if constexpr (std::is_void_v<R>) {
            auto job = makeJob(std::move(fn));
            co_await runJob(std::move(job), std::move(ticket));
        } else {
            std::optional<R> result;
            auto job = makeJob([&result, fn = std::move(fn)]() mutable { result.emplace(fn()); });
            co_await runJob(std::move(job), std::move(ticket));
            co_return std::move(*result);
        }
    }

    // Blocks until no job of this pool is waiting or running and its caller
    // has been handed the outcome; true when it waited for one. For tests
    // that run their executors until idle, which cannot see work on the
    // pool's own threads; a job that waits for the executor never settles.
    bool settle();

    // Jobs accepted and not yet started.
    [[nodiscard]] std::size_t waitingJobs();

    [[nodiscard]] std::size_t workerCount() const { return workerCount_; }
    [[nodiscard]] std::size_t waitingPlaces() const { return waitingPlaces_; }

private:
    class Job {
    public:
        virtual ~Job() = default;
        virtual void run() = 0;
    };
    template<class F>
    class FunctionJob final : public Job {
    public:
        explicit FunctionJob(F fn)
            : fn_(std::move(fn))
        {
        }
        void run() override { fn_(); }

    private:
        F fn_;
    };

    template<class F>
    static std::unique_ptr<Job> makeJob(F fn)
    {
        return std::make_unique<FunctionJob<F>>(std::move(fn));
    }

    asio::awaitable<void> runJob(std::unique_ptr<Job> job, std::shared_ptr<Ticket> ticket);
    bool withdraw(const std::shared_ptr<Pending>& pending);
    void workerLoop();

    const std::size_t workerCount_;
    const std::size_t waitingPlaces_;
    std::mutex lock_;
    std::condition_variable wakeWorkers_;
    std::deque<std::shared_ptr<Pending>> queue_;
    std::size_t busy_ { 0 };
    // Accepted and not yet handed back to the caller.
    std::size_t outstanding_ { 0 };
    std::condition_variable settled_;
    bool stopping_ { false };
    std::vector<std::thread> threads_;
};

} // namespace quix
