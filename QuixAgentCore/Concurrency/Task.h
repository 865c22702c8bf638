#pragma once

// Tasks: coroutines started on their own, the host's unit of concurrent work.
// spawnTask() is the one way to start one. It never drops what a task throws:
// a task that ends with `Cancelled` ended as asked; anything else escaping a
// task (an AgentError included) is a bug in the task, since every task is
// expected to turn its failures into something (a reply, an event, a log
// line) itself. Such an error goes to the task error handler, which by
// default writes one fixed line naming the task to standard error, never the
// error's text, and the process keeps running.
//
// A task runs on a strand: its own new one, or the strand passed in (an
// actor's, when the task should run on that actor between its awaits). Its
// body never starts inside spawnTask(); it starts later on that strand, so
// the caller can store the handle before the task can run.
//
// Priorities are not modelled: every task shares the one loop.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <string_view>

namespace quix {

namespace detail {
class TaskState;
} // namespace detail

// A handle on a started task. Copies name the same task. An empty handle
// (default-constructed) is finished, and cancelling it does nothing.
class TaskHandle {
public:
    TaskHandle() = default;

    // Asks the task to stop: its current or next cancellable wait throws
    // Cancelled. Returns at once; safe from any thread; does nothing once the
    // task has finished.
    void cancel() const;

    // Returns once the task has ended, however it ended. Never throws, and is
    // not itself cancellable: a task waiting for another waits to the end.
    asio::awaitable<void> join() const;

    [[nodiscard]] bool isFinished() const;

    [[nodiscard]] bool isEmpty() const { return state_ == nullptr; }

private:
    friend TaskHandle spawnTask(asio::any_io_executor, asio::awaitable<void>, const char*);
    explicit TaskHandle(std::shared_ptr<detail::TaskState> state);

    std::shared_ptr<detail::TaskState> state_;
};

// Starts `body` as a task on `executor` (see above for the strand it gets).
// `name` is a string literal used in the error line; never user data.
TaskHandle spawnTask(asio::any_io_executor executor, asio::awaitable<void> body, const char* name);

// Receives what escaped a task other than Cancelled.
using TaskErrorHandler = std::function<void(std::string_view taskName, std::exception_ptr error)>;

// Replaces the process-wide task error handler and returns the previous one.
// An empty handler restores the default: the line
// "Task <name> ended with an unexpected error; no payload logged" on
// standard error.
TaskErrorHandler setTaskErrorHandler(TaskErrorHandler handler);

} // namespace quix
