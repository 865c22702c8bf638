#include "Session/AgentSession.h"

#include "Capture/TraceStore.h"
#include "Concurrency/Cancelled.h"
#include "Session/SessionTime.h"
#include "Text/Text.h"
#include "Values/RandomUUID.h"

#include <algorithm>

namespace quix {

namespace {

constexpr std::string_view cancelledRunMessage
    = "Run cancelled. Pending messages are paused; inspect tool effects before retrying.";
constexpr std::string_view taskNotSavedMessage
    = "Task outcome could not be saved. Inspect the retained conversation and tool effects before retrying.";
constexpr std::string_view stateNotSavedMessage
    = "Could not durably save session state. Do not replay tool actions without inspecting their effects.";

// A task's detail is an error text shown beside the task: its first 2048
// bytes, with a character the cut split (or any malformed byte) dropped from
// the ends rather than shown as a replacement mark.
std::string taskDetail(std::string_view detail)
{
    constexpr std::size_t limit = 2048;
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string text = Text::repairedUTF8(detail.substr(0, std::min(detail.size(), limit)));
    std::string_view kept = text;
    while (kept.starts_with(replacement))
        kept.remove_prefix(replacement.size());
    while (kept.ends_with(replacement))
        kept.remove_suffix(replacement.size());
    return std::string(kept);
}

} // namespace

void AgentSession::setRunState(SessionState state, RunStatus status)
{
    state_ = state;
    runStatus_ = status;
}

void AgentSession::setRunError(std::optional<std::string> message, std::optional<std::string> code)
{
    errorMessage_ = std::move(message);
    errorCode_ = std::move(code);
}

void AgentSession::beginModelRequest()
{
    // A reply left over from an earlier request ends as interrupted before
    // the new one starts from nothing; what it left unwritten in the side
    // file is journaled or discarded by now.
    stopPartialReplyFlush();
    streaming_.partialTimeline.finish("interrupted");
    streaming_.forget();
    streaming_.partialTimeline = ResponseTimeline();
    streaming_.partialGeneration += 1;
    streaming_.partialID = randomUUIDText();
    streaming_.partialStartedAt = unixMilliseconds();
    invalidateDisplay(std::nullopt, false);
    runStatus_ = RunStatus::running;
    setModelActive(true);
    publishEvent("message_start");
}

void AgentSession::appendPartialText(const std::string& text)
{
    streaming_.partialText += text;
    if (!text.empty())
        recordPartial(PartialReplyLog::Text { text });
    publishEvent("message_update");
}

void AgentSession::appendPartialThinking(const std::string& text)
{
    streaming_.partialThinking += text;
    if (!text.empty())
        recordPartial(PartialReplyLog::Thinking { text });
    publishEvent("message_update");
}

void AgentSession::applyPartialPart(ResponsePartEvent event)
{
    // Every part takes the chat's next presentation ordinal, duplicates too,
    // so the rows of a chat keep one order across its replies.
    presentationOrdinal_ += 1;
    event.sessionOrdinal = presentationOrdinal_;
    streaming_.partialTimeline.apply(event);
    // A part that changes nothing still goes to the side file: the restore
    // folds the same events the same way. The side file takes the event
    // itself; a copy per delta is a cost the stream pays on every token.
    recordPartial(std::move(event));
    // The request ledger takes the timeline once, when the request closes:
    // copying it into the ledger on every part would cost a long reply time
    // that grows with the square of its length.
    publishEvent("message_update");
}

void AgentSession::noteRequestObservation(const RequestObservation& observation)
{
    observation_.requestObservation = observation;
    recordRequestDispatched(observation);
    recordMonitoring(observation);
    // The attempt's last observation carries its outcome: its cost counts
    // once, when it has ended.
    recordRequestCost(observation.attemptID, observation.purpose, observation.monitoring);
}

void AgentSession::closeRequestLedger(const std::string& state)
{
    try {
        updateRequestLedger(true, state);
    } catch (...) {
        // Presentation only: the row stays as it was.
    }
    streaming_.partialLedgerID.reset();
}

void AgentSession::discardPartialReply()
{
    streaming_.partialText.clear();
    streaming_.partialThinking.clear();
    streaming_.partialTimeline = ResponseTimeline();
    invalidateDisplay(std::nullopt, false);
    publishEvent("message_update");
    // Output that is not a reply must not come back as one after a crash.
    discardPartialReplyLog();
}

ChatMessage AgentSession::recordReply(ChatMessage message, bool incomplete, std::optional<std::string> stopReason)
{
    setModelActive(false);
    if (streaming_.partialTimeline.segments().empty() && message.responseTimeline)
        streaming_.partialTimeline = *message.responseTimeline;
    const std::string terminal = incomplete ? "incomplete" : "completed";
    streaming_.partialTimeline.finish(terminal);
    updateRequestLedger(true, terminal);
    streaming_.partialLedgerID.reset();

    if (streaming_.partialID)
        message.id = *streaming_.partialID;
    message.responseTimeline = streaming_.partialTimeline;
    if (stopReason)
        message.stopReason = std::move(stopReason);
    ChatMessage recorded = recordMessage(std::move(message), JSON(JSON::Object {}));
    streaming_.partialID.reset();
    streaming_.partialText.clear();
    streaming_.partialThinking.clear();
    currentAttemptIDs_ = recorded.requestAttemptIDs.value_or(std::vector<std::string> {});
    if (recorded.usage && recorded.usage->objectIfAny())
        timing_.cumulativeUsage.add(*recorded.usage);
    publishEvent("message_end");
    // The journal holds the reply now; its side file has done its work.
    discardPartialReplyLog();
    return recorded;
}

std::optional<std::vector<std::string>> AgentSession::partialAttemptIDs() const
{
    const auto& segments = streaming_.partialTimeline.segments();
    if (segments.empty() || segments.back().part.attemptID.empty())
        return std::nullopt;
    return std::vector<std::string> { segments.back().part.attemptID };
}

std::optional<ChatMessage> AgentSession::unfinishedReplyMessage(std::optional<std::vector<std::string>> attemptIDs) const
{
    if (!streaming_.partialID)
        return std::nullopt;
    if (streaming_.partialText.empty() && streaming_.partialThinking.empty() && streaming_.partialTimeline.segments().empty())
        return std::nullopt;
    std::vector<JSON> content;
    if (!streaming_.partialText.empty())
        content.push_back(textContentPart(streaming_.partialText));
    if (!streaming_.partialThinking.empty())
        content.push_back(JSON::makeObject({ { "type", JSON("thinking") }, { "thinking", JSON(streaming_.partialThinking) } }));
    ChatMessage message("assistant", std::move(content));
    message.id = *streaming_.partialID;
    ResponseTimeline timeline = streaming_.partialTimeline;
    timeline.finish("interrupted");
    message.responseTimeline = std::move(timeline);
    message.stopReason = "interrupted";
    // An unfinished reply is shown and kept, never sent again as if the
    // model had finished it.
    message.replayEligible = false;
    message.requestAttemptIDs = std::move(attemptIDs);
    return message;
}

void AgentSession::writeTaskTerminal(const std::string& outcome, std::optional<std::string> detail, std::optional<std::string> code)
{
    if (!activeTaskPresentation_)
        return;
    TaskPresentationRecord closed = *activeTaskPresentation_;
    closed.phase = "terminal";
    closed.outcome = outcome;
    closed.endedAt = std::max(uptimeMilliseconds(), closed.startedAt);
    closed.endedAtUnixMs = unixMilliseconds();
    if (detail)
        closed.detail = taskDetail(*detail);
    closed.errorCode = std::move(code);
    // The task ends at the last message it recorded, or where it began; a
    // reopened chat keeps the records of tasks whose rows it still shows.
    if (!closed.lastSourceID)
        closed.lastSourceID = closed.anchorSourceID;
    closed.preparingCalls = 0;
    closed.currentTool.reset();
    if (journal_) {
        journal_->append(JSON::makeObject({
                             { "type", JSON("custom") },
                             { "customType", JSON("quix-app.task-terminal.v1") },
                             { "data", closed.jsonValue() },
                         }),
            randomUUIDText(), runTask_ ? SessionJournal::Sync::No : SessionJournal::Sync::Yes);
    }
    display_.taskCompletion.revision += 1;
    display_.taskCompletion.outcome = outcome;
    activeTaskPresentation_.reset();
    recentTaskPresentations_.push_back(std::move(closed));
    if (recentTaskPresentations_.size() > recentTaskPresentationLimit)
        recentTaskPresentations_.erase(recentTaskPresentations_.begin());
}

asio::awaitable<void> AgentSession::flushPendingRequestLinks()
{
    std::map<std::string, std::vector<std::string>> links = std::exchange(pendingRequestLinks_, {});
    const std::shared_ptr<TraceStore> traces = traces_;
    if (!traces)
        co_return;
    for (auto& [attemptID, messageIDs] : links) {
        // A store that fails to take a link loses only that link: the
        // messages are in the journal either way.
        try {
            co_await traces->linkOutputMessages(attemptID, std::move(messageIDs));
        } catch (...) {
        }
    }
}

void AgentSession::endRunAfterError(const std::exception_ptr& error, bool cancelled)
{
    setModelActive(false);
    const std::optional<AgentError> failure = AgentError::held(error);
    const bool costStop = failure && failure->code == "cost_limit";
    if (costStop)
        refreshCostLimitFailure();
    const bool costHalt = budget_.costPaused;
    if (costHalt)
        enterCostPause();

    lanes_.queuePaused = true;
    if (costHalt || cancelled)
        runStatus_ = RunStatus::cancelled;
    else
        runStatus_ = RunStatus::failed;
    state_ = runStatus_ == RunStatus::cancelled ? SessionState::paused : SessionState::error;

    // A Stop surfaces as the cancellation, whatever error was pending when
    // it came.
    if (costHalt)
        errorMessage_ = costPauseText();
    else if (cancelled)
        errorMessage_ = std::string(cancelledRunMessage);
    else if (failure)
        errorMessage_ = failure->message;
    else
        errorMessage_ = "Run failed.";
    if (costHalt)
        errorCode_ = "cost_limit";
    else if (runStatus_ == RunStatus::failed && failure)
        errorCode_ = failure->code;
    else
        errorCode_.reset();

    if (activeSubmission_)
        recordCommandStatus(*activeSubmission_, std::string(runStatusName(runStatus_)));
    closeRequestLedger(std::string(runStatusName(runStatus_)));

    std::optional<std::vector<std::string>> attemptIDs = partialAttemptIDs();
    if (!attemptIDs && observation_.requestObservation)
        attemptIDs = std::vector<std::string> { observation_.requestObservation->attemptID };
    if (std::optional<ChatMessage> unfinished = unfinishedReplyMessage(std::move(attemptIDs))) {
        try {
            recordMessage(std::move(*unfinished), JSON(JSON::Object {}));
            streaming_.partialID.reset();
        } catch (...) {
            // The text is not lost: the side file keeps it for the next open,
            // and the run still ends with its own status.
            streaming_.unsaved = true;
            flushPartialReply();
        }
    }
    try {
        writeTaskTerminal(runStatus_ == RunStatus::cancelled ? "cancelled" : "failed", errorMessage_, errorCode_);
    } catch (...) {
        activeTaskPresentation_.reset();
        errorMessage_ = std::string(taskNotSavedMessage);
    }
    publishEvent("error", JSON::makeObject({ { "message", JSON(errorMessage_.value_or("Interrupted")) } }));
}

void AgentSession::settleRun()
{
    if (streaming_.partialID)
        invalidateDisplay(std::nullopt, false);
    setModelActive(false);
    streaming_.partialTimeline.finish("interrupted");
    streaming_.forget();
    streaming_.partialGeneration += 1;
    timing_.end = uptimeMilliseconds();
    runTask_.reset();
    retrying_ = false;

    if (runStatus_ == RunStatus::idle || (activeSubmission_ && activeSubmission_->turnID.starts_with("continue:")))
        retrySubmission_.reset();
    else
        retrySubmission_ = activeSubmission_;
    activeSubmission_.reset();

    if (pendingConfiguration_) {
        auto [profile, apiKey] = std::move(*pendingConfiguration_);
        pendingConfiguration_.reset();
        applyConfiguration(std::move(profile), std::move(apiKey));
    }
    if (budget_.costPaused && state_ != SessionState::error) {
        lanes_.queuePaused = true;
        state_ = SessionState::paused;
        runStatus_ = RunStatus::cancelled;
        errorCode_ = "cost_limit";
        if (!errorMessage_)
            errorMessage_ = costPauseText();
    }

    // A reply that could not be journaled keeps its side file whatever
    // happens next.
    if (streaming_.unsaved)
        closePartialReplyLog();
    try {
        (void)writeNativeState(false);
        closePartialReplyLog();
    } catch (...) {
        failStateNotSaved();
    }
    publishEvent("agent_settled");
    startQueuedRunIfFree();
    keepSideWhenFinished();
}

void AgentSession::failStateNotSaved()
{
    errorMessage_ = std::string(stateNotSavedMessage);
    errorCode_.reset();
    state_ = SessionState::error;
    runStatus_ = RunStatus::failed;
    lanes_.queuePaused = true;
}

void AgentSession::startQueuedRunIfFree()
{
    if (!closed_ && !lanes_.queuePaused && !lanes_.queueEdits.hold && state_ == SessionState::idle
        && (!lanes_.queue.empty() || !lanes_.steering.empty()))
        startRun();
}

} // namespace quix
