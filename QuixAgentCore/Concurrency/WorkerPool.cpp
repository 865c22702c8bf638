#include "Concurrency/WorkerPool.h"

#include "Concurrency/Cancelled.h"

#include <algorithm>
#include <cassert>

namespace quix {

WorkerPoolFull::WorkerPoolFull(std::size_t workers, std::size_t waitingPlaces)
    : message_("Worker pool full (workers: " + std::to_string(workers) + ", waiting places: "
        + std::to_string(waitingPlaces) + ")")
{
}

struct WorkerPool::Pending {
    explicit Pending(std::unique_ptr<Job> job)
        : job(std::move(job))
    {
    }

    std::unique_ptr<Job> job;
    std::exception_ptr error;
    detail::Completion done;
};

WorkerPool::WorkerPool(std::size_t workerCount, std::size_t waitingPlaces)
    : workerCount_(std::max<std::size_t>(workerCount, 1))
    , waitingPlaces_(waitingPlaces)
{
    assert(workerCount >= 1);
    threads_.reserve(workerCount_);
    for (std::size_t i = 0; i < workerCount_; ++i)
        threads_.emplace_back([this] { workerLoop(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wakeWorkers_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

asio::awaitable<void> WorkerPool::runJob(std::unique_ptr<Job> job, std::shared_ptr<Ticket> ticket)
{
    auto pending = std::make_shared<Pending>(std::move(job));
    {
        std::lock_guard guard(lock_);
        if (busy_ + queue_.size() >= workerCount_ + waitingPlaces_)
            throw WorkerPoolFull(workerCount_, waitingPlaces_);
        queue_.push_back(pending);
        ++outstanding_;
        // The pool's lock may be held while a ticket's is taken, never the
        // reverse.
        if (ticket) {
            std::lock_guard ticketGuard(ticket->lock_);
            ticket->pool_ = this;
            ticket->pending_ = pending;
        }
    }
    wakeWorkers_.notify_one();
    co_await pending->done.wait();
    if (pending->error)
        std::rethrow_exception(pending->error);
}

bool WorkerPool::Ticket::withdraw()
{
    WorkerPool* pool = nullptr;
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard guard(lock_);
        pool = pool_;
        pending = pending_.lock();
    }
    return pool && pending && pool->withdraw(pending);
}

bool WorkerPool::withdraw(const std::shared_ptr<Pending>& pending)
{
    {
        std::lock_guard guard(lock_);
        const auto found = std::find(queue_.begin(), queue_.end(), pending);
        if (found == queue_.end())
            return false;
        queue_.erase(found);
    }
    pending->job.reset();
    pending->error = std::make_exception_ptr(Cancelled());
    pending->done.set();
    std::lock_guard guard(lock_);
    if (--outstanding_ == 0)
        settled_.notify_all();
    return true;
}

std::size_t WorkerPool::waitingJobs()
{
    std::lock_guard guard(lock_);
    return queue_.size();
}

bool WorkerPool::settle()
{
    std::unique_lock guard(lock_);
    if (outstanding_ == 0)
        return false;
    settled_.wait(guard, [this] { return outstanding_ == 0; });
    return true;
}

void WorkerPool::workerLoop()
{
    std::unique_lock guard(lock_);
    for (;;) {
        wakeWorkers_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        auto pending = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
        guard.unlock();
        try {
            pending->job->run();
        } catch (...) {
            pending->error = std::current_exception();
        }
        // The job's captures may hold the caller's data; they go before the
        // caller continues.
        pending->job.reset();
        guard.lock();
        --busy_;
        guard.unlock();
        pending->done.set();
        guard.lock();
        if (--outstanding_ == 0)
            settled_.notify_all();
    }
}

} // namespace quix
