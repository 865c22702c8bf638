#include "Session/AgentSession.h"

#include "Session/SessionTime.h"
#include "Session/TaskPresentationSteps.h"
#include "Values/RandomUUID.h"

namespace quix {

// Messages the session makes itself (notices, presentation messages, the
// messages of compaction and of the reasoning-rejection path) enter the chat
// here. Presentation messages show in the transcript what the agent is doing
// while it does it: an execution message per tool invocation or compaction,
// and a request-ledger message that follows one provider request of the
// streaming reply. They are created once and then revised in place; each
// revision is journaled as a presentation update so that a reader of the
// journal sees the latest version. Memory changes only after the journal took
// the record.

namespace {

bool isPresentationKind(const std::optional<std::string>& kind)
{
    return kind == "execution" || kind == "requestLedger";
}

ChatMessage presentationMessage(std::string kind, std::string detail)
{
    ChatMessage message("system", {});
    message.kind = std::move(kind);
    message.detail = std::move(detail);
    // A card is shown, never sent: its first revision reads back from the
    // journal as not replayable, and an edit plans over it the same way live
    // and after reopening.
    message.replayEligible = false;
    return message;
}

void closeStreamingSegments(ResponseTimeline& timeline, const std::string& state)
{
    timeline.editSegments([&state](std::vector<ResponseTimeline::Segment>& segments) {
        for (ResponseTimeline::Segment& segment : segments) {
            if (segment.state != "streaming")
                continue;
            segment.state = state;
            segment.revision += 1;
        }
    });
}

} // namespace

std::optional<std::size_t> AgentSession::lastIndex(const std::vector<ChatMessage>& messages, std::string_view id)
{
    for (std::size_t index = messages.size(); index > 0; --index) {
        if (messages[index - 1].id == id)
            return index - 1;
    }
    return std::nullopt;
}

void AgentSession::beginPartialReply(std::string partialID, const ResponsePartEvent& first)
{
    streaming_.partialID = std::move(partialID);
    streaming_.partialLedgerID.reset();
    streaming_.partialStartedAt = uptimeMilliseconds();
    streaming_.partialGeneration += 1;
    streaming_.partialTimeline = ResponseTimeline();
    streaming_.partialTimeline.apply(first);
}

void AgentSession::appendMessage(ChatMessage message)
{
    // A second record with an id the chat already holds would make the journal
    // one that no open accepts ("a valid single branch"), so it is refused
    // before anything is written. The ids of rows before a checkpoint that
    // were not loaded are not seen here; every id this host makes is fresh.
    if (lastIndex(history_, message.id))
        throw AgentError("duplicate_message", "This chat already holds a message with this id; nothing was written");
    appendMintedMessage(std::move(message));
}

void AgentSession::appendMintedMessage(ChatMessage message)
{
    if (!message.timestamp)
        message.timestamp = unixMilliseconds();
    message.settleReplyUsage();
    message.taskRootID = taskRootID_;
    message.taskExecutionID = activeTaskPresentation_ ? std::optional<std::string>(activeTaskPresentation_->executionID) : std::nullopt;
    message.turn = currentTurnID_;

    if (journal_) {
        JSON record = JSON::makeObject({
            { "type", JSON("message") },
            { "message", message.journalMessage() },
        });
        journal_->append(std::move(record), message.id, runTask_ ? SessionJournal::Sync::No : SessionJournal::Sync::Deferred);
    }

    if (message.role == "assistant") {
        assistantMessageCount_ += 1;
        latestAssistantMessageID_ = message.id;
    }
    noteTaskMessage(activeTaskPresentation_, message);
    history_.push_back(message);
    bumpContentGeneration();
    visible_.push_back(message);
    invalidateDisplay(message.id, false);
    if (message.requestAttemptIDs) {
        for (const std::string& attemptID : *message.requestAttemptIDs)
            pendingRequestLinks_[attemptID].push_back(message.id);
    }
}

void AgentSession::writePresentationUpdate(ChatMessage message, bool journal)
{
    const std::optional<std::size_t> index = lastIndex(history_, message.id);
    if (!index || !isPresentationKind(history_[*index].kind))
        return;

    // The kind in the history decided that this is a presentation message, so
    // it also decides the record: a revision that changes the kind is still
    // journaled, or memory would hold what a reopened chat never sees.
    if (journal && journal_) {
        (void)SessionStateRecord::writePresentationUpdate(*journal_, message.id, history_[*index].kind, message.journalMessage(),
            runTask_.has_value());
    }

    const std::vector<std::string> known = history_[*index].requestAttemptIDs.value_or(std::vector<std::string> {});
    if (message.requestAttemptIDs) {
        for (const std::string& attemptID : *message.requestAttemptIDs) {
            if (std::find(known.begin(), known.end(), attemptID) == known.end())
                pendingRequestLinks_[attemptID].push_back(message.id);
        }
    }
    history_[*index] = message;
    bumpContentGeneration();
    if (const std::optional<std::size_t> shown = lastIndex(visible_, message.id))
        visible_[*shown] = message;
    invalidateDisplay(message.id, false);
}

void AgentSession::recordRequestDispatched(const RequestObservation& observation)
{
    if (observation.phase != "awaiting" || observation.purpose == "compaction")
        return;
    if (!streaming_.partialID || streaming_.partialLedgerID)
        return;

    ChatMessage ledger = presentationMessage("requestLedger", "Request dispatched");
    ledger.presentationSourceID = streaming_.partialID;
    ledger.requestAttemptIDs = std::vector<std::string> { observation.attemptID };
    ledger.responseTimeline = ResponseTimeline();
    const std::string ledgerID = ledger.id;
    try {
        appendMessage(std::move(ledger));
        streaming_.partialLedgerID = ledgerID;
    } catch (const std::exception&) {
        // The ledger is presentation only: the reply goes on without it, and
        // its timeline says that what was shown is incomplete.
        streaming_.partialTimeline.coverage = "partial";
    }
}

void AgentSession::updateRequestLedger(bool journal, std::optional<std::string> state)
{
    if (!streaming_.partialLedgerID)
        return;
    const std::optional<std::size_t> index = lastIndex(history_, *streaming_.partialLedgerID);
    if (!index)
        return;
    ChatMessage ledger = history_[*index];
    ResponseTimeline timeline = streaming_.partialTimeline;
    if (state) {
        closeStreamingSegments(timeline, *state);
        // The ending is on record: without its terminal the row would read
        // back from the journal as a request that never got one.
        timeline.terminal = *state;
        ledger.detail = "Request " + *state;
    }
    ledger.responseTimeline = std::move(timeline);
    writePresentationUpdate(std::move(ledger), journal);
}

void AgentSession::recordToolStart(std::string callID, std::string name)
{
    ChatMessage execution = presentationMessage("execution", "Tool started · " + name);
    execution.requestAttemptIDs = currentAttemptIDs_;

    presentationOrdinal_ += 1;
    ResponsePartEvent event;
    event.attemptID = currentAttemptIDs_.empty() ? execution.id : currentAttemptIDs_.front();
    event.ordinal = presentationOrdinal_;
    event.itemID = execution.id;
    event.kind = "status";
    event.update = "begin";
    event.text = "Invocation started: " + name;
    event.callID = std::move(callID);
    event.name = std::move(name);
    event.observedAt = uptimeMilliseconds();
    event.evidence = "local";

    ResponseTimeline timeline;
    timeline.apply(event);
    closeStreamingSegments(timeline, "recorded");
    timeline.terminal = "recorded";
    execution.responseTimeline = std::move(timeline);
    try {
        // The row's id was minted with it above.
        appendMintedMessage(std::move(execution));
    } catch (const std::exception&) {
        // Presentation only: a tool start that could not be shown does not
        // stop the tool.
    }
    publishEvent("tool_execution_start");
}

void AgentSession::updateCompactionPresentation(std::string text, std::optional<std::string> state, bool journal)
{
    if (!compaction_.compactionPresentationID)
        return;
    const std::optional<std::size_t> index = lastIndex(history_, *compaction_.compactionPresentationID);
    if (!index)
        return;
    ChatMessage execution = history_[*index];
    ResponseTimeline timeline = execution.responseTimeline.value_or(ResponseTimeline());

    presentationOrdinal_ += 1;
    ResponsePartEvent event;
    event.attemptID = execution.id;
    event.ordinal = presentationOrdinal_;
    event.itemID = execution.id;
    event.kind = "status";
    event.update = "begin";
    event.text = text;
    event.observedAt = uptimeMilliseconds();
    event.evidence = "local";
    timeline.apply(event);
    if (state)
        closeStreamingSegments(timeline, *state);

    execution.detail = "Compaction · " + text;
    execution.responseTimeline = std::move(timeline);
    writePresentationUpdate(std::move(execution), journal);
}

} // namespace quix
