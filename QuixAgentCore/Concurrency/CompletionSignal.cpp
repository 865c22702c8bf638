#include "Concurrency/CompletionSignal.h"

#include "Concurrency/Task.h"

#include <asio/this_coro.hpp>

namespace quix {

CompletionSignal::CompletionSignal(asio::any_io_executor executor)
    : executor_(std::move(executor))
{
}

void CompletionSignal::set()
{
    std::vector<asio::any_io_executor> strands;
    {
        std::lock_guard guard(lock_);
        if (isSet_)
            return;
        isSet_ = true;
        strands.swap(waiterStrands_);
    }
    for (auto& strand : strands)
        (void)spawnTask(std::move(strand), wake(shared_from_this()), "completion wake");
}

asio::awaitable<void> CompletionSignal::wake(std::shared_ptr<CompletionSignal> signal)
{
    signal->wake_.notifyAll();
    co_return;
}

asio::awaitable<void> CompletionSignal::wait()
{
    // Every coroutine of the host runs on a strand (a task's or an actor's),
    // so the executor it runs on serialises this look with the wake-up task.
    asio::any_io_executor strand = co_await asio::this_coro::executor;
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (isSet_)
                co_return;
            waiterStrands_.push_back(strand);
        }
        co_await wake_.wait();
    }
}

asio::awaitable<void> CompletionSignal::passThrough(std::shared_ptr<CompletionSignal> signal)
{
    co_await signal->wait();
}

asio::awaitable<void> CompletionSignal::waitToEnd()
{
    // A task of its own is not cancelled with the caller, and joining it
    // cannot be interrupted. The task holds the signal alive.
    const TaskHandle waiter = spawnTask(executor_, passThrough(shared_from_this()), "completion wait");
    co_await waiter.join();
}

} // namespace quix
