#include "Platform/Foundation/MainQueue.h"

#include <asio/any_io_executor.hpp>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <exception>
#include <vector>

namespace quix::app {

namespace detail {

struct ScheduledEntry {
    std::function<void()> work;
    Clock::TimePoint deadline;
    std::atomic<bool> isCancelled { false };
};

} // namespace detail

namespace {

std::atomic<MainQueue*> installed { nullptr };

// The event that tells the main thread's loop that work is queued.
const QEvent::Type wakeEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

void reportEscapedError()
{
    std::fputs("Main queue work ended with an unexpected error; no payload logged\n", stderr);
}

} // namespace

// The Qt side: an object on the main thread that receives the wake-up events,
// and the timer of the earliest deadline.
struct MainQueue::QtBridge {
    class Receiver final : public QObject {
    public:
        explicit Receiver(MainQueue& queue)
            : queue_(queue)
        {
        }

    protected:
        void customEvent(QEvent* event) override
        {
            if (event->type() == wakeEventType)
                queue_.wakeFromQt();
        }

    private:
        MainQueue& queue_;
    };

    explicit QtBridge(MainQueue& queue)
        : receiver(queue)
    {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &receiver, [&queue] { queue.wakeFromQt(); });
    }

    Receiver receiver;
    QTimer timer;
};

asio::execution_context& MainExecutor::query(asio::execution::context_t) const noexcept
{
    return *queue_;
}

void MainExecutor::post(std::unique_ptr<detail::MainJob> job) const
{
    queue_->post(std::move(job));
}

ScheduledWork::ScheduledWork(std::shared_ptr<detail::ScheduledEntry> entry)
    : entry_(std::move(entry))
{
}

void ScheduledWork::cancel() const
{
    // The entry stays in the queue's list until its deadline and is skipped
    // then; the handle may outlive the queue, so it never reaches into it.
    if (entry_)
        entry_->isCancelled = true;
}

bool ScheduledWork::isCancelled() const
{
    return !entry_ || entry_->isCancelled;
}

MainQueue::MainQueue(Clock& clock)
    : clock_(clock)
    , isVirtualTime_(dynamic_cast<VirtualClock*>(&clock) != nullptr)
    , mainThread_(std::this_thread::get_id())
{
    MainQueue* expected = nullptr;
    [[maybe_unused]] const bool isOnlyQueue = installed.compare_exchange_strong(expected, this);
    assert(isOnlyQueue && "one main queue at a time");
    qt_ = std::make_unique<QtBridge>(*this);
    actor_ = std::make_unique<Actor>(asio::any_io_executor(executor()));
}

MainQueue::~MainQueue()
{
    // Dropping a job may destroy a coroutine whose frame queues more work (a
    // waiter resumed as it goes), so the lists are emptied until they stay
    // empty, each time outside the lock.
    for (;;) {
        std::deque<std::unique_ptr<detail::MainJob>> jobs;
        std::multimap<Clock::TimePoint, std::shared_ptr<detail::ScheduledEntry>> scheduled;
        {
            std::lock_guard guard(lock_);
            jobs.swap(jobs_);
            scheduled.swap(scheduled_);
        }
        if (jobs.empty() && scheduled.empty())
            break;
    }
    // The main actor's strand and Asio's services (strands, timers) go
    // before the queue they post to.
    actor_.reset();
    shutdown();
    destroy();
    qt_.reset();
    MainQueue* self = this;
    installed.compare_exchange_strong(self, nullptr);
}

MainQueue& MainQueue::shared()
{
    MainQueue* queue = installed.load();
    assert(queue && "no main queue");
    return *queue;
}

MainQueue* MainQueue::current() noexcept
{
    return installed.load();
}

bool MainQueue::isMainThread() const noexcept
{
    return std::this_thread::get_id() == mainThread_;
}

void MainQueue::async(std::function<void()> work)
{
    post(std::make_unique<detail::MainFunctionJob<std::function<void()>>>(std::move(work)));
}

ScheduledWork MainQueue::asyncAfter(Clock::Duration delay, std::function<void()> work)
{
    auto entry = std::make_shared<detail::ScheduledEntry>();
    entry->work = std::move(work);
    const auto deadline = clock_.now() + delay;
    entry->deadline = deadline;
    {
        std::lock_guard guard(lock_);
        scheduled_.emplace(deadline, entry);
    }
    changed_.notify_all();
    if (isMainThread())
        armTimer();
    else
        async([] { }); // the drain that follows arms the timer on the main thread
    return ScheduledWork(std::move(entry));
}

MainQueue::BackgroundWork::BackgroundWork(MainQueue* queue)
    : queue_(queue)
{
}

MainQueue::BackgroundWork::~BackgroundWork()
{
    end();
}

MainQueue::BackgroundWork::BackgroundWork(BackgroundWork&& other) noexcept
    : queue_(std::exchange(other.queue_, nullptr))
{
}

