#pragma once

// The main actor: the queue of work that runs on the GUI thread.
//
// The application has one main thread, the thread that runs Qt's event loop
// and owns every view and model. MainQueue is the door into it from anywhere:
// async() queues a block, asyncAfter() queues one at a time on the queue's
// clock, and executor() is an Asio executor over the same queue, so the
// host's concurrency model works unchanged on the main thread: a coroutine
// started with spawnTask(mainExecutor(), ...) runs every step there, awaits
// the host's actors, gates, clocks and worker pool, and is cancelled with
// the same `Cancelled`. MainActor.h has onMain(), the hop of a body onto the
// main thread from another actor.
//
// How it meets Qt. The queue keeps its own list of work under a lock. When
// the list becomes non-empty a single wake-up event is posted to a small
// object living on the main thread; Qt's event loop delivers it and the queue
// runs the work that was there, in order. Timed work waits in a list ordered
// by deadline; with the system clock one precise QTimer is armed for the
// earliest deadline. With a VirtualClock nothing is armed: time moves only
// when a test advances the clock, and runUntilIdle() runs what became due.
//
// Idle, for tests. runUntilIdle() runs queued work, and timed work whose
// deadline has come on the clock, until the queue is idle: nothing queued,
// nothing due, and no background work outstanding. Background work is what
// was handed to another thread and will come back to the queue; it is counted
// with a BackgroundWork token that the sender holds until its result is on
// the queue (onBackground() in MainActor.h does it for worker-pool jobs).
// Coroutines that sleep on the clock or wait for something that never comes
// do not keep the queue busy.
//
// Nothing here blocks the main thread except runUntilIdle(), which waits for
// outstanding background work and is for tests only.

#include "Concurrency/Actor.h"
#include "Concurrency/Clock.h"

#include <asio/execution/blocking.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace quix::app {

class MainQueue;

namespace detail {

// One piece of queued work. Asio's handlers can only be moved, so queued work
// is held behind this interface rather than in a std::function.
class MainJob {
public:
    virtual ~MainJob() = default;
    virtual void run() = 0;
};

template<class F>
class MainFunctionJob final : public MainJob {
public:
    explicit MainFunctionJob(F fn)
        : fn_(std::move(fn))
    {
    }
    void run() override { std::move(fn_)(); }

private:
    F fn_;
};

struct ScheduledEntry;

} // namespace detail

// An Asio executor whose work runs on a MainQueue. Never blocking: work
// given to it is always queued, never run inside the call.
class MainExecutor {
public:
    explicit MainExecutor(MainQueue* queue) noexcept
        : queue_(queue)
    {
    }

    [[nodiscard]] asio::execution_context& query(asio::execution::context_t) const noexcept;

    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept
    {
        return asio::execution::blocking.never;
    }

    [[nodiscard]] MainExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template<class F>
    void execute(F fn) const
    {
        post(std::make_unique<detail::MainFunctionJob<std::decay_t<F>>>(std::move(fn)));
    }

    friend bool operator==(const MainExecutor& a, const MainExecutor& b) noexcept { return a.queue_ == b.queue_; }
    friend bool operator!=(const MainExecutor& a, const MainExecutor& b) noexcept { return a.queue_ != b.queue_; }

private:
    void post(std::unique_ptr<detail::MainJob> job) const;

    MainQueue* queue_;
};

// The handle of work queued with asyncAfter(). Copies name the same work;
// dropping the handle leaves the work scheduled.
class ScheduledWork {
public:
    ScheduledWork() = default;

    // Takes the work off the queue unless it has started; safe from any
    // thread, also more than once.
    void cancel() const;

    [[nodiscard]] bool isCancelled() const;

private:
    friend class MainQueue;
    explicit ScheduledWork(std::shared_ptr<detail::ScheduledEntry> entry);

    std::shared_ptr<detail::ScheduledEntry> entry_;
};

class MainQueue : public asio::execution_context {
    struct QtBridge;

public:
    // Becomes the process's main queue, bound to the calling thread, with
    // `clock` (which must outlive it) for timed work. There is one at a time.
    explicit MainQueue(Clock& clock);
    // Drops the work still queued, then stops being the main queue.
    ~MainQueue();

    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // The process's main queue; asserts that there is one.
    [[nodiscard]] static MainQueue& shared();
    // The process's main queue, or null.
    [[nodiscard]] static MainQueue* current() noexcept;

    [[nodiscard]] MainExecutor executor() noexcept { return MainExecutor(this); }
    [[nodiscard]] Clock& clock() const noexcept { return clock_; }
    // The main actor: an actor whose strand runs on this queue (onMain()).
    [[nodiscard]] Actor& actor() noexcept { return *actor_; }

    // True on the thread the queue was made on.
    [[nodiscard]] bool isMainThread() const noexcept;

    // Queues `work` to run on the main thread after the work queued before
    // it. Safe from any thread; never runs `work` inside the call.
    void async(std::function<void()> work);

    // Queues `work` to run once the clock has moved `delay` past now (work
    // due at the same moment runs in the order it was scheduled). Safe from
    // any thread.
    ScheduledWork asyncAfter(Clock::Duration delay, std::function<void()> work);

    // A count of work handed to another thread whose result will come back
    // to this queue; runUntilIdle() waits while any token lives.
    class BackgroundWork {
    public:
        BackgroundWork() = default;
        ~BackgroundWork();
        BackgroundWork(BackgroundWork&& other) noexcept;
        BackgroundWork& operator=(BackgroundWork&& other) noexcept;
        BackgroundWork(const BackgroundWork&) = delete;
        BackgroundWork& operator=(const BackgroundWork&) = delete;

        // Ends the count early; later calls do nothing.
        void end();

    private:
        friend class MainQueue;
        explicit BackgroundWork(MainQueue* queue);

        MainQueue* queue_ { nullptr };
    };

    // Safe from any thread.
    [[nodiscard]] BackgroundWork beginBackgroundWork();

    // Holds queued and due work from running while a nested event loop
    // (QDrag::exec) runs inside a caller on the main thread, so that no
    // coroutine resumes in the middle of it; the work runs once the last
    // hold ends. Main thread only.
    class Hold {
    public:
        explicit Hold(MainQueue& queue);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        MainQueue& queue_;
    };
    [[nodiscard]] bool isHeld() const noexcept { return holds_ > 0; }

    // For tests, on the main thread: runs queued and due work until the queue
    // is idle (see the top of this file). Rethrows what a piece of work
    // throws, leaving the rest queued.
    void runUntilIdle();

    // Queued work not yet run, timed work not counted.
    [[nodiscard]] std::size_t pendingCount() const;

private:
    friend class MainExecutor;

    void post(std::unique_ptr<detail::MainJob> job);
    // Runs the work queued at the time of the call, then the due timed work.
    // Returns false when there was none.
    bool runReady(bool rethrow);
    void wakeFromQt();
    void armTimer();
    void endBackgroundWork();

    Clock& clock_;
    const bool isVirtualTime_;
    const std::thread::id mainThread_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<detail::MainJob>> jobs_;
    std::multimap<Clock::TimePoint, std::shared_ptr<detail::ScheduledEntry>> scheduled_;
    std::size_t backgroundWork_ { 0 };
    bool isWakePosted_ { false };
    std::size_t holds_ { 0 };

    std::unique_ptr<QtBridge> qt_;
    std::unique_ptr<Actor> actor_;
};

} // namespace quix::app
