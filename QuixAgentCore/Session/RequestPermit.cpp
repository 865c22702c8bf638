#include "Session/RequestPermit.h"

namespace quix {

void RequestPermit::cancel()
{
    CancellationHandler handler;
    {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
        handler = onCancel_;
    }
    if (handler)
        handler();
}

void RequestPermit::setCancellationHandler(CancellationHandler handler)
{
    const std::lock_guard lock(mutex_);
    onCancel_ = std::move(handler);
}

bool RequestPermit::isCancelled() const
{
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

} // namespace quix