MainQueue::BackgroundWork& MainQueue::BackgroundWork::operator=(BackgroundWork&& other) noexcept
{
    if (this != &other) {
        end();
        queue_ = std::exchange(other.queue_, nullptr);
    }
    return *this;
}

void MainQueue::BackgroundWork::end()
{
    if (auto* queue = std::exchange(queue_, nullptr))
        queue->endBackgroundWork();
}

MainQueue::BackgroundWork MainQueue::beginBackgroundWork()
{
    std::lock_guard guard(lock_);
    ++backgroundWork_;
    return BackgroundWork(this);
}

void MainQueue::endBackgroundWork()
{
    {
        std::lock_guard guard(lock_);
        assert(backgroundWork_ > 0);
        --backgroundWork_;
    }
    changed_.notify_all();
}

void MainQueue::post(std::unique_ptr<detail::MainJob> job)
{
    bool mustWake = false;
    {
        std::lock_guard guard(lock_);
        jobs_.push_back(std::move(job));
        mustWake = !isWakePosted_;
        isWakePosted_ = true;
    }
    changed_.notify_all();
    if (mustWake)
        QCoreApplication::postEvent(&qt_->receiver, new QEvent(wakeEventType));
}

bool MainQueue::runReady(bool rethrow)
{
    std::deque<std::unique_ptr<detail::MainJob>> jobs;
    std::vector<std::shared_ptr<detail::ScheduledEntry>> due;
    {
        std::lock_guard guard(lock_);
        jobs.swap(jobs_);
        isWakePosted_ = false;
        const auto now = clock_.now();
        auto end = scheduled_.upper_bound(now);
        for (auto it = scheduled_.begin(); it != end; ++it)
            due.push_back(std::move(it->second));
        scheduled_.erase(scheduled_.begin(), end);
    }
    bool didRun = false;
    std::size_t nextDue = 0;
    auto runOne = [&](auto&& step) {
        didRun = true;
        try {
            step();
        } catch (...) {
            if (!rethrow) {
                reportEscapedError();
                return;
            }
            // What was not run yet goes back where it was, ahead of anything
            // queued meanwhile.
            std::lock_guard guard(lock_);
            while (!jobs.empty()) {
                jobs_.push_front(std::move(jobs.back()));
                jobs.pop_back();
            }
            for (std::size_t i = nextDue; i < due.size(); ++i)
                scheduled_.emplace(due[i]->deadline, std::move(due[i]));
            throw;
        }
    };
    while (!jobs.empty()) {
        auto job = std::move(jobs.front());
        jobs.pop_front();
        runOne([&] { job->run(); });
    }
    while (nextDue < due.size()) {
        auto entry = due[nextDue++];
        if (entry->isCancelled.exchange(true))
            continue;
        // Copied out first: the work may cancel or destroy its own owner.
        auto work = std::move(entry->work);
        runOne([&] { work(); });
    }
    return didRun;
}

MainQueue::Hold::Hold(MainQueue& queue)
    : queue_(queue)
{
    assert(queue_.isMainThread());
    ++queue_.holds_;
}

MainQueue::Hold::~Hold()
{
    if (--queue_.holds_ > 0)
        return;
    // The wake-ups that came during the hold ran nothing: post one for what
    // waited.
    {
        std::lock_guard guard(queue_.lock_);
        queue_.isWakePosted_ = true;
    }
    QCoreApplication::postEvent(&queue_.qt_->receiver, new QEvent(wakeEventType));
}

void MainQueue::wakeFromQt()
{
    if (holds_ > 0)
        return;
    // A Qt callback: nothing may unwind through the event loop.
    runReady(false);
    bool mustWake = false;
    {
        std::lock_guard guard(lock_);
        mustWake = !jobs_.empty() && !isWakePosted_;
        if (mustWake)
            isWakePosted_ = true;
    }
    if (mustWake)
        QCoreApplication::postEvent(&qt_->receiver, new QEvent(wakeEventType));
    armTimer();
}

void MainQueue::armTimer()
{
    assert(isMainThread());
    if (isVirtualTime_)
        return;
    Clock::TimePoint earliest;
    {
        std::lock_guard guard(lock_);
        if (scheduled_.empty()) {
            qt_->timer.stop();
            return;
        }
        earliest = scheduled_.begin()->first;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest - clock_.now());
    qt_->timer.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count())));
}

void MainQueue::runUntilIdle()
{
    assert(isMainThread());
    for (;;) {
        if (runReady(true))
            continue;
        std::unique_lock guard(lock_);
        if (!jobs_.empty())
            continue;
        if (!scheduled_.empty() && scheduled_.begin()->first <= clock_.now())
            continue;
        if (backgroundWork_ == 0)
            return;
        changed_.wait(guard, [this] { return !jobs_.empty() || backgroundWork_ == 0; });
    }
}

std::size_t MainQueue::pendingCount() const
{
    std::lock_guard guard(lock_);
    return jobs_.size();
}

} // namespace quix::app
