#include "Concurrency/Task.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/detail/Spawning.h"
#include "Concurrency/detail/Suspension.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdio>
#include <mutex>
#include <string>

namespace quix {

namespace {

std::mutex errorHandlerLock;
TaskErrorHandler errorHandler;

void reportTaskError(const char* name, std::exception_ptr error)
{
    TaskErrorHandler handler;
    {
        std::lock_guard lock(errorHandlerLock);
        handler = errorHandler;
    }
    if (handler) {
        handler(name, std::move(error));
        return;
    }
    // One write, so that the line is not split by other threads' output.
    const std::string line = std::string("Task ") + name + " ended with an unexpected error; no payload logged\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace

namespace detail {

class TaskState {
public:
    TaskState(asio::any_io_executor executor, const char* name)
        : strand(std::move(executor))
        , name(name)
    {
    }

    // On the strand.
    void cancel()
    {
        if (hasEnded)
            return;
        cancellation->cancel(asio::cancellation_type::terminal);
    }

    // On the strand, once.
    void end(std::exception_ptr error)
    {
        hasEnded = true;
        error = detail::translateAbort(std::move(error));
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const Cancelled&) {
                // The task ended as asked.
            } catch (...) {
                reportTaskError(name, error);
            }
        }
        finished.set();
    }

    const asio::any_io_executor strand;
    const char* const name;
    const std::shared_ptr<RootCancellation> cancellation { std::make_shared<RootCancellation>() };
    Completion finished;

private:
    bool hasEnded { false };
};

} // namespace detail

namespace {

asio::awaitable<void> runTask(asio::awaitable<void> body)
{
    // The body never runs inside spawnTask(), whatever strand the caller is on.
    co_await asio::post(asio::use_awaitable);
    co_await std::move(body);
}

} // namespace

TaskHandle::TaskHandle(std::shared_ptr<detail::TaskState> state)
    : state_(std::move(state))
{
}

void TaskHandle::cancel() const
{
    if (!state_)
        return;
    asio::dispatch(state_->strand, [state = state_] { state->cancel(); });
}

asio::awaitable<void> TaskHandle::join() const
{
    if (!state_)
        co_return;
    auto state = state_;
    co_await state->finished.wait();
}

bool TaskHandle::isFinished() const
{
    return !state_ || state_->finished.isSet();
}

TaskHandle spawnTask(asio::any_io_executor executor, asio::awaitable<void> body, const char* name)
{
    auto state = std::make_shared<detail::TaskState>(detail::serialExecutor(std::move(executor)), name);
    asio::co_spawn(state->strand, detail::runAsRoot(runTask(std::move(body)), state->cancellation),
        asio::bind_cancellation_slot(state->cancellation->slot(),
            asio::bind_executor(state->strand, [state](std::exception_ptr error) { state->end(std::move(error)); })));
    return TaskHandle(state);
}

TaskErrorHandler setTaskErrorHandler(TaskErrorHandler handler)
{
    std::lock_guard lock(errorHandlerLock);
    std::swap(handler, errorHandler);
    return handler;
}

} // namespace quix
