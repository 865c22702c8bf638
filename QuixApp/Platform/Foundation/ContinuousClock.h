#pragma once

// A clock that keeps counting while the machine sleeps (CLOCK_BOOTTIME), for
// delays meant in time that passes for the user, such as "write again in a
// second": after a suspend such a delay is over, where one on the steady
// clock would still have its remaining time to wait.
//
// Sleeping waits on the steady clock for the time that remains and checks
// again: the boot clock never runs slower than the steady one, so one wait
// is enough unless the machine slept meanwhile, and then the next check ends
// it.

#include "Concurrency/Clock.h"

namespace quix::app {

class ContinuousClock final : public Clock {
public:
    // Time since boot, sleep included, on the steady clock's time scale.
    [[nodiscard]] TimePoint now() const override;
    asio::awaitable<void> sleepUntil(TimePoint deadline) override;

private:
    SystemClock steady_;
};

} // namespace quix::app
