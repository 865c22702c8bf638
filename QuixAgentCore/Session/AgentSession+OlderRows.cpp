#include "Session/AgentSession.h"

#include "History/Loads/CancellableJob.h"

#include <cassert>
#include <utility>

namespace quix {

// Loading the older-row index of a chat that holds only its recent rows.
//
// The same attempt scheme as the full history load: every decision, check
// and install runs on the strand, the build runs on the history workers, and
// an attempt's result is installed only when the journal is still the same
// source with exactly the bytes the build read and the held rows are the
// ones it was built against. A rejected build leaves its caught-up replay to
// the next attempt, so a chat that keeps growing is read incrementally. The
// eighth attempt that finds the chat changed gives up.
//
// Unlike the full history load, an index install does not wait for a
// running turn: the turn only appends rows after the held ones, which the
// index does not describe.

namespace {

constexpr int olderRowsAttemptLimit = 8;

AgentError sessionClosed()
{
    return AgentError("session_closed", "The conversation is closed");
}

AgentError keptChanging()
{
    return AgentError("history_changed", "The conversation kept changing while its older rows loaded. Try again.");
}

// A build's result is as large as a history: freed off the strand.
void discard(CancellableJobResult<AgentSession::OlderRowsMade> result)
{
    Discarded::release(std::optional<CancellableJobResult<AgentSession::OlderRowsMade>>(std::move(result)));
}

} // namespace

std::shared_ptr<const OlderRows> AgentSession::olderIndex() const
{
    return display_.partialHistory ? olderIndex_.index : nullptr;
}

void AgentSession::dropOlderIndex() noexcept
{
    Discarded::release(std::const_pointer_cast<OlderRows>(std::exchange(olderIndex_.index, nullptr)));
}

bool AgentSession::needsOlderRows() const noexcept
{
    return display_.partialHistory && !olderIndex_.index && journal_;
}

asio::awaitable<void> AgentSession::loadOlderRows(OlderRowsBuild build)
{
    auto session = shared_from_this();
    co_await onStrand([](std::shared_ptr<AgentSession> session, OlderRowsBuild build) -> asio::awaitable<void> {
        session->ensureOpen();
        co_await checkCancellation();
        std::optional<SharedHistoryLoad::Waiter> waiter;
        if (session->loads_.shared.olderRowsLoad)
            waiter = session->loads_.shared.olderRowsLoad->join();
        if (!waiter) {
            if (!session->needsOlderRows())
                co_return;
            auto load = std::make_shared<SharedHistoryLoad>(session->strand());
            waiter = load->join();
            if (!waiter)
                throw Cancelled();
            session->loads_.shared.olderRowsLoad = load;
            load->attach(spawnTask(session->strand(), runOlderRowsLoad(session, load, std::move(build)), "older rows load"));
        }
        co_await awaitHistoryLoad(session, std::move(*waiter));
    }(session, std::move(build)));
}

asio::awaitable<void> AgentSession::runOlderRowsLoad(std::shared_ptr<AgentSession> session,
    std::shared_ptr<SharedHistoryLoad> load, OlderRowsBuild build)
{
    std::optional<ReplayLease> kept;
    std::exception_ptr outcome;
    try {
        co_await olderRowsAttempts(session, build, &kept);
    } catch (...) {
        outcome = std::current_exception();
    }
    if (kept)
        kept->release();
    load->finish(outcome);
    if (session->loads_.shared.olderRowsLoad == load)
        session->loads_.shared.olderRowsLoad.reset();
}

asio::awaitable<void> AgentSession::olderRowsAttempts(std::shared_ptr<AgentSession> session, const OlderRowsBuild& build,
    std::optional<ReplayLease>* kept)
{
    AgentSession& s = *session;
    for (int attempt = 1;; ++attempt) {
        s.ensureOpen();
        co_await checkCancellation();
        if (!s.needsOlderRows())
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
        if (!s.needsOlderRows()) {
            lease.release();
            co_return;
        }

        if (lease.source.continuesOn(s.journal_.get(), lease.coveredBytes)) {
            OlderRowsInputs inputs;
            inputs.replay = lease.replay;
            inputs.source = lease.source;
            inputs.url = s.journal_->url();
            inputs.size = s.journal_->bytes();
            inputs.sessionID = s.id_;
            inputs.appliers = s.loads_.shared.appliers;
            for (const ChatMessage& message : s.visible_)
                inputs.visibleIDs.push_back(message.id);
            inputs.history = s.history_;
            for (const ChatMessage& message : s.history_)
                inputs.historyIDs.insert(message.id);
            inputs.olderRows = s.display_.olderRows;
            inputs.tasks = s.recentTaskPresentations_;
            const std::uint64_t generation = s.display_.displayGeneration;
            const std::size_t visibleCount = s.visible_.size();
            const std::size_t historyCount = s.history_.size();
            const std::vector<std::string> visibleIDs = inputs.visibleIDs;
            const std::uint64_t size = inputs.size;
            if (const std::function<void()> hook = s.loads_.buildStarted)
                hook();

            std::function<OlderRowsMade(const HistoryLoadCancellation&)> job
                = [build, inputs = std::move(inputs)](const HistoryLoadCancellation& cancellation) {
                      return build(inputs, cancellation);
                  };
            CancellableJobResult<OlderRowsMade> result = co_await runCancellableJob<OlderRowsMade>(std::move(job));

            if (s.closed_) {
                discard(std::move(result));
                throw sessionClosed();
            }
            if (co_await isCancelled()) {
                discard(std::move(result));
                throw Cancelled();
            }
            if (auto* failure = std::get_if<std::exception_ptr>(&result); failure && *failure) {
                // A build that saw the journal change is a stale attempt.
                if (lease.source.installsOn(s.journal_.get(), size)) {
                    lease.release();
                    std::rethrow_exception(*failure);
                }
            } else if (auto* made = std::get_if<OlderRowsMade>(&result)) {
                const bool unchanged = lease.source.installsOn(s.journal_.get(), size);
                if (!s.needsOlderRows()) {
                    discard(std::move(result));
                    co_return;
                }
                if (made->whole) {
                    if (unchanged && s.display_.displayGeneration == generation) {
                        s.adoptFullHistory(std::move(*made->whole), size);
                        Discarded::release(std::exchange(s.display_.durable,
                            std::make_shared<JournalReplayConsumer>(std::move(made->consumer))));
                        s.dropOlderIndex();
                        s.publishEvent("history.loaded");
                        co_return;
                    }
                } else if (unchanged && s.visible_.size() == visibleCount && s.history_.size() == historyCount
                    && (s.visible_.empty()
                        || (s.visible_.front().id == visibleIDs.front() && s.visible_.back().id == visibleIDs.back()))) {
                    Discarded::release(std::const_pointer_cast<OlderRows>(std::exchange(s.olderIndex_.index, std::move(made->index))));
                    s.pendingRequestLinks_ = std::move(made->pendingRequestLinks);
                    s.recentTaskPresentations_ = quix::FullHistory::mergeTaskPresentations(made->tasks,
                        s.recentTaskPresentations_, made->visibleIDs);
                    discard(std::move(result));
                    co_return;
                }
                // Rejected: the next attempt continues from this replay.
                *kept = ReplayLease::of(std::move(made->consumer), lease.source);
                discard(std::move(result));
            }
        } else {
            lease.release();
        }
        if (attempt == olderRowsAttemptLimit)
            throw keptChanging();
    }
}

} // namespace quix
