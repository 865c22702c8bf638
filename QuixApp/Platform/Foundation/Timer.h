#pragma once

// A timer on the main queue: its action runs on the main thread once, or
// again and again, at the queue's clock. It stops when invalidated or when
// the Timer object goes, so an owner that keeps its timer as a member never
// hears from it after its own end.
//
// A repeating timer keeps its rhythm: each firing is scheduled one interval
// after the previous deadline, not after the moment the action ran, and
// firings missed while the main thread was busy are skipped rather than run
// in a burst.

#include "Platform/Foundation/MainQueue.h"

#include <functional>
#include <memory>

namespace quix::app {

class Timer {
    struct State;

public:
    enum class Repeats { No, Yes };

    // Schedules `action` on `queue` one `interval` from now. A repeating
    // timer needs a positive interval.
    Timer(MainQueue& queue, Clock::Duration interval, Repeats repeats, std::function<void()> action);
    ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Stops the timer; the action does not run again. The action may call it.
    void invalidate();

    // False once invalidated, or after a one-time timer has fired.
    [[nodiscard]] bool isValid() const;

private:
    std::shared_ptr<State> state_;
};

} // namespace quix::app
