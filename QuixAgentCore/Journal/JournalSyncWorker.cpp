#include "Journal/JournalSyncWorker.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace quix {

namespace {

// The workers of the process that have a round asked for or answers still to
// deliver; only settleAll() looks at it.
struct BusyWorkers {
    std::mutex lock;
    std::condition_variable idle;
    int count { 0 };
};

BusyWorkers& busyWorkers()
{
    static BusyWorkers workers;
    return workers;
}

} // namespace

JournalSyncWorker::JournalSyncWorker(Synchronize synchronize)
    : synchronize_(std::move(synchronize))
{
}

JournalSyncWorker::~JournalSyncWorker()
{
    stop();
}

void JournalSyncWorker::noteWritten(std::uint64_t written)
{
    std::lock_guard guard(lock_);
    written_ = written;
}

void JournalSyncWorker::adopt(std::uint64_t offset)
{
    std::vector<std::pair<Completion, bool>> answers;
    {
        std::lock_guard guard(lock_);
        written_ = offset;
        durable_ = offset;
        requested_ = std::min(requested_, offset);
        // Waiters the adopted size covers are answered now: no round will.
        publish(true, offset, answers);
        settleIfIdle();
    }
    deliver(answers);
}

std::uint64_t JournalSyncWorker::durableOffset() const
{
    std::lock_guard guard(lock_);
    return durable_;
}

bool JournalSyncWorker::hasFailed() const
{
    std::lock_guard guard(lock_);
    return failed_;
}

bool JournalSyncWorker::hasUndurableBytes() const
{
    std::lock_guard guard(lock_);
    return written_ > durable_;
}

bool JournalSyncWorker::needsRound() const
{
    return !failed_ && requested_ > durable_;
}

void JournalSyncWorker::becomeBusy()
{
    if (busy_)
        return;
    busy_ = true;
    BusyWorkers& workers = busyWorkers();
    std::lock_guard guard(workers.lock);
    workers.count += 1;
}

void JournalSyncWorker::settleIfIdle()
{
    if (!busy_ || needsRound())
        return;
    busy_ = false;
    BusyWorkers& workers = busyWorkers();
    std::lock_guard guard(workers.lock);
    workers.count -= 1;
    if (workers.count == 0)
        workers.idle.notify_all();
}

void JournalSyncWorker::request(std::uint64_t offset)
{
    whenDurable(offset, {});
}

void JournalSyncWorker::whenDurable(std::uint64_t offset, Completion completion)
{
    std::unique_lock lock(lock_);
    const bool known = offset <= durable_ || failed_ || stopped_;
    if (known) {
        const bool durable = offset <= durable_;
        lock.unlock();
        if (completion)
            completion(durable);
        return;
    }
    if (completion)
        waiters_.push_back(Waiter { offset, std::move(completion) });
    requested_ = std::max(requested_, offset);
    becomeBusy();
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // Without a thread the round runs here, as it did before there
            // were workers; its failure reaches the waiters and poisons the
            // writer, which is all a deferred round's failure does.
            lock.unlock();
            try {
                synchronizeNow(false);
            } catch (...) {
            }
            return;
        }
    }
    lock.unlock();
    wake_.notify_one();
}

void JournalSyncWorker::publish(bool succeeded, std::uint64_t target, std::vector<std::pair<Completion, bool>>& answers)
{
    if (succeeded)
        durable_ = std::max(durable_, target);
    else
        failed_ = true;
    auto kept = waiters_.begin();
    for (auto waiter = waiters_.begin(); waiter != waiters_.end(); ++waiter) {
        if (waiter->offset <= durable_) {
            answers.emplace_back(std::move(waiter->completion), true);
        } else if (failed_) {
            answers.emplace_back(std::move(waiter->completion), false);
        } else {
            if (kept != waiter)
                *kept = std::move(*waiter);
            ++kept;
        }
    }
    waiters_.erase(kept, waiters_.end());
}

void JournalSyncWorker::deliver(std::vector<std::pair<Completion, bool>>& answers) noexcept
{
    for (auto& [completion, durable] : answers)
        completion(durable);
    answers.clear();
}

void JournalSyncWorker::run()
{
    std::vector<std::pair<Completion, bool>> answers;
    std::unique_lock lock(lock_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || needsRound(); });
        if (!needsRound()) {
            settleIfIdle();
            return;
        }
        lock.unlock();
        std::unique_lock synchronizing(syncLock_);
        lock.lock();
        // An inline synchronization may have covered the request meanwhile.
        if (!needsRound()) {
            synchronizing.unlock();
            settleIfIdle();
            continue;
        }
        const std::uint64_t target = written_;
        lock.unlock();

        bool succeeded = true;
        try {
            synchronize_();
        } catch (...) {
            // The failure is the waiters' answer; the writer's own
            // synchronization function has poisoned it already.
            succeeded = false;
        }

        lock.lock();
        publish(succeeded, target, answers);
        synchronizing.unlock();
        lock.unlock();
        deliver(answers);
        lock.lock();
        settleIfIdle();
    }
}

void JournalSyncWorker::synchronizeNow(bool force)
{
    std::vector<std::pair<Completion, bool>> answers;
    std::unique_lock synchronizing(syncLock_);
    std::unique_lock lock(lock_);
    if (!force && durable_ >= written_)
        return;
    const std::uint64_t target = written_;
    lock.unlock();
    try {
        synchronize_();
    } catch (...) {
        lock.lock();
        publish(false, target, answers);
        synchronizing.unlock();
        lock.unlock();
        deliver(answers);
        lock.lock();
        settleIfIdle();
        throw;
    }
    lock.lock();
    publish(true, target, answers);
    synchronizing.unlock();
    lock.unlock();
    deliver(answers);
    lock.lock();
    // The worker may be woken for a round this covered; it finds nothing to do.
    settleIfIdle();
}

void JournalSyncWorker::stop() noexcept
{
    std::vector<std::pair<Completion, bool>> answers;
    {
        std::lock_guard guard(lock_);
        if (stopped_)
            return;
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        for (Waiter& waiter : waiters_)
            answers.emplace_back(std::move(waiter.completion), waiter.offset <= durable_);
        waiters_.clear();
        requested_ = std::min(requested_, durable_);
        settleIfIdle();
    }
    deliver(answers);
}

bool JournalSyncWorker::settleAll()
{
    BusyWorkers& workers = busyWorkers();
    std::unique_lock lock(workers.lock);
    if (workers.count == 0)
        return false;
    workers.idle.wait(lock, [&] { return workers.count == 0; });
    return true;
}

} // namespace quix
