#include "Session/AgentSession.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/CompletionSignal.h"
#include "Shared/RetainedContent.h"

#include <cassert>
#include <utility>

namespace quix {

// Loading the complete history of a chat that holds only its recent rows.
//
// Every decision, check and install runs on the session's strand; the
// replays and the build run on the history workers, so the chat goes on
// meanwhile: turns append to the journal, the shown rows change, the journal
// file may even be replaced. A load therefore works in attempts. Each one
// obtains a replay valid for the journal now, continues it up to the
// journal's current size T and builds the history off the strand, and
// installs the result only when the journal is still the same source with
// exactly T bytes and the display generation has not moved. A stale attempt
// keeps its replay while the journal is the same source, so the next one
// reads only what was appended. The eighth stale attempt gives up.
//
// A running turn holds the install back: its records are still being
// appended, so the load keeps what it read, waits for the run task to end and
// tries again from there. The run's own records then come in through the kept
// replay.
//
// Whatever a load drops (a replay of a stale lease, a history that was not
// installed, what an install replaced) is large, and is freed off the strand
// through Discarded.

namespace {

constexpr int fullHistoryAttemptLimit = 8;

AgentError sessionClosed()
{
    return AgentError("session_closed", "The conversation is closed");
}

// What one attempt's build hands back: the history and the replay that read
// it, which a stale attempt keeps for the next.
struct BuiltHistory {
    AgentSession::FullHistory full;
    JournalReplayConsumer consumer;
};

// Off the strand: continues the lease's replay up to `target` bytes and
// builds the complete history from it with the rows the session held when
// the attempt began.
BuiltHistory buildFullHistory(const std::shared_ptr<Handoff<JournalReplayConsumer>>& box, const std::filesystem::path& url,
    const JournalSource& source, std::uint64_t target, const std::string& sessionID,
    const std::shared_ptr<const JournalReplayAppliers>& appliers, const std::vector<ChatMessage>& history,
    const std::vector<TaskPresentationRecord>& tasks, const HistoryLoadCancellation& cancellation)
{
    std::optional<JournalReplayConsumer> taken = box->take();
    if (!taken)
        throw AgentError("history_changed", "The replay was already taken");
    JournalReplayConsumer consumer = replayJournal(url, source, target, std::move(taken), sessionID, appliers, cancellation);
    cancellation.check();
    const JournalReplay replay = std::as_const(consumer).finish();
    AgentSession::FullHistory full = AgentSession::makeFullHistory(replay, history, tasks);
    cancellation.check();
    return BuiltHistory { std::move(full), std::move(consumer) };
}

asio::awaitable<void> forwardRunEnd(TaskHandle run, std::shared_ptr<CompletionSignal> ended)
{
    co_await run.join();
    ended->set();
}

} // namespace

void AgentSession::ensureOpen() const
{
    if (closed_)
        throw sessionClosed();
}

// --- Start or join ----------------------------------------------------------------

asio::awaitable<void> AgentSession::ensureFullHistory()
{
    auto self = shared_from_this();
    co_await onStrand(ensureFullHistoryOnStrand(self));
}

asio::awaitable<void> AgentSession::ensureFullHistoryOnStrand(std::shared_ptr<AgentSession> session)
{
    session->ensureOpen();
    if (!session->display_.partialHistory)
        co_return;
    co_await checkCancellation();

    std::optional<SharedHistoryLoad::Waiter> waiter;
    if (session->historyLoads_.fullHistoryLoad)
        waiter = session->historyLoads_.fullHistoryLoad->join();
    if (!waiter) {
        auto load = std::make_shared<SharedHistoryLoad>(session->strand());
        waiter = load->join();
        session->historyLoads_.fullHistoryLoad = load;
        load->attach(spawnTask(session->strand(), runFullHistoryLoad(session, load), "full history load"));
        if (!waiter)
            throw Cancelled();
    }
    co_await awaitHistoryLoad(session, std::move(*waiter));
}

asio::awaitable<void> AgentSession::awaitHistoryLoad(std::shared_ptr<AgentSession> session, SharedHistoryLoad::Waiter waiter)
{
    std::exception_ptr failure;
    try {
        co_await waiter.wait();
    } catch (...) {
        failure = std::current_exception();
    }
    // A session closed meanwhile is closed, whatever the load achieved.
    session->ensureOpen();
    if (failure)
        std::rethrow_exception(failure);
}

// --- The load ---------------------------------------------------------------------

asio::awaitable<void> AgentSession::runFullHistoryLoad(std::shared_ptr<AgentSession> session, std::shared_ptr<SharedHistoryLoad> load)
{
    std::optional<ReplayLease> kept;
    std::exception_ptr outcome;
    try {
        co_await fullHistoryAttempts(session, &kept);
    } catch (...) {
        outcome = std::current_exception();
    }
    if (kept)
        kept->release();
    load->finish(outcome);
    if (session->historyLoads_.fullHistoryLoad == load)
        session->historyLoads_.fullHistoryLoad.reset();
}

asio::awaitable<void> AgentSession::fullHistoryAttempts(std::shared_ptr<AgentSession> session, std::optional<ReplayLease>* kept)
{
    AgentSession& s = *session;
    s.ensureOpen();
    int attempt = 1;
    co_await checkCancellation();
    for (;;) {
        if (!s.display_.partialHistory)
            co_return;
        ReplayLease lease = co_await acquireReplayLease(session, std::exchange(*kept, std::nullopt));
        if (s.closed_) {
            lease.release();
            throw sessionClosed();
        }
        if (co_await isCancelled()) {
            lease.release();
            throw Cancelled();
        }
        if (!s.display_.partialHistory) {
            lease.release();
            co_return;
        }

        bool stale = false;
        if (!lease.source.continuesOn(s.journal_.get(), lease.coveredBytes)) {
            lease.release();
            stale = true;
        } else {
            const std::uint64_t target = s.journal_->bytes();
            const std::uint64_t generation = s.display_.displayGeneration;
            auto build = [replay = lease.replay, url = s.journal_->url(), source = lease.source, target, id = s.id_,
                             appliers = s.historyLoads_.appliers, history = s.history_,
                             tasks = s.recentTaskPresentations_](const HistoryLoadCancellation& cancellation) {
                return buildFullHistory(replay, url, source, target, id, appliers, history, tasks, cancellation);
            };
            std::function<BuiltHistory(const HistoryLoadCancellation&)> job = std::move(build);
            if (const std::function<void()> hook = s.historyBuildStarted_)
                hook();

            std::optional<BuiltHistory> built;
            std::exception_ptr failure;
            try {
                built.emplace(co_await runHistoryWork<BuiltHistory>(std::move(job)));
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }

            if (s.closed_) {
                Discarded::release(std::move(built));
                throw sessionClosed();
            }
            if (co_await isCancelled()) {
                Discarded::release(std::move(built));
                throw Cancelled();
            }
            if (!s.display_.partialHistory) {
                Discarded::release(std::move(built));
                co_return;
            }
            // Appends or a change of file since T, or rows shown differently,
            // and the result no longer describes the chat.
            const bool valid = lease.source.installsOn(s.journal_.get(), target) && s.display_.displayGeneration == generation;
            if (failure) {
                if (valid)
                    std::rethrow_exception(failure);
                stale = true;
            } else if (!valid) {
                Discarded::release(std::optional<FullHistory>(std::move(built->full)));
                *kept = ReplayLease::of(std::move(built->consumer), lease.source);
                stale = true;
            } else if (s.runTask_ && !s.runTask_->isFinished()) {
                Discarded::release(std::optional<FullHistory>(std::move(built->full)));
                *kept = ReplayLease::of(std::move(built->consumer), lease.source);
                co_await awaitRunEnd(session);
                s.ensureOpen();
                co_await checkCancellation();
                continue;
            } else {
                s.adoptFullHistory(std::move(built->full), target);
                Discarded::release(std::exchange(s.display_.durable, std::make_shared<JournalReplayConsumer>(std::move(built->consumer))));
                s.publishEvent("history.loaded");
                co_return;
            }
        }

        assert(stale);
        if (attempt == fullHistoryAttemptLimit)
            throw AgentError("history_changed", "The conversation kept changing while its history loaded. Try again.");
        s.ensureOpen();
        attempt += 1;
        co_await checkCancellation();
    }
}

asio::awaitable<void> AgentSession::awaitRunEnd(std::shared_ptr<AgentSession> session)
{
    if (!session->runTask_)
        co_return;
    // Joining a task cannot be cancelled; waiting for a signal the join sets
    // can, so a cancelled load leaves at once while the run goes on.
    auto ended = std::make_shared<CompletionSignal>(session->strand());
    (void)spawnTask(session->strand(), forwardRunEnd(*session->runTask_, ended), "history load waits for the run");
    co_await ended->wait();
}

asio::awaitable<ReplayLease> AgentSession::acquireReplayLease(std::shared_ptr<AgentSession> session, std::optional<ReplayLease> kept)
{
    if (kept) {
        if (kept->source.continuesOn(session->journal_.get(), kept->coveredBytes))
            co_return std::move(*kept);
        kept->release();
    }
    co_return co_await prepareReplayLease(session);
}

asio::awaitable<ReplayLease> AgentSession::prepareReplayLease(std::shared_ptr<AgentSession> session)
{
    AgentSession& s = *session;
    s.ensureOpen();
    const std::optional<JournalSource> source = JournalSource::of(s.journal_.get());
    if (!source)
        throw AgentError("session_unavailable", "The conversation is not open");

    auto replay = [url = s.journal_->url(), source = *source, limit = s.journal_->bytes(), id = s.id_,
                      appliers = s.historyLoads_.appliers](const HistoryLoadCancellation& cancellation) {
        return replayJournal(url, source, limit, std::nullopt, id, appliers, cancellation);
    };
    std::function<JournalReplayConsumer(const HistoryLoadCancellation&)> job = std::move(replay);
    std::optional<JournalReplayConsumer> consumer;
    std::exception_ptr failure;
    try {
        consumer.emplace(co_await runHistoryWork<JournalReplayConsumer>(std::move(job)));
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (s.closed_) {
        Discarded::release(std::move(consumer));
        throw sessionClosed();
    }
    if (co_await isCancelled()) {
        Discarded::release(std::move(consumer));
        throw Cancelled();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return ReplayLease::of(std::move(*consumer), *source);
}

// --- Installing ---------------------------------------------------------------------

void AgentSession::loadFullHistory()
{
    if (!display_.partialHistory || !journal_)
        return;
    assert(historyLoads_.appliers);
    auto consumer = std::make_shared<JournalReplayConsumer>(
        quix::FullHistory::load(*journal_, id_, profile_.binding(), budget_.spendTracked, historyLoads_.appliers));
    const JournalReplay replay = std::as_const(*consumer).finish();
    adoptReplayedHistory(replay);
    Discarded::release(std::exchange(display_.durable, std::move(consumer)));
}

void AgentSession::adoptReplayedHistory(const JournalReplay& replay)
{
    if (!journal_)
        return;
    adoptFullHistory(makeFullHistory(replay, history_, recentTaskPresentations_), journal_->bytes());
    Discarded::release(std::exchange(display_.durable, nullptr));
}

AgentSession::FullHistory AgentSession::makeFullHistory(const JournalReplay& replay,
    const std::vector<ChatMessage>& liveHistory, const std::vector<TaskPresentationRecord>& liveTasks)
{
    FullHistory full;
    static_cast<quix::FullHistory&>(full) = quix::FullHistory::make(replay, liveHistory, liveTasks);
    full.toolHistory = ToolHistoryIndex(full.history);
    return full;
}

void AgentSession::adoptFullHistory(FullHistory full, std::uint64_t journalBytes)
{
    // What the complete history replaces is as large as what it brings.
    struct Replaced {
        std::vector<ChatMessage> history;
        std::vector<ChatMessage> visible;
        MessageVersionLedger versions;
        std::map<std::string, std::vector<std::string>> pendingRequestLinks;
        std::map<std::string, JournalCheckpoint::Row> rowSpans;
        std::vector<TaskPresentationRecord> recentTaskPresentations;
        ToolHistoryIndex toolHistory;
    };
    std::optional<Replaced> replaced(Replaced { std::move(history_), std::move(visible_), std::move(versions_),
        std::move(pendingRequestLinks_), std::move(display_.rowIndex.rowSpans), std::move(recentTaskPresentations_),
        std::move(toolHistory_) });

    setHistory(std::move(full.history));
    setVisible(std::move(full.visible));
    versions_ = std::move(full.versions);
    pendingRequestLinks_ = std::move(full.pendingRequestLinks);
    display_.rowIndex.rowSpans = std::move(full.rowSpans);
    recentTaskPresentations_ = std::move(full.recentTaskPresentations);
    toolHistory_ = std::move(full.toolHistory);
    display_.olderRows = 0;
    display_.partialHistory = false;
    display_.checkpointLineage.reset();
    display_.rowIndex.spansScannedTo = journalBytes;
    invalidateDisplay(std::nullopt, true);
    dropHistoryLoad();
    Discarded::release(std::move(replaced));
}

// --- Dropping -------------------------------------------------------------------

void AgentSession::dropHistoryLoad()
{
}

void AgentSession::releaseHistoryLoads()
{
    dropHistoryLoad();
    historyLoads_.retireAll();
    Discarded::release(std::exchange(retainedContent_, nullptr));
}

} // namespace quix
