#include "Platform/Foundation/Timer.h"

#include <cassert>
#include <utility>

namespace quix::app {

struct Timer::State : std::enable_shared_from_this<State> {
    MainQueue& queue;
    Clock::Duration interval;
    Repeats repeats;
    std::function<void()> action;
    Clock::TimePoint deadline;
    ScheduledWork next;
    bool isValid { true };

    State(MainQueue& queue, Clock::Duration interval, Repeats repeats, std::function<void()> action)
        : queue(queue)
        , interval(interval)
        , repeats(repeats)
        , action(std::move(action))
    {
    }

    void schedule()
    {
        std::weak_ptr<State> weak = weak_from_this();
        next = queue.asyncAfter(deadline - queue.clock().now(), [weak] {
            if (auto state = weak.lock())
                state->fire();
        });
    }

    void fire()
    {
        if (!isValid)
            return;
        if (repeats == Repeats::No)
            isValid = false;
        // The action may invalidate or destroy the timer: it runs from a copy,
        // and this state is kept alive until the step is over.
        auto keep = shared_from_this();
        auto copy = action;
        copy();
        if (!isValid)
            return;
        const auto now = queue.clock().now();
        deadline += interval;
        if (deadline <= now)
            deadline += ((now - deadline) / interval + 1) * interval;
        schedule();
    }
};

Timer::Timer(MainQueue& queue, Clock::Duration interval, Repeats repeats, std::function<void()> action)
    : state_(std::make_shared<State>(queue, interval, repeats, std::move(action)))
{
    assert((repeats == Repeats::No || interval > Clock::Duration::zero()) && "a repeating timer needs an interval");
    state_->deadline = queue.clock().now() + interval;
    state_->schedule();
}

Timer::~Timer()
{
    invalidate();
}

void Timer::invalidate()
{
    state_->isValid = false;
    state_->next.cancel();
}

bool Timer::isValid() const
{
    return state_->isValid;
}

} // namespace quix::app
