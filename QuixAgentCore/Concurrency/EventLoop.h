#pragma once

// The process's one shared thread pool: an io_context run by a fixed number of
// threads. Actors, tasks and timers all live on it. Tests create their own.

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <cstddef>
#include <thread>
#include <vector>

namespace quix {

class EventLoop {
public:
    // Starts `threadCount` threads (at least one) that run the loop until stop().
    explicit EventLoop(std::size_t threadCount);
    // Stops the loop and joins its threads. Work still queued is dropped.
    ~EventLoop();

    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    [[nodiscard]] asio::any_io_executor executor();

    // Makes the threads return as soon as their current handler ends. Safe to
    // call from any thread, also more than once.
    void stop();

    // True on a thread of any EventLoop. Blocking waits assert it is false.
    [[nodiscard]] static bool isLoopThread();

private:
    void runThread();

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

} // namespace quix
