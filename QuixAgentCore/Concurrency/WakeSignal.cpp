#include "Concurrency/WakeSignal.h"

#include "Concurrency/detail/Suspension.h"

#include <asio/error.hpp>

#include <mutex>
#include <vector>

namespace quix {

struct WakeSignal::State {
    mutable std::mutex lock;
    std::vector<detail::WaiterPtr> waiters;
};

WakeSignal::WakeSignal()
    : state_(std::make_shared<State>())
{
}

WakeSignal::~WakeSignal()
{
    std::vector<detail::WaiterPtr> waiters;
    {
        std::lock_guard guard(state_->lock);
        waiters.swap(state_->waiters);
    }
    for (auto& waiter : waiters)
        waiter->resume(asio::error::operation_aborted);
}

asio::awaitable<void> WakeSignal::wait()
{
    auto state = state_;
    const detail::Park park = [state](detail::WaiterPtr waiter) {
        std::lock_guard guard(state->lock);
        state->waiters.push_back(std::move(waiter));
    };
    const detail::Unpark unpark = [state](const detail::WaiterPtr& waiter) {
        std::lock_guard guard(state->lock);
        return detail::eraseWaiter(state->waiters, waiter);
    };
    co_await detail::suspend(park, unpark);
}

void WakeSignal::notifyAll()
{
    std::vector<detail::WaiterPtr> waiters;
    {
        std::lock_guard guard(state_->lock);
        waiters.swap(state_->waiters);
    }
    for (auto& waiter : waiters)
        waiter->resume({});
}

std::size_t WakeSignal::waiterCount() const
{
    std::lock_guard guard(state_->lock);
    return state_->waiters.size();
}

} // namespace quix
