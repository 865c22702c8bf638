#include "Tools/CompletionSignal.h"

#include "Concurrency/Task.h"
#include "Concurrency/WakeSignal.h"

namespace quix {

struct CompletionSignal::State {
    bool isSet { false };
    WakeSignal wake;
};

CompletionSignal::CompletionSignal(asio::any_io_executor executor)
    : Actor(std::move(executor))
    , state_(std::make_shared<State>())
{
}

CompletionSignal::~CompletionSignal() = default;

void CompletionSignal::set()
{
    (void)spawnTask(strand(), markSet(state_), "completion signal");
}

asio::awaitable<void> CompletionSignal::markSet(std::shared_ptr<State> state)
{
    state->isSet = true;
    state->wake.notifyAll();
    co_return;
}

asio::awaitable<void> CompletionSignal::waitOnStrand(std::shared_ptr<State> state)
{
    while (!state->isSet)
        co_await state->wake.wait();
}

asio::awaitable<void> CompletionSignal::wait()
{
    co_await onStrand(waitOnStrand(state_));
}

asio::awaitable<void> CompletionSignal::waitToEnd()
{
    // A task of its own is never cancelled by the caller's cancellation, and
    // joining it cannot be interrupted.
    const TaskHandle waiter = spawnTask(strand(), waitOnStrand(state_), "completion wait");
    co_await waiter.join();
}

} // namespace quix
