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
//
// A waiter is born parking: a resume that arrives while the park function
// still runs (from another thread that found the waiter in its list, or from
// park itself) is only noted, and endParking() carries it out once park has
// returned. So the coroutine cannot continue, finish and free its frame (and
// with it the park function and everything it captured) under a park
// function that is still running.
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
        asio::any_io_executor work;
        {
            std::lock_guard lock(lock_);
            assert(handler_ && !earlyResume_ && "a waiter is resumed once");
            if (!handler_ || earlyResume_)
                return;
            if (isParking_) {
                earlyResume_ = error;
                return;
            }
            handler.emplace(std::move(*handler_));
            handler_.reset();
            work = std::move(work_);
        }
        post(std::move(*handler), error, std::move(work));
    }

    // Called once, by suspend(), right after the park function returned.
    void endParking()
    {
        std::optional<Handler> handler;
        asio::any_io_executor work;
        std::error_code error;
        {
            std::lock_guard lock(lock_);
            isParking_ = false;
            if (!earlyResume_)
                return;
            error = *earlyResume_;
            handler.emplace(std::move(*handler_));
            handler_.reset();
            work = std::move(work_);
        }
        post(std::move(*handler), error, std::move(work));
    }

private:
    // Once the handler is posted, the coroutine may run, finish, and its
    // loop be destroyed before this thread takes another step, so nothing
    // of the loop is touched after the post: the work count and the
    // executor go along with the handler and are released on the loop.
    static void post(Handler handler, std::error_code error, asio::any_io_executor work)
    {
        using Executor = asio::associated_executor_t<Handler>;
        auto executor = std::make_shared<Executor>(asio::get_associated_executor(handler));
        Executor& target = *executor;
        asio::post(target,
            [handler = std::move(handler), error, work = std::move(work), executor = std::move(executor)]() mutable {
                std::move(handler)(error);
            });
    }

    std::mutex lock_;
    asio::any_io_executor work_;
    std::optional<Handler> handler_;
    bool isParking_ { true };
    std::optional<std::error_code> earlyResume_;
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
            park(waiter);
            // `park` lives in the coroutine's frame: after the waiter may
            // have been resumed, only this function's own locals are touched.
            waiter->endParking();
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
