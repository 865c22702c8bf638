#include "History/Loads/SharedHistoryLoad.h"

#include <vector>

namespace quix {

SharedHistoryLoad::Waiter::Waiter(std::shared_ptr<SharedHistoryLoad> load,
    std::shared_ptr<HistoryReadResult<std::monostate>> box, std::uint64_t id)
    : load_(std::move(load))
    , box_(std::move(box))
    , id_(id)
{
}

asio::awaitable<void> SharedHistoryLoad::Waiter::wait()
{
    bool cancelled = false;
    try {
        (void)co_await box_->value();
    } catch (const Cancelled&) {
        cancelled = true;
    }
    // A reader cancelled after the outcome arrived still ends cancelled: it
    // no longer wants what it waited for.
    if (!cancelled && co_await isCancelled())
        cancelled = true;
    if (cancelled) {
        load_->leave(id_);
        throw Cancelled();
    }
}

SharedHistoryLoad::SharedHistoryLoad(asio::any_io_executor executor)
    : executor_(std::move(executor))
{
}

std::optional<SharedHistoryLoad::Waiter> SharedHistoryLoad::join()
{
    auto box = std::make_shared<HistoryReadResult<std::monostate>>(executor_);
    std::optional<Outcome> known;
    std::uint64_t id = 0;
    {
        std::lock_guard guard(lock_);
        if (retired_)
            return std::nullopt;
        id = ++nextWaiter_;
        if (result_)
            known = *result_;
        else
            waiters_.emplace(id, box);
    }
    if (known) {
        if (*known)
            box->resume(*known);
        else
            box->resume(std::monostate {});
    }
    return Waiter(shared_from_this(), std::move(box), id);
}

void SharedHistoryLoad::attach(TaskHandle task)
{
    bool retired = false;
    {
        std::lock_guard guard(lock_);
        task_ = task;
        retired = retired_;
    }
    if (retired)
        task.cancel();
}

void SharedHistoryLoad::finish(Outcome outcome)
{
    std::map<std::uint64_t, std::shared_ptr<HistoryReadResult<std::monostate>>> waiting;
    {
        std::lock_guard guard(lock_);
        result_ = outcome;
        task_.reset();
        waiting.swap(waiters_);
    }
    for (auto& [id, box] : waiting) {
        if (outcome)
            box->resume(outcome);
        else
            box->resume(std::monostate {});
    }
}

void SharedHistoryLoad::retire()
{
    std::optional<TaskHandle> task;
    {
        std::lock_guard guard(lock_);
        retired_ = true;
        task = task_;
    }
    if (task)
        task->cancel();
}

void SharedHistoryLoad::leave(std::uint64_t id)
{
    std::optional<TaskHandle> task;
    {
        std::lock_guard guard(lock_);
        waiters_.erase(id);
        if (waiters_.empty() && !result_) {
            retired_ = true;
            task = std::move(task_);
            task_.reset();
        }
    }
    if (task)
        task->cancel();
}

bool SharedHistoryLoad::isRetired() const
{
    std::lock_guard guard(lock_);
    return retired_;
}

bool SharedHistoryLoad::hasOutcome() const
{
    std::lock_guard guard(lock_);
    return result_.has_value();
}

} // namespace quix
