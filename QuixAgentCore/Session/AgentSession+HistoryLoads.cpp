#include "Session/AgentSession.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/CompletionSignal.h"
#include "Journal/JournalEnvelope.h"
#include "Journal/JournalRecordReader.h"
#include "Journal/JournalReplayAppliers.h"
#include "Journal/RowSpans.h"
#include "Shared/RetainedContent.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <set>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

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
// The history fill does the same work in the background, without a reader:
// it replays the journal, then prepares the complete history from that
// replay and installs it under the same rules. A full history load that
// finds the fill under way takes over its work (its running preparation, or
// its replay) instead of reading the journal again, and the fill holds its
// preparation back while a load is in flight.
//
// The durable replay is the session's kept replay of its journal. It is
// brought forward over what was appended; when a long tail lies past it, it
// is rebuilt from the checkpoint side file instead, as long as the side file
// provably still describes the journal.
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

// Off the strand: continues the lease's replay up to `target` bytes and
// builds the complete history from it with the rows the session held when
// the attempt began.
AgentSession::PreparedHistory buildFullHistory(const std::shared_ptr<Handoff<JournalReplayConsumer>>& box,
    const std::filesystem::path& url, const JournalSource& source, std::uint64_t target, const std::string& sessionID,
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
    return AgentSession::PreparedHistory { std::move(full), std::move(consumer) };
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
    if (session->loads_.shared.fullHistoryLoad)
        waiter = session->loads_.shared.fullHistoryLoad->join();
    if (!waiter) {
        auto load = std::make_shared<SharedHistoryLoad>(session->strand());
        waiter = load->join();
        session->loads_.shared.fullHistoryLoad = load;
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
    if (session->loads_.shared.fullHistoryLoad == load) {
        session->loads_.shared.fullHistoryLoad.reset();
        // A fill that held its preparation back for the load goes on.
        session->advanceHistoryFill();
    }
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
        // The fill's preparation builds the same history: the load takes it
        // instead of replaying the journal a second time.
        if (s.loads_.fill && s.loads_.fill->preparation && s.loads_.fill->preparationSnapshot) {
            const LoadStep step = co_await takeFillPreparation(session);
            if (step == LoadStep::done)
                co_return;
            if (step == LoadStep::again)
                continue;
            if (attempt == fullHistoryAttemptLimit)
                throw AgentError("history_changed", "The conversation kept changing while its history loaded. Try again.");
            s.ensureOpen();
            attempt += 1;
            co_await checkCancellation();
            continue;
        }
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
                             appliers = s.loads_.shared.appliers, history = s.history_,
                             tasks = s.recentTaskPresentations_](const HistoryLoadCancellation& cancellation) {
                return buildFullHistory(replay, url, source, target, id, appliers, history, tasks, cancellation);
            };
            std::function<AgentSession::PreparedHistory(const HistoryLoadCancellation&)> job = std::move(build);
            if (const std::function<void()> hook = s.loads_.buildStarted)
                hook();

            std::optional<AgentSession::PreparedHistory> built;
            std::exception_ptr failure;
            try {
                built.emplace(co_await runHistoryWork<AgentSession::PreparedHistory>(std::move(job)));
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
    // The fill's replay, ready or still running, is the same replay.
    std::optional<std::int64_t> fillToken;
    if (s.loads_.fill && JournalSource::of(s.journal_.get()) == s.loads_.fill->source) {
        const JournalSource fillSource = s.loads_.fill->source;
        fillToken = s.loads_.fill->token;
        if (!s.loads_.fill->replay && s.loads_.fill->task && !s.loads_.fill->preparation) {
            const std::shared_ptr<BackgroundHistoryWork<JournalReplayConsumer>> task = s.loads_.fill->task;
            // Cancelling this wait leaves the fill's replay running.
            co_await task->wait();
            s.ensureOpen();
            co_await checkCancellation();
            // The fill's watcher may not have run yet; the outcome goes
            // through the same step either way.
            if (std::optional<ReplayOutcome> outcome = task->take())
                s.historyReplayFinished(*fillToken, std::move(*outcome));
        }
        if (s.loads_.fill && s.loads_.fill->token == *fillToken && s.loads_.fill->replay
            && JournalSource::of(s.journal_.get()) == fillSource) {
            // The fill keeps its own copy.
            co_return ReplayLease::of(JournalReplayConsumer(*s.loads_.fill->replay), fillSource);
        }
    }
    if (s.loads_.fill && fillToken && s.loads_.fill->token == *fillToken
        && JournalSource::of(s.journal_.get()) != s.loads_.fill->source)
        s.dropHistoryLoad();

    const std::optional<JournalSource> source = JournalSource::of(s.journal_.get());
    if (!source)
        throw AgentError("session_unavailable", "The conversation is not open");

    auto replay = [url = s.journal_->url(), source = *source, limit = s.journal_->bytes(), id = s.id_,
                      appliers = s.loads_.shared.appliers](const HistoryLoadCancellation& cancellation) {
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

// --- The history fill -------------------------------------------------------------

void AgentSession::beginHistoryFill()
{
    if (!display_.partialHistory || closed_ || loads_.fill || !journal_ || journal_->isPoisoned())
        return;
    const std::optional<JournalSource> source = JournalSource::of(journal_.get());
    if (!source)
        return;
    loads_.fillTokens += 1;
    const std::int64_t token = loads_.fillTokens;
    auto replay = [url = journal_->url(), source = *source, limit = journal_->bytes(), id = id_,
                      appliers = loads_.shared.appliers](const HistoryLoadCancellation& cancellation) {
        return replayJournal(url, source, limit, std::nullopt, id, appliers, cancellation);
    };
    std::function<JournalReplayConsumer(const HistoryLoadCancellation&)> job = std::move(replay);
    auto task = BackgroundHistoryWork<JournalReplayConsumer>::start(strand().get_inner_executor(), std::move(job));
    loads_.fill = HistoryFill { token, task, *source, std::nullopt, nullptr, std::nullopt, false };
    (void)spawnTask(strand(), watchFillReplay(weak_from_this(), task, token), "history fill replay watcher");
}

asio::awaitable<void> AgentSession::watchFillReplay(std::weak_ptr<AgentSession> session,
    std::shared_ptr<BackgroundHistoryWork<JournalReplayConsumer>> task, std::int64_t token)
{
    co_await task->waitToEnd();
    const std::shared_ptr<AgentSession> s = session.lock();
    if (!s)
        co_return;
    if (std::optional<ReplayOutcome> outcome = task->take())
        s->historyReplayFinished(token, std::move(*outcome));
}

void AgentSession::historyReplayFinished(std::int64_t token, ReplayOutcome outcome)
{
    if (!loads_.fill || loads_.fill->token != token) {
        Discarded::release(std::optional<ReplayOutcome>(std::move(outcome)));
        return;
    }
    if (std::holds_alternative<std::exception_ptr>(outcome)) {
        // Nobody waits for the fill: the chat keeps its rows, and a read that
        // needs the whole history loads it itself.
        Discarded::release(std::exchange(loads_.fill, std::nullopt));
        return;
    }
    loads_.fill->replay = std::move(std::get<JournalReplayConsumer>(outcome));
    advanceHistoryFill();
}

void AgentSession::advanceHistoryFill()
{
    if (loads_.shared.fullHistoryLoad || !loads_.fill || !loads_.fill->replay || loads_.fill->preparation
        || !display_.partialHistory || closed_ || !journal_)
        return;
    if (runTask_ && !runTask_->isFinished()) {
        if (!loads_.fill->waitsForRun) {
            loads_.fill->waitsForRun = true;
            (void)spawnTask(strand(), watchRunForFill(weak_from_this(), *runTask_, loads_.fill->token),
                "history fill waits for the run");
        }
        return;
    }
    const std::optional<JournalSource> current = JournalSource::of(journal_.get());
    if (!current || *current != loads_.fill->source) {
        dropHistoryLoad();
        return;
    }

    const std::uint64_t size = journal_->bytes();
    const std::uint64_t generation = display_.displayGeneration;
    std::vector<std::string> heldIDs;
    heldIDs.reserve(visible_.size());
    for (const ChatMessage& message : visible_)
        heldIDs.push_back(message.id);
    auto prepare = [url = journal_->url(), source = loads_.fill->source, size, consumer = std::move(*loads_.fill->replay),
                       id = id_, appliers = loads_.shared.appliers, heldIDs = std::move(heldIDs),
                       olderRows = display_.olderRows, lineage = presentationTimeline(), history = history_,
                       tasks = recentTaskPresentations_](const HistoryLoadCancellation& cancellation) mutable {
        return prepareFilledHistory(url, source, size, std::move(consumer), id, appliers, heldIDs, olderRows, lineage,
            history, tasks, cancellation);
    };
    loads_.fill->replay.reset();
    std::function<PreparedHistory(const HistoryLoadCancellation&)> job = std::move(prepare);
    auto preparation = BackgroundHistoryWork<PreparedHistory>::start(strand().get_inner_executor(), std::move(job));
    loads_.fill->preparation = preparation;
    loads_.fill->preparationSnapshot = HistoryFill::Snapshot { generation, size };
    (void)spawnTask(strand(), watchFillPreparation(weak_from_this(), preparation, loads_.fill->token, generation, size),
        "history fill preparation watcher");
}

asio::awaitable<void> AgentSession::watchRunForFill(std::weak_ptr<AgentSession> session, TaskHandle run, std::int64_t token)
{
    co_await run.join();
    const std::shared_ptr<AgentSession> s = session.lock();
    if (!s || !s->loads_.fill || s->loads_.fill->token != token)
        co_return;
    s->loads_.fill->waitsForRun = false;
    s->advanceHistoryFill();
}

asio::awaitable<void> AgentSession::watchFillPreparation(std::weak_ptr<AgentSession> session,
    std::shared_ptr<BackgroundHistoryWork<PreparedHistory>> preparation, std::int64_t token, std::uint64_t generation,
    std::uint64_t size)
{
    co_await preparation->waitToEnd();
    const std::shared_ptr<AgentSession> s = session.lock();
    if (!s)
        co_return;
    // A full history load that waited for it may have taken it already.
    if (std::optional<PreparedOutcome> outcome = preparation->take())
        s->preparationFinished(token, generation, size, std::move(*outcome));
}

AgentSession::PreparedHistory AgentSession::prepareFilledHistory(const std::filesystem::path& url,
    const JournalSource& source, std::uint64_t size, JournalReplayConsumer consumer, const std::string& sessionID,
    const std::shared_ptr<const JournalReplayAppliers>& appliers, const std::vector<std::string>& heldIDs,
    std::int64_t olderRows, const std::string& lineage, const std::vector<ChatMessage>& history,
    const std::vector<TaskPresentationRecord>& tasks, const HistoryLoadCancellation& cancellation)
{
    JournalReplayConsumer caughtUp = replayJournal(url, source, size, std::move(consumer), sessionID, appliers, cancellation);
    cancellation.check();
    const JournalReplay replay = std::as_const(caughtUp).finish();
    cancellation.check();

    const AgentError notOurs("history_changed", "The journal's history does not end in the rows the chat holds");
    const std::vector<ChatMessage>& rows = replay.visible;
    if (olderRows < 0 || rows.size() != static_cast<std::size_t>(olderRows) + heldIDs.size())
        throw notOurs;
    for (std::size_t index = 0; index < heldIDs.size(); ++index) {
        if (rows[static_cast<std::size_t>(olderRows) + index].id != heldIDs[index])
            throw notOurs;
    }
    const auto branch = std::find_if(rows.rbegin(), rows.rend(), [](const ChatMessage& row) { return row.kind == "branch"; });
    if ((branch == rows.rend() ? std::string("root") : branch->id) != lineage)
        throw notOurs;
    std::set<std::string> replayed;
    for (const ChatMessage& message : replay.history)
        replayed.insert(message.id);
    for (const ChatMessage& message : history) {
        if (!replayed.contains(message.id))
            throw notOurs;
    }

    FullHistory full = makeFullHistory(replay, history, tasks);
    cancellation.check();
    return PreparedHistory { std::move(full), std::move(caughtUp) };
}

void AgentSession::preparationFinished(std::int64_t token, std::uint64_t generation, std::uint64_t size, PreparedOutcome outcome)
{
    if (!loads_.fill || loads_.fill->token != token) {
        Discarded::release(std::optional<PreparedOutcome>(std::move(outcome)));
        return;
    }
    loads_.fill->preparation.reset();
    loads_.fill->preparationSnapshot.reset();
    if (std::holds_alternative<std::exception_ptr>(outcome)) {
        Discarded::release(std::exchange(loads_.fill, std::nullopt));
        return;
    }
    PreparedHistory& prepared = std::get<PreparedHistory>(outcome);
    const bool installable = display_.partialHistory && !closed_ && !(runTask_ && !runTask_->isFinished())
        && loads_.fill->source.installsOn(journal_.get(), size) && display_.displayGeneration == generation;
    if (installable) {
        auto consumer = std::make_shared<JournalReplayConsumer>(std::move(prepared.consumer));
        adoptFullHistory(std::move(prepared.full), size);
        Discarded::release(std::exchange(display_.durable, std::move(consumer)));
        publishEvent("history.loaded");
        return;
    }
    // The next preparation starts from this replay and reads only what was
    // appended since.
    loads_.fill->replay = std::move(prepared.consumer);
    Discarded::release(std::optional<FullHistory>(std::move(prepared.full)));
    advanceHistoryFill();
}

asio::awaitable<AgentSession::LoadStep> AgentSession::takeFillPreparation(std::shared_ptr<AgentSession> session)
{
    AgentSession& s = *session;
    const std::int64_t token = s.loads_.fill->token;
    const JournalSource source = s.loads_.fill->source;
    const HistoryFill::Snapshot snapshot = *s.loads_.fill->preparationSnapshot;
    const std::shared_ptr<BackgroundHistoryWork<PreparedHistory>> preparation = s.loads_.fill->preparation;
    // Cancelling this wait leaves the fill's preparation running.
    co_await preparation->wait();
    co_await checkCancellation();
    std::optional<PreparedOutcome> outcome = preparation->take();
    // The fill's watcher was first and has dealt with it.
    if (!outcome)
        co_return LoadStep::stale;
    const auto handBack = [&] {
        if (s.loads_.fill && s.loads_.fill->token == token)
            s.preparationFinished(token, snapshot.generation, snapshot.size, std::move(*outcome));
        else
            Discarded::release(std::move(outcome));
    };
    if (s.closed_) {
        Discarded::release(std::move(outcome));
        throw sessionClosed();
    }
    if (!s.display_.partialHistory) {
        Discarded::release(std::move(outcome));
        co_return LoadStep::done;
    }
    const bool valid = source.installsOn(s.journal_.get(), snapshot.size) && s.display_.displayGeneration == snapshot.generation;
    if (!valid) {
        handBack();
        co_return LoadStep::stale;
    }
    if (auto* failure = std::get_if<std::exception_ptr>(&*outcome)) {
        const std::exception_ptr error = *failure;
        handBack();
        std::rethrow_exception(error);
    }
    if (s.runTask_ && !s.runTask_->isFinished()) {
        // The fill keeps what it prepared; after the run, the load goes on
        // from there.
        handBack();
        co_await awaitRunEnd(session);
        s.ensureOpen();
        co_await checkCancellation();
        co_return LoadStep::again;
    }
    PreparedHistory& prepared = std::get<PreparedHistory>(*outcome);
    auto consumer = std::make_shared<JournalReplayConsumer>(std::move(prepared.consumer));
    s.adoptFullHistory(std::move(prepared.full), snapshot.size);
    Discarded::release(std::exchange(s.display_.durable, std::move(consumer)));
    s.publishEvent("history.loaded");
    co_return LoadStep::done;
}

// --- The durable replay -------------------------------------------------------------

std::shared_ptr<const JournalReplayConsumer> AgentSession::advanceDurableReplay()
{
    if (!journal_ || journal_->isPoisoned())
        return nullptr;
    assert(loads_.shared.appliers);
    JournalReplayConsumer working = display_.durable
        ? JournalReplayConsumer(*display_.durable)
        : JournalReplay::replay(*journal_, id_, profile_.binding(), budget_.spendTracked, JournalReplay::Resume::No,
              loads_.shared.appliers);
    if (working.r.coveredBytes < journal_->bytes()) {
        JournalRecordReader reader = journal_->makeReader(working.r.coveredBytes);
        for (;;) {
            const std::uint64_t offset = reader.completeBytes();
            const std::optional<std::string_view> line = reader.nextLine();
            if (!line)
                break;
            if (line->empty())
                continue;
            working.consume(*line, offset);
        }
    }
    // The marker line may have been rewritten (a rebind) since the replay
    // captured it.
    if (const std::optional<JournalCheckpoint::Check>& marker = journal_->markerCheck()) {
        if (working.r.captured)
            working.r.captured->marker = *marker;
        if (working.r.resumedFrom)
            working.r.resumedFrom->marker = *marker;
    }
    auto advanced = std::make_shared<JournalReplayConsumer>(std::move(working));
    Discarded::release(std::exchange(display_.durable, advanced));
    return advanced;
}

std::shared_ptr<const JournalReplayConsumer> AgentSession::currentReplay()
{
    if (!journal_ || journal_->isPoisoned())
        return nullptr;
    constexpr std::uint64_t incrementalLimit = 8'388'608;
    const std::uint64_t bytes = journal_->bytes();
    const std::uint64_t covered = display_.durable ? std::min(display_.durable->r.coveredBytes, bytes) : 0;
    if (bytes - covered <= incrementalLimit)
        return advanceDurableReplay();

    std::optional<JournalReplayConsumer> resumed = resumeFromSideFile();
    if (!resumed)
        return advanceDurableReplay();
    JournalRecordReader reader = journal_->makeReader(resumed->r.coveredBytes);
    for (;;) {
        const std::uint64_t offset = reader.completeBytes();
        const std::optional<std::string_view> line = reader.nextLine();
        if (!line)
            break;
        if (line->empty())
            continue;
        // A branch or a new model context after the checkpoint changes what
        // the checkpoint's rows mean; only a replay of its own has them right.
        const std::optional<JournalLineScan::Fields> fields = JournalLineScan::scan(*line);
        if (fields && (fields->type == "branch" || fields->customType == "quix-app.native.context.v1")) {
            Discarded::release(std::move(resumed));
            return advanceDurableReplay();
        }
        resumed->consume(*line, offset);
    }
    auto replay = std::make_shared<JournalReplayConsumer>(std::move(*resumed));
    Discarded::release(std::exchange(display_.durable, replay));
    return replay;
}

std::optional<JournalReplayConsumer> AgentSession::resumeFromSideFile() const
{
    try {
        const std::optional<JournalCheckpoint> checkpoint = JournalCheckpoint::read(journal_->url());
        if (!checkpoint || checkpoint->sessionID != id_)
            return std::nullopt;
        if (journal_->headerCheck() != checkpoint->header || journal_->markerCheck() != checkpoint->marker)
            return std::nullopt;
        const std::uint64_t offset = checkpoint->last.offset;
        if (checkpoint->last.length < 0)
            return std::nullopt;
        const auto length = static_cast<std::uint64_t>(checkpoint->last.length);
        if (offset > std::numeric_limits<std::uint64_t>::max() - length - 1 || journal_->bytes() < offset + length + 1)
            return std::nullopt;

        // The checkpoint names its last record; the journal must still hold
        // that record there.
        const int descriptor = ::open(journal_->url().c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            return std::nullopt;
        std::string bytes(length, '\0');
        const ssize_t read = ::pread(descriptor, bytes.data(), length, static_cast<off_t>(offset));
        (void)::close(descriptor);
        if (read < 0 || static_cast<std::uint64_t>(read) != length)
            return std::nullopt;
        const JSON record = JSON::parse(bytes);
        if (!JSON::isObject(record) || JSON::stringValue(JSON::member(record, "id")) != checkpoint->lastID)
            return std::nullopt;

        std::optional<RestoredCheckpoint> restored = RowSpans::restoreFromCheckpoint(*checkpoint, journal_->url(), *loads_.shared.appliers);
        if (!restored)
            return std::nullopt;
        JournalReplayConsumer consumer(id_, journal_->headerCheck(), journal_->markerCheck(), budget_.spendTracked, loads_.shared.appliers);
        consumer.adoptCheckpoint(*checkpoint, std::move(*restored));
        if (!consumer.appliers->appliesFamilyRecords() && JournalReplayAppliers::holdsFamilyState(consumer.r.subagents))
            return std::nullopt;
        return consumer;
    } catch (const std::exception&) {
        // A side file that cannot be used is only a missed shortcut.
        return std::nullopt;
    }
}

// --- Installing ---------------------------------------------------------------------

void AgentSession::loadFullHistory()
{
    if (!display_.partialHistory || !journal_)
        return;
    assert(loads_.shared.appliers);
    auto consumer = std::make_shared<JournalReplayConsumer>(
        quix::FullHistory::load(*journal_, id_, profile_.binding(), budget_.spendTracked, loads_.shared.appliers));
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
        MessageVersionStore versions;
        std::map<std::string, std::vector<std::string>> pendingRequestLinks;
        std::map<std::string, JournalCheckpoint::Row> rowSpans;
        std::vector<TaskPresentationRecord> recentTaskPresentations;
        ToolHistoryIndex toolHistory;
    };
    std::optional<Replaced> replaced(Replaced { std::move(history_), std::move(visible_), std::move(display_.versions),
        std::move(pendingRequestLinks_), std::move(display_.rowIndex.rowSpans), std::move(recentTaskPresentations_),
        std::move(toolHistory_) });

    setHistory(std::move(full.history));
    setVisible(std::move(full.visible));
    display_.versions = std::move(full.versions);
    pendingRequestLinks_ = std::move(full.pendingRequestLinks);
    display_.rowIndex.rowSpans = std::move(full.rowSpans);
    recentTaskPresentations_ = std::move(full.recentTaskPresentations);
    toolHistory_ = std::move(full.toolHistory);
    display_.olderRows = 0;
    display_.partialHistory = false;
    // The index of the older rows served a partial chat; the whole history
    // replaces it.
    dropOlderIndex();
    display_.checkpointLineage.reset();
    display_.rowIndex.spansScannedTo = journalBytes;
    invalidateDisplay(std::nullopt, true);
    dropHistoryLoad();
    Discarded::release(std::move(replaced));
}

// --- Dropping -------------------------------------------------------------------

void AgentSession::dropHistoryLoad()
{
    if (!loads_.fill)
        return;
    std::optional<HistoryFill> fill = std::exchange(loads_.fill, std::nullopt);
    if (fill->task)
        fill->task->cancel();
    if (fill->preparation)
        fill->preparation->cancel();
    Discarded::release(std::move(fill));
}

void AgentSession::releaseHistoryLoads()
{
    dropHistoryLoad();
    loads_.shared.retireAll();
    Discarded::release(std::exchange(retainedContent_, nullptr));
}

} // namespace quix
