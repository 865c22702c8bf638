#pragma once

// One expensive history preparation of a chat, shared by every reader that
// asks for it while it runs.
//
// The full history of a partly loaded chat, the older-row index, the retained
// content of content search and the edit-preparation index each cost a replay
// of the journal. Readers that want the same one at the same time meet at a
// SharedHistoryLoad: the first starts the task that performs it, the others
// join; a reader arriving after the outcome gets it at once. A reader whose
// own task is cancelled stops waiting at once and the task runs on for the
// others, unless it was the last reader and no outcome exists yet: then the
// load is abandoned (retired) and its task cancelled, since nobody wants its
// result. A retired load accepts nobody, so the next reader starts afresh.
//
// The owner (the session) uses a load in this order: join the load it holds;
// when that gives no waiter (there is none, or it is retired), make a new
// one, join it, store it in place of the old, start the task (which ends with
// finish), attach the task, and await the waiter. At close it retires every
// load it holds.
//
// Locking. The load is called from the session's strand (readers, owner) and
// from the load's task (finish), and a reader's cancellation arrives on the
// reader's own strand, so the load and each result box have a lock of their
// own. The two are never held together: completing a box, resuming a reader
// and cancelling a task all happen after the lock that found them is
// released, and nothing suspends under a lock.

#include "Concurrency/Cancelled.h"
#include "Concurrency/CompletionSignal.h"
#include "Concurrency/Task.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace quix {

// A one-shot result box one reader waits on: the first completion counts,
// later ones are ignored.
template<class Value>
class HistoryReadResult {
public:
    // A value or the error that took its place.
    using Outcome = std::variant<Value, std::exception_ptr>;

    explicit HistoryReadResult(asio::any_io_executor executor)
        : signal_(std::make_shared<CompletionSignal>(std::move(executor)))
    {
    }

    // Completes the box unless it is complete already. Safe from any thread;
    // never fails.
    void resume(Outcome outcome)
    {
        {
            std::lock_guard guard(lock_);
            if (result_)
                return;
            result_ = std::move(outcome);
        }
        signal_->set();
    }

    // The box's value, waiting for it when it is not there yet. Throws the
    // error the box was completed with, and Cancelled when the waiting task
    // is cancelled before or meanwhile. The value is moved out: a box has one
    // reader.
    asio::awaitable<Value> value()
    {
        co_await signal_->wait();
        Outcome outcome = takeOutcome();
        if (auto* error = std::get_if<std::exception_ptr>(&outcome))
            std::rethrow_exception(*error);
        co_return std::move(std::get<Value>(outcome));
    }

private:
    Outcome takeOutcome()
    {
        std::lock_guard guard(lock_);
        return std::move(*result_);
    }

    std::mutex lock_;
    std::optional<Outcome> result_;
    std::shared_ptr<CompletionSignal> signal_;
};

class SharedHistoryLoad : public std::enable_shared_from_this<SharedHistoryLoad> {
public:
    // Null for success, else the error every reader receives.
    using Outcome = std::exception_ptr;

    // A reader's place in a load.
    class Waiter {
    public:
        // Returns when the load succeeded; throws its error when it failed,
        // and Cancelled when the awaiting task is cancelled meanwhile (also
        // after the load succeeded but before the reader resumed). A
        // cancelled reader leaves the load.
        asio::awaitable<void> wait();

    private:
        friend class SharedHistoryLoad;
        Waiter(std::shared_ptr<SharedHistoryLoad> load, std::shared_ptr<HistoryReadResult<std::monostate>> box,
            std::uint64_t id);

        std::shared_ptr<SharedHistoryLoad> load_;
        std::shared_ptr<HistoryReadResult<std::monostate>> box_;
        std::uint64_t id_ { 0 };
    };

    // Boxes wake their readers through `executor`.
    explicit SharedHistoryLoad(asio::any_io_executor executor);

    // A waiter for the outcome; none when the load is retired. Never fails.
    [[nodiscard]] std::optional<Waiter> join();
    // The task that performs the preparation; cancelled at once when the load
    // is retired already. Never fails.
    void attach(TaskHandle task);
    // Records the outcome and completes every waiting reader with it; a later
    // finish replaces it for readers that join afterwards. Never fails.
    void finish(Outcome outcome);
    // Abandons the load: no reader joins it any more and its task is
    // cancelled. Waiting readers are completed by the task's own finish.
    // Never fails.
    void retire();
    // The reader `id` stops waiting; the last reader leaving before an
    // outcome exists retires the load. Never fails.
    void leave(std::uint64_t id);

    [[nodiscard]] bool isRetired() const;
    [[nodiscard]] bool hasOutcome() const;

private:
    const asio::any_io_executor executor_;
    mutable std::mutex lock_;
    std::optional<TaskHandle> task_;
    std::optional<Outcome> result_;
    std::map<std::uint64_t, std::shared_ptr<HistoryReadResult<std::monostate>>> waiters_;
    std::uint64_t nextWaiter_ { 0 };
    bool retired_ { false };
};

} // namespace quix
