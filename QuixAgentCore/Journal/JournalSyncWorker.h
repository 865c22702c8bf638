#pragma once

// Group commit of one journal writer.
//
// A record is written on the writer's thread, in order, as soon as it is
// appended; making it durable is the slow part, one fsync per call whatever it
// covers. So a writer that must not wait for the disk hands that step to its
// sync worker: a plain thread that, while some caller asked for an offset the
// disk does not hold yet, takes the offset written by then, synchronizes once,
// and publishes that offset as durable. One synchronization covers every
// record written before it started, so a flood of small records costs a few
// synchronizations instead of one each.
//
// Offsets. `written` is where the next record starts; `durable` is the
// greatest offset a successful synchronization covered. A record is durable
// when its end is at or below `durable`. A record that was written and not yet
// synchronized is in the file: a crash may or may not take it back, and a
// failed synchronization never takes it back either (the writer is poisoned
// and whoever opens the journal next validates what is there).
//
// Notification. A caller that must know registers a callback for an offset:
// it is called once, with true when the offset became durable and with false
// when the synchronization that was to cover it failed. It is called on the
// thread that decided it (the worker, the writer's thread during an inline
// synchronization, or the caller at once when the answer is already known),
// so it must be quick and thread-safe: it hands the answer on (the session
// wakes a coroutine) and returns.
//
// A failed synchronization is final: every waiter above the durable offset is
// told false, and so is every later one; offsets already durable stay good.
//
// Inline synchronization (creating a journal, forks, promotion, relocation,
// closing) runs in the caller under the same lock as the worker's, so the two
// never overlap, and answers the waiters it covers like a worker round.
//
// The thread starts on the first request and is joined by stop(), which lets
// it finish every round already asked for. Afterwards requests are answered at
// once from what is known.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quix {

class JournalSyncWorker {
public:
    // Makes the bytes written so far durable; throws when it cannot. Called
    // with the worker's synchronization lock held, on the synchronizing thread.
    using Synchronize = std::function<void()>;
    // Told once whether the offset it waits for became durable.
    using Completion = std::function<void(bool durable)>;

    explicit JournalSyncWorker(Synchronize synchronize);
    JournalSyncWorker(const JournalSyncWorker&) = delete;
    JournalSyncWorker& operator=(const JournalSyncWorker&) = delete;
    // Runs stop().
    ~JournalSyncWorker();

    // The writer's size changed: every later round covers it. Never fails.
    void noteWritten(std::uint64_t written);
    // Takes `offset` as both written and durable (a journal just opened or
    // rescanned: what it holds was there before this writer). Never fails.
    void adopt(std::uint64_t offset);

    [[nodiscard]] std::uint64_t durableOffset() const;
    [[nodiscard]] bool hasFailed() const;
    // Bytes written that no synchronization covered yet.
    [[nodiscard]] bool hasUndurableBytes() const;

    // Asks for a round when `offset` is not durable yet. Never fails.
    void request(std::uint64_t offset);
    // As request, and calls `completion` once the answer for `offset` is
    // known (at once, in the caller, when it already is). Never fails.
    void whenDurable(std::uint64_t offset, Completion completion);

    // Synchronizes in the caller, after a worker round in progress ended: when
    // `force` is set or written bytes are not durable. Throws what
    // `synchronize` throws, after failing the waiters above the durable offset.
    void synchronizeNow(bool force);

    // Lets the worker finish the rounds asked for and joins it; waiters left
    // over are answered from what is known. Later calls do nothing. Never
    // fails.
    void stop() noexcept;

    // Holds the synchronization lock: no round runs while it is held. For a
    // writer that replaces what `synchronize` uses (its file handle).
    [[nodiscard]] std::unique_lock<std::mutex> exclusive() { return std::unique_lock(syncLock_); }

    // Blocks until no worker of the process has a round asked for or answers
    // still to deliver; true when it had to wait. For tests that run a loop by
    // hand and must let the disk catch up before they look. Never fails.
    static bool settleAll();

private:
    struct Waiter {
        std::uint64_t offset { 0 };
        Completion completion;
    };

    void run();
    // With `lock_` held: a round is wanted.
    [[nodiscard]] bool needsRound() const;
    // With `lock_` held: records the outcome of a synchronization that covered
    // `target` and takes out the waiters it answers, with their answers.
    void publish(bool succeeded, std::uint64_t target, std::vector<std::pair<Completion, bool>>& answers);
    // With `lock_` held: leaves the busy state when nothing is wanted.
    void settleIfIdle();
    void becomeBusy();
    static void deliver(std::vector<std::pair<Completion, bool>>& answers) noexcept;

    const Synchronize synchronize_;
    // Serializes synchronizations, the worker's and the inline ones.
    std::mutex syncLock_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::uint64_t written_ { 0 };
    std::uint64_t durable_ { 0 };
    std::uint64_t requested_ { 0 };
    bool failed_ { false };
    bool stopping_ { false };
    bool stopped_ { false };
    bool busy_ { false };
    std::vector<Waiter> waiters_;
    std::thread thread_;
};

} // namespace quix
