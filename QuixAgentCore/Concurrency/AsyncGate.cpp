#include "Concurrency/AsyncGate.h"

#include "Concurrency/detail/Suspension.h"

#include <asio/error.hpp>

#include <deque>
#include <mutex>

namespace quix {

struct AsyncGate::State {
    // Hands the gate to the oldest waiter, or opens it when nobody waits.
    void release()
    {
        detail::WaiterPtr next;
        {
            std::lock_guard guard(lock);
            if (waiters.empty()) {
                isLocked = false;
                return;
            }
            next = std::move(waiters.front());
            waiters.pop_front();
        }
        next->resume({});
    }

    mutable std::mutex lock;
    bool isLocked { false };
    std::deque<detail::WaiterPtr> waiters;
};

AsyncGate::Guard::Guard(std::shared_ptr<State> state)
    : state_(std::move(state))
{
}

AsyncGate::Guard& AsyncGate::Guard::operator=(Guard&& other) noexcept
{
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

AsyncGate::Guard::~Guard()
{
    release();
}

void AsyncGate::Guard::release()
{
    if (auto state = std::move(state_))
        state->release();
}

AsyncGate::AsyncGate()
    : state_(std::make_shared<State>())
{
}

AsyncGate::~AsyncGate()
{
    std::deque<detail::WaiterPtr> waiters;
    {
        std::lock_guard guard(state_->lock);
        waiters.swap(state_->waiters);
    }
    for (auto& waiter : waiters)
        waiter->resume(asio::error::operation_aborted);
}

asio::awaitable<AsyncGate::Guard> AsyncGate::acquire()
{
    auto state = state_;
    const detail::Park park = [state](detail::WaiterPtr waiter) {
        {
            std::lock_guard guard(state->lock);
            if (state->isLocked) {
                state->waiters.push_back(std::move(waiter));
                return;
            }
            state->isLocked = true;
        }
        waiter->resume({});
    };
    const detail::Unpark unpark = [state](const detail::WaiterPtr& waiter) {
        std::lock_guard guard(state->lock);
        for (auto it = state->waiters.begin(); it != state->waiters.end(); ++it) {
            if (*it == waiter) {
                state->waiters.erase(it);
                return true;
            }
        }
        return false;
    };
    co_await detail::suspend(park, unpark);
    co_return Guard(std::move(state));
}

bool AsyncGate::isLocked() const
{
    std::lock_guard guard(state_->lock);
    return state_->isLocked;
}

std::size_t AsyncGate::waiterCount() const
{
    std::lock_guard guard(state_->lock);
    return state_->waiters.size();
}

} // namespace quix
