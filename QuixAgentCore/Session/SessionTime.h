#pragma once

// The two clocks the session reads: the system uptime for display and
// monitoring times, and the wall clock for message and file times.

#include "Concurrency/Clock.h"

#include <chrono>

namespace quix {

// The system uptime in milliseconds.
[[nodiscard]] inline double uptimeMilliseconds()
{
    return std::chrono::duration<double, std::milli>(uptimeNow()).count();
}

// Milliseconds since 1970, with the fraction of the current millisecond.
[[nodiscard]] inline double unixMilliseconds()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace quix
