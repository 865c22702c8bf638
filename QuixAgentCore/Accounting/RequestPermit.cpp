#include "Accounting/RequestPermit.h"

#include "Concurrency/Cancelled.h"

#include <utility>

namespace quix {

RequestPermit::RequestPermit(std::string attemptID)
    : attemptID_(std::move(attemptID))
{
}

void RequestPermit::setCancellation(Cancellation cancellation)
{
    bool runNow = false;
    {
        const std::lock_guard lock(mutex_);
        cancellation_ = cancellation;
        runNow = cancelled_;
    }
    if (runNow && cancellation)
        cancellation();
}

void RequestPermit::clearCancellation()
{
    const std::lock_guard lock(mutex_);
    cancellation_ = nullptr;
}

void RequestPermit::cancel()
{
    Cancellation cancellation;
    {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
        cancellation = cancellation_;
    }
    if (cancellation)
        cancellation();
}

bool RequestPermit::isCancelled() const
{
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

asio::awaitable<void> RequestPermit::checkCancelled() const
{
    if (isCancelled())
        throw Cancelled();
    co_await checkCancellation();
}

} // namespace quix
