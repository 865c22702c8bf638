#pragma once

// Time for the host: the clock that sleeping and deadlines use, a virtual
// clock for tests, and the three readings of the system's clocks.
//
// Code that sleeps or races a deadline takes a `Clock&` so that tests can
// drive it with a VirtualClock: there, time stands still until the test
// advances it, and nothing in a unit test waits for real time to pass.

#include "Concurrency/detail/Suspension.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace quix {

class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    [[nodiscard]] virtual TimePoint now() const = 0;

    // Returns when the clock reaches `deadline` (at once when it has).
    // Throws Cancelled when the caller is cancelled before or meanwhile.
    virtual asio::awaitable<void> sleepUntil(TimePoint deadline) = 0;

    // sleepUntil(now() + duration), with now() read when the sleep starts.
    asio::awaitable<void> sleepFor(Duration duration);
};

// The real steady clock (CLOCK_MONOTONIC), with Asio timers.
class SystemClock final : public Clock {
public:
    [[nodiscard]] TimePoint now() const override;
    asio::awaitable<void> sleepUntil(TimePoint deadline) override;
};

// A clock for tests. Time moves only with advance(), which wakes the sleepers
// whose deadline has come, earliest first (in the order they began sleeping
// when deadlines are equal), each on its own executor.
class VirtualClock final : public Clock {
    struct State;

public:
    explicit VirtualClock(TimePoint start = TimePoint {});
    // Sleepers still parked are resumed with Cancelled.
    ~VirtualClock() override;

    [[nodiscard]] TimePoint now() const override;
    asio::awaitable<void> sleepUntil(TimePoint deadline) override;

    // Moves time forward by `duration` and wakes the sleepers now due.
    void advance(Duration duration);

    [[nodiscard]] std::size_t sleeperCount() const;

private:
    std::shared_ptr<State> state_;
};

// Thrown by withTimeout() when the time ran out first.
class TimedOut : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "Timed out"; }
};

namespace detail {
asio::awaitable<void> raceDeadline(Clock* clock, Clock::Duration limit, asio::awaitable<void> work);
} // namespace detail

// Runs `work` against a deadline of `limit` on `clock` (which must outlive
// the call). Returns the work's value when it finishes first and rethrows
// what it throws. When the deadline comes first, the work is cancelled, the
// call waits for it to end and throws TimedOut. When the caller is cancelled,
// both are cancelled and the call throws Cancelled.
template<class T>
asio::awaitable<T> withTimeout(Clock& clock, Clock::Duration limit, asio::awaitable<T> work)
{
    std::optional<T> result;
    co_await detail::raceDeadline(&clock, limit, detail::storeResult(std::move(work), &result));
    co_return std::move(*result);
}

asio::awaitable<void> withTimeout(Clock& clock, Clock::Duration limit, asio::awaitable<void> work);

// The system uptime: CLOCK_MONOTONIC, stops while the machine sleeps.
[[nodiscard]] std::chrono::nanoseconds uptimeNow();
// Time since boot including sleep: CLOCK_BOOTTIME.
[[nodiscard]] std::chrono::nanoseconds bootTimeNow();
// The wall clock.
[[nodiscard]] std::chrono::system_clock::time_point wallTimeNow();

} // namespace quix
