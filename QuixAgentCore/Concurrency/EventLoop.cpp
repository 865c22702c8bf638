#include "Concurrency/EventLoop.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quix {

namespace {

thread_local bool onLoopThread = false;

// Between two looks at the queue: long enough that the spinning thread does
// not keep the loop's lock busy for the threads that post work, short enough
// that work is taken within about a microsecond.
void pauseBriefly()
{
    for (int i = 0; i < 8; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
}

} // namespace

EventLoop::EventLoop(std::size_t threadCount)
    : EventLoop(Options { .threadCount = threadCount })
{
}

EventLoop::EventLoop(Options options)
    : spinBeforeSleep_(std::max(options.spinBeforeSleep, std::chrono::microseconds::zero()))
    , spinWhenAsked_(options.spinWhenAsked)
    , work_(asio::make_work_guard(context_))
{
    const std::size_t threadCount = std::max<std::size_t>(options.threadCount, 1);
    threads_.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i)
        threads_.emplace_back([this] { runThread(); });
}

EventLoop::~EventLoop()
{
    stop();
    for (auto& thread : threads_)
        thread.join();
}

asio::any_io_executor EventLoop::executor()
{
    return context_.get_executor();
}

void EventLoop::stop()
{
    isStopping_.store(true, std::memory_order_relaxed);
    work_.reset();
    context_.stop();
}

void EventLoop::keepSpinning()
{
    const auto end = std::chrono::steady_clock::now() + spinBeforeSleep_;
    askedSpinEnd_.store(end.time_since_epoch().count(), std::memory_order_relaxed);
}

bool EventLoop::isLoopThread()
{
    return onLoopThread;
}

void EventLoop::runThread()
{
    onLoopThread = true;
    for (;;) {
        try {
            if (spinBeforeSleep_ > std::chrono::microseconds::zero())
                runSpinning();
            else
                context_.run();
            return;
        } catch (...) {
            // Handlers of this module never throw; one that does is a bug
            // elsewhere. The loop must outlive it, and its text may hold
            // user data, so only the fact is logged.
            std::fputs("Event loop handler threw an exception; no payload logged\n", stderr);
        }
    }
}

void EventLoop::runSpinning()
{
    using SpinClock = std::chrono::steady_clock;
    while (!context_.stopped()) {
        // Sleeps until there is work, like run(), and returns after one step.
        if (context_.run_one() == 0)
            continue;
        // Then looks for more without sleeping, until the loop has been
        // without work for the whole spin.
        const auto askedEnd = [this] {
            return SpinClock::time_point(SpinClock::duration(askedSpinEnd_.load(std::memory_order_relaxed)));
        };
        auto deadline = spinWhenAsked_ ? askedEnd() : SpinClock::now() + spinBeforeSleep_;
        while (!isStopping_.load(std::memory_order_relaxed)) {
            if (context_.poll_one() > 0) {
                deadline = spinWhenAsked_ ? askedEnd() : SpinClock::now() + spinBeforeSleep_;
                continue;
            }
            if (SpinClock::now() >= deadline) {
                if (!spinWhenAsked_ || askedEnd() <= deadline)
                    break;
                deadline = askedEnd();
            }
            pauseBriefly();
        }
    }
}

} // namespace quix
