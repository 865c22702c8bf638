#include "Platform/Foundation/ContinuousClock.h"

namespace quix::app {

Clock::TimePoint ContinuousClock::now() const
{
    return TimePoint(std::chrono::duration_cast<Duration>(bootTimeNow()));
}

asio::awaitable<void> ContinuousClock::sleepUntil(TimePoint deadline)
{
    for (;;) {
        const auto remaining = deadline - now();
        if (remaining <= Duration::zero())
            co_return;
        co_await steady_.sleepFor(remaining);
    }
}

} // namespace quix::app
