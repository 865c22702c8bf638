#pragma once

// A set of tasks that are cancelled and awaited together.
//
// A task that starts helpers and must not outlive them, or let them outlive
// what it stands for, puts them into one group: the run's tool calls, say,
// which a Stop cancels together (as it cancels the run's requests) and which
// the run waits for before it records what they did. The group is only
// bookkeeping over spawnTask(): each member is an ordinary task on its own
// strand, and a member's cancellation is the member's own (Task.h).
//
// Cancellation of a group is sticky, like a task's: once cancelAll() was
// called, a task spawned into the group later starts cancelled, so a stop
// that arrives just before the group's work is started is not lost.
//
// Cancelling or joining the group's owner does nothing to the members by
// itself: whoever holds the group decides when to cancel it. join() is not a
// cancellation point, so a task that is cancelled while it joins still waits
// for its members to end, and never frees what they use under them.

#include "Concurrency/Task.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace quix {

class TaskGroup {
    struct State;

public:
    TaskGroup();
    // Forgets the members; they keep running to their own end.
    ~TaskGroup();

    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `body` as a task on `executor` (spawnTask()) and makes it a
    // member. In a cancelled group the task is cancelled before its first
    // step. Safe from any thread.
    TaskHandle spawn(asio::any_io_executor executor, asio::awaitable<void> body, const char* name);

    // Cancels every member, and every task spawned into the group from now
    // on. Returns at once; safe from any thread.
    void cancelAll();

    // Returns once every member has ended, those spawned while it waits
    // included. Never throws and is not cancellable (see above).
    asio::awaitable<void> join();

    [[nodiscard]] bool isCancelled() const;
    // The members that have not ended yet.
    [[nodiscard]] std::size_t runningCount() const;

private:
    std::shared_ptr<State> state_;
};

} // namespace quix
