#include "Session/AgentSession.h"

#include "Concurrency/CompletionSignal.h"

#include <atomic>
#include <memory>

namespace quix {

// The session's own working state (lanes, receipts, run status, queued edits,
// cost pause) is journaled again after every change as a state record; a
// reopened chat restores it from the newest one. This file copies the fields
// into the record's plain form; the record's format and the receipts rule
// live with the record.

namespace {

JSON::Array submissionsJSON(const std::vector<Submission>& submissions)
{
    JSON::Array array;
    array.reserve(submissions.size());
    for (const Submission& submission : submissions)
        array.push_back(submission.jsonValue());
    return array;
}

SessionStateFields stateFields(const AgentSession& session, const std::optional<std::pair<std::string, Submission>>& delivering,
    const std::optional<SidePauseIntent>& membership, bool costResumePending)
{
    SessionStateFields fields;
    fields.hasRunTask = session.hasRunTask();
    fields.queue = submissionsJSON(session.queue());
    fields.steering = submissionsJSON(session.steering());
    fields.commands = session.commands();
    fields.queuePaused = session.queuePaused();
    fields.steeringMode = session.steeringMode();
    fields.followUpMode = session.followUpMode();
    fields.runStatus = std::string(runStatusName(session.runStatus()));
    fields.errorMessage = session.errorMessage();
    fields.errorCode = session.errorCode();
    fields.cumulativeModelMs = session.cumulativeModelMs();
    fields.cumulativeToolMs = session.cumulativeToolMs();
    if (delivering)
        fields.delivering = SessionStateFields::Delivering { delivering->first, delivering->second.jsonValue() };
    const QueueEditLedger& edits = session.queueEdits();
    if (edits.hold)
        fields.queueEdit = edits.hold->jsonValue();
    if (!edits.outcomes.empty())
        fields.queueEditOutcomes = edits.outcomesJSON();
    fields.queueEditSequence = edits.sequence;
    fields.queueEditRevision = edits.revision;
    fields.queueEditForgottenRevision = edits.forgottenRevision;
    fields.skillUpdatedTurnID = session.skillUpdatedTurnID();
    fields.reasoningRejection = session.reasoningRejection();
    fields.reasoningRetry = session.reasoningRetry();
    fields.costPaused = session.costPaused();
    fields.costResumePending = costResumePending;
    fields.costPendingCompaction = session.costPendingCompaction();
    fields.costPendingCompactionFocus = session.costPendingCompactionFocus();
    fields.costPendingCalls = session.costPendingCalls();
    fields.costPausedMembers = session.costPausedMembers();
    fields.costPendingSidePauses = session.costPendingSidePauses();
    if (membership)
        fields.costPendingMembership = SessionStateFields::PendingMembership { membership->id, membership->paused };
    fields.taskPresentation = session.activeTaskPresentation();
    return fields;
}

} // namespace

JSON AgentSession::stateData() const
{
    return SessionStateRecord::stateData(stateFields(*this, lanes_.delivering, budget_.costPendingMembership, budget_.costResumePending));
}

JSON AgentSession::writeNativeState(std::optional<bool> active, bool sync)
{
    SessionStateFields fields = stateFields(*this, lanes_.delivering, budget_.costPendingMembership, budget_.costResumePending);
    fields.active = active;
    return SessionStateRecord::write(journal_.get(), fields, lanes_.journaled, sync);
}

AgentSession::StateWrite AgentSession::writeStateOfChange(const std::function<void()>& undo)
{
    // The writer counts the records whose bytes it wrote; a record that was
    // written but not synchronized still counts, and a failed write takes its
    // partial bytes back and does not.
    const std::int64_t written = journal_ ? journal_->appends() : 0;
    try {
        (void)writeNativeState();
        return StateWrite::durable;
    } catch (...) {
        if (journal_ && journal_->appends() != written)
            return StateWrite::uncertain;
        undo();
        throw;
    }
}

AgentError AgentSession::uncertainStateWrite()
{
    return AgentError(AgentErrorCode::journalUncertain,
        "The change may have been saved, but the journal could not be synchronized. Reopen the chat before continuing; "
        "nothing waiting was sent.");
}

AgentSession::StateWrite AgentSession::synchronizeBeforeRun()
{
    if (!journal_)
        return StateWrite::durable;
    try {
        journal_->synchronize();
        return StateWrite::durable;
    } catch (...) {
        // The failure poisoned the writer; the caller reports it as an
        // uncertain write and starts nothing.
        return StateWrite::uncertain;
    }
}

asio::awaitable<void> AgentSession::awaitJournalDurable()
{
    AgentError uncertain = uncertainStateWrite();
    co_await awaitJournalDurable(std::move(uncertain));
}

asio::awaitable<void> AgentSession::awaitJournalDurable(AgentError uncertain)
{
    auto self = shared_from_this();
    // The answer comes on the sync worker's thread; the signal carries it to
    // this coroutine, which waits off the session's strand.
    auto signal = std::make_shared<CompletionSignal>(strand());
    auto durable = std::make_shared<std::atomic<bool>>(true);
    // Named first: a closure that is a temporary of a co_await expression
    // is destroyed twice by g++ 12.
    auto askForDurability = [signal, durable](AgentSession& session) {
        if (!session.journal_) {
            signal->set();
            return;
        }
        session.journal_->whenDurable(session.journal_->bytes(), [signal, durable](bool succeeded) {
            durable->store(succeeded);
            signal->set();
        });
    };
    co_await perform(std::move(askForDurability));
    co_await signal->wait();
    if (!durable->load())
        throw uncertain;
}

} // namespace quix
