#pragma once

// The process's one shared thread pool: an io_context run by a fixed number of
// threads. Actors, tasks and timers all live on it. Tests create their own.
//
// Waking a sleeping thread is the slowest step of handing work from one
// thread to another: on a virtual machine the sleeping thread's processor is
// halted, and bringing it back takes tens of microseconds, far more than the
// work of a typical step. A loop may therefore be told to spin: a thread that
// runs out of work keeps looking for more for a short, bounded time before it
// goes to sleep, so that work arriving right after the last step (the next
// command of a client that waits for each reply) finds it awake. A spinning
// thread keeps its processor busy only during that window; once it has passed
// without work, the thread sleeps exactly as a loop that never spins, so an
// idle process uses no processor time.

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace quix {

class EventLoop {
public:
    struct Options {
        // Threads that run the loop; at least one.
        std::size_t threadCount { 1 };
        // How long a thread that has run out of work keeps looking for more
        // before it sleeps, counted from the end of its last step. Zero: it
        // sleeps at once.
        std::chrono::microseconds spinBeforeSleep { 0 };
        // Spin only within `spinBeforeSleep` of the last keepSpinning(), not
        // after every step: a process whose owner knows when work is about to
        // come (a reply just went out) keeps its threads from spinning
        // through long stretches of work that only they make.
        bool spinWhenAsked { false };
    };

    // Starts `threadCount` threads (at least one) that run the loop until
    // stop(), and never spin.
    explicit EventLoop(std::size_t threadCount);
    // Starts the threads the options ask for.
    explicit EventLoop(Options options);
    // Stops the loop and joins its threads. Work still queued is dropped.
    ~EventLoop();

    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    [[nodiscard]] asio::any_io_executor executor();

    // Makes the threads return as soon as their current handler ends. Safe to
    // call from any thread, also more than once.
    void stop();

    // With `spinWhenAsked`: threads that run out of work within
    // `spinBeforeSleep` from now look for more before they sleep. Safe to
    // call from any thread.
    void keepSpinning();

    // True on a thread of any EventLoop. Blocking waits assert it is false.
    [[nodiscard]] static bool isLoopThread();

private:
    void runThread();
    void runSpinning();

    const std::chrono::microseconds spinBeforeSleep_;
    const bool spinWhenAsked_;
    // With `spinWhenAsked`: the end of the spin keepSpinning() asked for, in
    // steady_clock ticks.
    std::atomic<std::chrono::steady_clock::rep> askedSpinEnd_ { 0 };
    // Set by stop(), so that a spinning thread need not take the loop's lock
    // to learn it should return.
    std::atomic<bool> isStopping_ { false };
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

} // namespace quix
