#include "Concurrency/Clock.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/detail/Spawning.h"

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <time.h>

namespace quix {

asio::awaitable<void> Clock::sleepFor(Duration duration)
{
    co_await sleepUntil(now() + duration);
}

Clock::TimePoint SystemClock::now() const
{
    return std::chrono::steady_clock::now();
}

asio::awaitable<void> SystemClock::sleepUntil(TimePoint deadline)
{
    co_await checkCancellation();
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto [error] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted)
        throw Cancelled();
}

namespace detail {

asio::awaitable<void> raceDeadline(Clock* clock, Clock::Duration limit, asio::awaitable<void> work)
{
    co_await checkCancellation();
    auto executor = co_await asio::this_coro::executor;
    // Both sides run as coroutines of their own on this coroutine's executor.
    // The first to end makes the group cancel the other and wait for it, so
    // the work has really stopped when TimedOut is thrown. Launched from the
    // strand they run on, both start at once, before the group can cancel
    // either, so they need no held-back cancellation (detail/Spawning.h).
    auto [order, workError, sleepError] = co_await asio::experimental::make_parallel_group(
        asio::co_spawn(executor, runAsRoot(std::move(work)), asio::experimental::deferred),
        asio::co_spawn(executor, runAsRoot(clock->sleepFor(limit)), asio::experimental::deferred))
        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0) {
        if (workError)
            std::rethrow_exception(translateAbort(std::move(workError)));
        co_return;
    }
    if (sleepError)
        std::rethrow_exception(translateAbort(std::move(sleepError)));
    throw TimedOut();
}

} // namespace detail

asio::awaitable<void> withTimeout(Clock& clock, Clock::Duration limit, asio::awaitable<void> work)
{
    co_await detail::raceDeadline(&clock, limit, std::move(work));
}

namespace {

std::chrono::nanoseconds readClock(clockid_t id)
{
    timespec now {};
    clock_gettime(id, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace

std::chrono::nanoseconds uptimeNow()
{
    return readClock(CLOCK_MONOTONIC);
}

std::chrono::nanoseconds bootTimeNow()
{
    return readClock(CLOCK_BOOTTIME);
}

std::chrono::system_clock::time_point wallTimeNow()
{
    return std::chrono::system_clock::now();
}

} // namespace quix
