#pragma once

// The main actor as application code meets it: its executor, the hop of a
// body onto the main thread, and blocking work sent away from it.
//
// A coroutine started with spawnTask(mainExecutor(), ...) runs on the main
// thread from its first step to its last. Code of another actor that must
// touch main-thread state wraps that part in onMain(): the body runs on the
// main thread to its end, every step between its awaits there, like a hop
// onto any actor (Concurrency.h explains why a bare post would not hold).

#include "Platform/Foundation/MainQueue.h"

#include "Concurrency/WorkerPool.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <type_traits>
#include <utility>

namespace quix::app {

// The executor of the process's main queue; asserts there is one.
[[nodiscard]] inline asio::any_io_executor mainExecutor()
{
    return MainQueue::shared().executor();
}

// True on the main thread.
[[nodiscard]] inline bool isOnMainThread()
{
    auto* queue = MainQueue::current();
    return queue && queue->isMainThread();
}

// Runs `body` on the main thread to its end and returns its value, or
// rethrows what it throws. The caller's cancellation reaches the body.
template<class T>
asio::awaitable<T> onMain(asio::awaitable<T> body)
{
    return MainQueue::shared().actor().onStrand(std::move(body));
}

// Runs blocking `work` on `pool` for a main-thread coroutine, counted as
// background work of the main queue until its result is back on the queue.
// Throws what the work throws, or WorkerPoolFull.
template<class F>
asio::awaitable<std::invoke_result_t<F&>> onBackground(WorkerPool& pool, F work)
{
    auto pending = MainQueue::shared().beginBackgroundWork();
    co_return co_await pool.run(std::move(work));
}

} // namespace quix::app
