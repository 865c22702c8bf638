#pragma once

// The heavy part of a history load, off the session's strand.
//
// A history load replays a chat's journal and builds its rows while the chat
// goes on: the session's strand only decides, re-checks and installs, and the
// replay runs on the history workers (a pool of their own, so that a long
// replay never holds up the file tools). The work reads only what it was
// given when it started (the journal's location, its source, a byte limit, a
// replay consumer of its own and copies of the rows it needs) and holds no
// reference to the session.
//
// Cancellation. A job on a worker cannot be interrupted, so it reads a flag
// between lines and steps. The task awaiting the job stops waiting at once
// when it is cancelled: it sets the flag and leaves, and the job, once it
// sees the flag or ends, drops what it built through Discarded.

#include "Concurrency/Cancelled.h"
#include "Concurrency/CompletionSignal.h"
#include "Concurrency/Task.h"
#include "Concurrency/WorkerPool.h"
#include "History/Loads/HistoryHandoff.h"
#include "History/Loads/JournalSource.h"
#include "Journal/JournalReplay.h"
#include "Values/AgentError.h"

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace quix {

class JournalReplayAppliers;

// The flag a job on a worker reads between its steps.
class HistoryLoadCancellation {
public:
    // Throws Cancelled once the job's caller was cancelled.
    void check() const
    {
        if (isCancelled())
            throw Cancelled();
    }
    [[nodiscard]] bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    void cancel() { cancelled_.store(true, std::memory_order_release); }

private:
    std::atomic<bool> cancelled_ { false };
};

// Replayed journal state handed from one step of a load to the next: the
// replay (taken out of its box exactly once), the source it was read from and
// the journal bytes it consumed.
struct ReplayLease {
    std::shared_ptr<Handoff<JournalReplayConsumer>> replay;
    JournalSource source;
    std::uint64_t coveredBytes { 0 };

    [[nodiscard]] static ReplayLease of(JournalReplayConsumer consumer, JournalSource source)
    {
        const std::uint64_t covered = consumer.r.coveredBytes;
        return { std::make_shared<Handoff<JournalReplayConsumer>>(std::move(consumer)), std::move(source), covered };
    }
    // Frees the replay off the caller's thread, unless it was taken. Never
    // fails.
    void release() const
    {
        if (replay)
            Discarded::release(replay->take());
    }
};

// Continues `consumer` (a new one for `sessionID` when none is given) over
// the journal at `url` up to exactly `limit` bytes and returns it. A new
// consumer starts after the session header line, which it never sees; empty
// lines are skipped. Throws AgentError "session_damaged" "The journal changed
// while its history loaded" when the file opened is not the source's file, is
// shorter than `limit`, ends before it, or a line runs past it; the reader's
// errors (a start offset past the end among them); the consumer's errors;
// and Cancelled once `cancellation` is set (checked before the file is
// opened and before every line). Runs off the session's strand.
[[nodiscard]] JournalReplayConsumer replayJournal(const std::filesystem::path& url, const JournalSource& source,
    std::uint64_t limit, std::optional<JournalReplayConsumer> consumer, const std::string& sessionID,
    std::shared_ptr<const JournalReplayAppliers> appliers, const HistoryLoadCancellation& cancellation);

// The pool history jobs run on: 2 workers and 1,024 waiting places for the
// whole process.
[[nodiscard]] WorkerPool& historyWorkers();

namespace detail {

template<class T>
struct HistoryWork {
    explicit HistoryWork(asio::any_io_executor executor)
        : done(std::make_shared<CompletionSignal>(std::move(executor)))
    {
    }

    HistoryLoadCancellation cancellation;
    std::mutex lock;
    std::optional<std::variant<T, std::exception_ptr>> outcome;
    std::shared_ptr<CompletionSignal> done;

    // What the caller left behind when it was cancelled goes to Discarded.
    void dropOutcome()
    {
        std::optional<std::variant<T, std::exception_ptr>> dropped;
        {
            std::lock_guard guard(lock);
            dropped = std::move(outcome);
            outcome.reset();
        }
        Discarded::release(std::move(dropped));
    }
};

// A full pool is turned into the session's own refusal here, at the lowest
// layer.
AgentError historyWorkersBusy();

template<class T>
asio::awaitable<void> driveHistoryWork(std::shared_ptr<HistoryWork<T>> work, std::function<T(const HistoryLoadCancellation&)> job)
{
    std::optional<std::variant<T, std::exception_ptr>> outcome;
    try {
        // Named before the await (see the note on lambdas in Concurrency.h).
        auto run = [work, job = std::move(job)]() -> T { return job(work->cancellation); };
        outcome.emplace(std::in_place_index<0>, co_await historyWorkers().run(std::move(run)));
    } catch (const WorkerPoolFull&) {
        outcome.emplace(std::in_place_index<1>, std::make_exception_ptr(historyWorkersBusy()));
    } catch (...) {
        outcome.emplace(std::in_place_index<1>, std::current_exception());
    }
    {
        std::lock_guard guard(work->lock);
        work->outcome = std::move(outcome);
    }
    if (work->cancellation.isCancelled())
        work->dropOutcome();
    work->done->set();
}

} // namespace detail

// Runs `job` on the history workers and returns its value or rethrows its
// error. When the awaiting task is cancelled, the job's flag is set and
// Cancelled is thrown at once; the job's result is dropped off the caller.
template<class T>
asio::awaitable<T> runHistoryWork(std::function<T(const HistoryLoadCancellation&)> job)
{
    auto work = std::make_shared<detail::HistoryWork<T>>(co_await asio::this_coro::executor);
    (void)spawnTask(co_await asio::this_coro::executor, detail::driveHistoryWork<T>(work, std::move(job)), "history work");
    bool cancelled = false;
    try {
        co_await work->done->wait();
    } catch (const Cancelled&) {
        cancelled = true;
    }
    if (cancelled) {
        work->cancellation.cancel();
        work->dropOutcome();
        throw Cancelled();
    }
    std::variant<T, std::exception_ptr> outcome = [&] {
        std::lock_guard guard(work->lock);
        std::variant<T, std::exception_ptr> taken = std::move(*work->outcome);
        work->outcome.reset();
        return taken;
    }();
    if (auto* error = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*error);
    co_return std::move(std::get<T>(outcome));
}

// A job on the history workers that no caller awaits directly: the
// background phases of the history fill. Its outcome is kept until one
// reader takes it; any number may wait for it meanwhile.
template<class T>
class BackgroundHistoryWork {
public:
    using Outcome = std::variant<T, std::exception_ptr>;

    // Starts `job` in a task of its own on a new strand of `executor`'s
    // context.
    [[nodiscard]] static std::shared_ptr<BackgroundHistoryWork> start(asio::any_io_executor executor,
        std::function<T(const HistoryLoadCancellation&)> job)
    {
        auto work = std::shared_ptr<BackgroundHistoryWork>(new BackgroundHistoryWork(executor));
        work->task_ = spawnTask(std::move(executor), drive(work, std::move(job)), "history background work");
        return work;
    }

    // Asks the job to stop at its next check; its outcome is then the
    // cancellation. Never fails.
    void cancel()
    {
        cancellation_.cancel();
        task_.cancel();
    }

    // Returns once the outcome is there. Throws Cancelled when the waiting
    // task is cancelled before or meanwhile; the job goes on.
    asio::awaitable<void> wait() { co_await done_->wait(); }
    // The same, whatever happens to the waiting task. Never throws.
    asio::awaitable<void> waitToEnd() { co_await done_->waitToEnd(); }

    [[nodiscard]] bool isDone() const
    {
        std::lock_guard guard(lock_);
        return ended_;
    }
    // The outcome, moved out for the first reader that takes it; none before
    // the job ended and after it was taken. Never fails.
    [[nodiscard]] std::optional<Outcome> take()
    {
        std::lock_guard guard(lock_);
        std::optional<Outcome> taken = std::move(outcome_);
        outcome_.reset();
        return taken;
    }

    ~BackgroundHistoryWork() { Discarded::release(std::move(outcome_)); }

private:
    explicit BackgroundHistoryWork(const asio::any_io_executor& executor)
        : done_(std::make_shared<CompletionSignal>(executor))
    {
    }

    static asio::awaitable<void> drive(std::shared_ptr<BackgroundHistoryWork> work, std::function<T(const HistoryLoadCancellation&)> job)
    {
        std::optional<Outcome> outcome;
        try {
            auto run = [work, job = std::move(job)]() -> T { return job(work->cancellation_); };
            outcome.emplace(std::in_place_index<0>, co_await historyWorkers().run(std::move(run)));
        } catch (const WorkerPoolFull&) {
            outcome.emplace(std::in_place_index<1>, std::make_exception_ptr(detail::historyWorkersBusy()));
        } catch (...) {
            outcome.emplace(std::in_place_index<1>, std::current_exception());
        }
        {
            std::lock_guard guard(work->lock_);
            work->outcome_ = std::move(outcome);
            work->ended_ = true;
        }
        work->done_->set();
    }

    HistoryLoadCancellation cancellation_;
    TaskHandle task_;
    std::shared_ptr<CompletionSignal> done_;
    mutable std::mutex lock_;
    std::optional<Outcome> outcome_;
    bool ended_ { false };
};

} // namespace quix
