#include "Session/AgentSession.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/Clock.h"

namespace quix {

// The side file of the streaming reply.
//
// What the user watched arrive must survive a host that dies before the
// reply is journaled, without slowing the stream: entries are batched and
// written without synchronization, at most one batch window late. The file
// names the journal line it follows, so a later open restores it only into
// the journal it belongs to; once the reply is journaled (or discarded) the
// file goes.

void AgentSession::recordPartial(PartialReplyLog::Entry entry)
{
    if (!journal_ || !streaming_.partialID || streaming_.unsaved)
        return;
    if (!streaming_.log)
        streaming_.log = std::make_unique<PartialReplyLog>();
    if (streaming_.log->add(std::move(entry)))
        flushPartialReply();
    else if (streaming_.scheduledFlush.isEmpty())
        schedulePartialFlush();
}

void AgentSession::schedulePartialFlush()
{
    std::shared_ptr<Clock> clock = runLoop_ ? runLoop_->clock() : nullptr;
    if (!clock)
        clock = std::make_shared<SystemClock>();
    const std::uint64_t generation = ++streaming_.flushGeneration;
    // The wait holds the session weakly: a chat that goes away takes its
    // pending entries with it, and a flush that was cancelled or overtaken
    // (the generation moved on) writes nothing.
    streaming_.scheduledFlush = spawnTask(strand(),
        [](std::weak_ptr<AgentSession> owner, std::shared_ptr<Clock> clock, std::uint64_t generation) -> asio::awaitable<void> {
            co_await clock->sleepFor(partialFlushWindow);
            const std::shared_ptr<AgentSession> session = owner.lock();
            if (!session || session->streaming_.flushGeneration != generation)
                co_return;
            session->streaming_.scheduledFlush = TaskHandle();
            session->flushPartialReply();
        }(weak_from_this(), std::move(clock), generation),
        "partial reply flush");
}

void AgentSession::stopPartialReplyFlush()
{
    streaming_.scheduledFlush.cancel();
    streaming_.scheduledFlush = TaskHandle();
    streaming_.flushGeneration += 1;
    if (streaming_.log)
        streaming_.log->clearPending();
}

void AgentSession::flushPartialReply(std::optional<std::string> replyID)
{
    streaming_.scheduledFlush.cancel();
    streaming_.scheduledFlush = TaskHandle();
    streaming_.flushGeneration += 1;
    PartialReplyLog* log = streaming_.log.get();
    if (!log || !log->hasPending())
        return;
    if (!journal_) {
        log->clearPending();
        return;
    }
    if (!replyID)
        replyID = streaming_.partialID;
    if (!replyID) {
        log->clearPending();
        return;
    }
    if (log->reply() == replyID) {
        log->flush(journal_->url(), std::nullopt);
        return;
    }

    // A reply new to the file: its header ties it to the journal line it
    // follows.
    const std::optional<SessionJournal::LastAppend>& last = journal_->lastAppend();
    const std::optional<std::string>& tail = journal_->tail();
    if (!last || !tail) {
        log->clearPending();
        return;
    }
    PartialReplyLog::Header header;
    header.reply = *replyID;
    header.after = PartialReplyLog::Anchor { last->offset, last->length, *tail };
    if (!currentTurnID_.empty())
        header.turn = currentTurnID_;
    header.taskRootID = taskRootID_;
    if (activeTaskPresentation_)
        header.taskExecutionID = activeTaskPresentation_->executionID;
    if (observation_.requestObservation)
        header.attemptID = observation_.requestObservation->attemptID;
    log->flush(journal_->url(), header);
}

void AgentSession::discardPartialReplyLog()
{
    stopPartialReplyFlush();
    if (streaming_.unsaved || !streaming_.log)
        return;
    streaming_.log->discard();
    streaming_.log.reset();
}

void AgentSession::closePartialReplyLog()
{
    stopPartialReplyFlush();
    if (!streaming_.log)
        return;
    // An unsaved reply's file stays at its place: the next open puts the
    // reply back into the chat. The flag stays too, so no later reply of this
    // runtime writes over it.
    if (!streaming_.unsaved)
        streaming_.log->reset();
    streaming_.log.reset();
}

} // namespace quix
