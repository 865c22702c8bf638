#include "Concurrency/TaskGroup.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quix {

struct TaskGroup::State {
    mutable std::mutex lock;
    std::vector<TaskHandle> members;
    bool cancelled { false };

    // Under `lock`: drops the members that have ended, so a long-lived group
    // does not keep every task it ever ran.
    void pruneFinished()
    {
        std::erase_if(members, [](const TaskHandle& member) { return member.isFinished(); });
    }
};

TaskGroup::TaskGroup()
    : state_(std::make_shared<State>())
{
}

TaskGroup::~TaskGroup() = default;

TaskHandle TaskGroup::spawn(asio::any_io_executor executor, asio::awaitable<void> body, const char* name)
{
    TaskHandle task = spawnTask(std::move(executor), std::move(body), name);
    bool cancelled = false;
    {
        std::lock_guard guard(state_->lock);
        state_->pruneFinished();
        state_->members.push_back(task);
        cancelled = state_->cancelled;
    }
    // The body has not run yet (spawnTask never starts it inline), and a
    // cancellation that arrives before its first step is delivered there.
    if (cancelled)
        task.cancel();
    return task;
}

void TaskGroup::cancelAll()
{
    std::vector<TaskHandle> members;
    {
        std::lock_guard guard(state_->lock);
        state_->cancelled = true;
        members = state_->members;
    }
    for (const TaskHandle& member : members)
        member.cancel();
}

asio::awaitable<void> TaskGroup::join()
{
    const std::shared_ptr<State> state = state_;
    for (;;) {
        std::vector<TaskHandle> members;
        {
            std::lock_guard guard(state->lock);
            state->pruneFinished();
            members = state->members;
        }
        if (members.empty())
            co_return;
        for (const TaskHandle& member : members)
            co_await member.join();
    }
}

bool TaskGroup::isCancelled() const
{
    std::lock_guard guard(state_->lock);
    return state_->cancelled;
}

std::size_t TaskGroup::runningCount() const
{
    std::lock_guard guard(state_->lock);
    return static_cast<std::size_t>(std::count_if(state_->members.begin(), state_->members.end(),
        [](const TaskHandle& member) { return !member.isFinished(); }));
}

} // namespace quix
