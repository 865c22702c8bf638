#include "Concurrency/EventLoop.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace quix {

namespace {
thread_local bool onLoopThread = false;
} // namespace

EventLoop::EventLoop(std::size_t threadCount)
    : work_(asio::make_work_guard(context_))
{
    threadCount = std::max<std::size_t>(threadCount, 1);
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
    work_.reset();
    context_.stop();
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

} // namespace quix
