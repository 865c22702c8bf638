#include "Concurrency/detail/Suspension.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cassert>

namespace quix::detail {

namespace {

// Owns the completion handler of one suspended coroutine, and keeps its
// executor's work count up while it waits, like any pending Asio operation.
template<class Handler>
class HandlerWaiter final : public Waiter {
public:
    explicit HandlerWaiter(Handler handler)
        : work_(asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked))
        , handler_(std::move(handler))
    {
    }

    void resume(std::error_code error) override
    {
        std::optional<Handler> handler;
        {
            std::lock_guard lock(lock_);
            assert(handler_ && "a waiter is resumed once");
            if (!handler_)
                return;
            handler.emplace(std::move(*handler_));
            handler_.reset();
        }
        auto executor = asio::get_associated_executor(*handler);
        asio::post(executor, [handler = std::move(*handler), error]() mutable { std::move(handler)(error); });
        work_ = {};
    }

private:
    std::mutex lock_;
    asio::any_io_executor work_;
    std::optional<Handler> handler_;
};

} // namespace

asio::awaitable<void> suspend(const Park& park, const Unpark& unpark)
{
    if (unpark)
        co_await checkCancellation();

    auto token = asio::experimental::as_tuple(asio::use_awaitable);
    auto [error] = co_await asio::async_initiate<decltype(token), void(std::error_code)>(
        [&park, &unpark](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto waiter = std::make_shared<HandlerWaiter<decltype(handler)>>(std::move(handler));
            if (unpark && slot.is_connected()) {
                // Weak: the list that parks the waiter owns it; once resumed,
                // nothing should keep it alive.
                slot.assign([weak = std::weak_ptr<Waiter>(waiter), unpark](asio::cancellation_type) {
                    auto parked = weak.lock();
                    if (parked && unpark(parked))
                        parked->resume(asio::error::operation_aborted);
                });
            }
            park(std::move(waiter));
        },
        token);
    if (error == asio::error::operation_aborted)
        throw Cancelled();
}

void Completion::set()
{
    std::vector<WaiterPtr> waiters;
    {
        std::lock_guard lock(lock_);
        if (isSet_)
            return;
        isSet_ = true;
        waiters.swap(waiters_);
    }
    for (auto& waiter : waiters)
        waiter->resume({});
}

bool Completion::isSet() const
{
    std::lock_guard lock(lock_);
    return isSet_;
}

asio::awaitable<void> Completion::wait()
{
    const Park park = [this](WaiterPtr waiter) {
        {
            std::lock_guard lock(lock_);
            if (!isSet_) {
                waiters_.push_back(std::move(waiter));
                return;
            }
        }
        waiter->resume({});
    };
    const Unpark uncancellable;
    co_await suspend(park, uncancellable);
}

bool eraseWaiter(std::vector<WaiterPtr>& list, const WaiterPtr& waiter)
{
    auto found = std::find(list.begin(), list.end(), waiter);
    if (found == list.end())
        return false;
    list.erase(found);
    return true;
}

} // namespace quix::detail
