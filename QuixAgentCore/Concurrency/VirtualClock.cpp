#include "Concurrency/Clock.h"

#include "Concurrency/detail/Suspension.h"

#include <asio/error.hpp>

#include <map>
#include <mutex>
#include <vector>

namespace quix {

struct VirtualClock::State {
    mutable std::mutex lock;
    TimePoint now;
    // Equal deadlines keep their insertion order, so sleepers due at the same
    // moment wake in the order they began sleeping.
    std::multimap<TimePoint, detail::WaiterPtr> sleepers;
};

VirtualClock::VirtualClock(TimePoint start)
    : state_(std::make_shared<State>())
{
    state_->now = start;
}

VirtualClock::~VirtualClock()
{
    std::multimap<TimePoint, detail::WaiterPtr> sleepers;
    {
        std::lock_guard guard(state_->lock);
        sleepers.swap(state_->sleepers);
    }
    for (auto& [deadline, waiter] : sleepers)
        waiter->resume(asio::error::operation_aborted);
}

Clock::TimePoint VirtualClock::now() const
{
    std::lock_guard guard(state_->lock);
    return state_->now;
}

asio::awaitable<void> VirtualClock::sleepUntil(TimePoint deadline)
{
    auto state = state_;
    const detail::Park park = [state, deadline](detail::WaiterPtr waiter) {
        {
            std::lock_guard guard(state->lock);
            if (deadline > state->now) {
                state->sleepers.emplace(deadline, std::move(waiter));
                return;
            }
        }
        waiter->resume({});
    };
    const detail::Unpark unpark = [state](const detail::WaiterPtr& waiter) {
        std::lock_guard guard(state->lock);
        for (auto it = state->sleepers.begin(); it != state->sleepers.end(); ++it) {
            if (it->second == waiter) {
                state->sleepers.erase(it);
                return true;
            }
        }
        return false;
    };
    co_await detail::suspend(park, unpark);
}

void VirtualClock::advance(Duration duration)
{
    std::vector<detail::WaiterPtr> due;
    {
        std::lock_guard guard(state_->lock);
        state_->now += duration;
        auto end = state_->sleepers.upper_bound(state_->now);
        for (auto it = state_->sleepers.begin(); it != end; ++it)
            due.push_back(std::move(it->second));
        state_->sleepers.erase(state_->sleepers.begin(), end);
    }
    for (auto& waiter : due)
        waiter->resume({});
}

std::size_t VirtualClock::sleeperCount() const
{
    std::lock_guard guard(state_->lock);
    return state_->sleepers.size();
}

} // namespace quix
