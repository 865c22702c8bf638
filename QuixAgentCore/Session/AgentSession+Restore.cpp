#include "Session/AgentSession.h"

#include "Journal/JournalReplay.h"
#include "Journal/PartialReplyLog.h"
#include "Journal/ReplayMessages.h"
#include "Session/SessionTime.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace quix {

// Restoring a chat after its journal was replayed.
//
// The replay rebuilt the conversation; what only the newest state record and
// the journal's side files can tell comes back here: a reply that was still
// streaming when the runtime ended, the lanes, receipts, run status, queued
// edits and cost pause. And what the ended runtime left unfinished is closed
// honestly: a task without a terminal record becomes "interrupted", a tool
// call without a durable result gets a result that says its outcome is
// unknown, and a run that was live leaves a notice. Nothing is replayed or run
// again; a chat that had work in flight or waiting comes back paused, so that
// the user decides what runs next.

namespace {

// The strings of a JSON array, in order; other elements are dropped.
std::vector<std::string> stringElements(const JSON& value)
{
    std::vector<std::string> strings;
    for (const JSON& element : JSON::arrayElements(value)) {
        if (const std::string* text = element.stringIfAny())
            strings.push_back(*text);
    }
    return strings;
}

std::vector<Submission> decodeSubmissions(const JSON& value, std::string_view lane)
{
    if (!value.arrayIfAny())
        throw AgentError("invalid_record", "Invalid session state: " + std::string(lane));
    std::vector<Submission> submissions;
    for (const JSON& element : JSON::arrayElements(value))
        submissions.push_back(Submission::decode(element));
    return submissions;
}

// Moves the side file of an unfinished reply to where no open looks for it.
// The reply stays beside the chat's file for the user to inspect.
void keepUnrestored(const std::filesystem::path& side)
{
    const auto milliseconds = static_cast<long long>(std::floor(unixMilliseconds()));
    std::filesystem::path aside = side;
    aside += "-unrestored-" + std::to_string(milliseconds);
    std::error_code error;
    std::filesystem::rename(side, aside, error);
}

double modelMilliseconds(const ChatMessage& message)
{
    return message.modelMs.value_or(0);
}

} // namespace

void AgentSession::restoreFromState(const std::optional<JSON>& stateRecord, const std::optional<JournalCheckpoint>& captured,
    bool sidecarRead, bool resumed)
{
    const bool replyKeptAside = restoreUnfinishedReply();

    if (stateRecord) {
        restoreTaskPresentation(*stateRecord);
        restoreQueueState(*stateRecord);
        restoreRunStatus(*stateRecord);
    }

    if (replyKeptAside) {
        const std::string earlier = errorMessage_ ? *errorMessage_ + " " : std::string();
        errorMessage_ = earlier + std::string(unrestoredReplyNotice);
    }

    checkFamilyAtOpen();
    closeInterruptedToolCalls();
    pruneDelivered();
    rebuildDerivedFields();

    if (runStatus_ == RunStatus::failed)
        state_ = SessionState::error;
    else if (lanes_.queuePaused)
        state_ = SessionState::paused;
    else
        state_ = SessionState::idle;

    // The cost pause as the family's journals and the chat's own work decide it.
    restoreCostPauseState(stateRecord);

    // The sidecar is derived data: failing to write it never fails the
    // opening, and one the replay could not use is removed.
    display_.rowIndex.spansScannedTo = journal_->bytes();
    if (captured) {
        try {
            JournalCheckpoint::write(*captured, journal_->url());
        } catch (const std::exception&) {
            // The journal stays the source of truth; the next open reads it in full.
        }
    } else if (sidecarRead && !resumed) {
        JournalCheckpoint::remove(journal_->url());
    }
}

bool AgentSession::turnIsVisible(const std::string& turnID)
{
    if (lastIndex(visible_, turnID))
        return true;
    if (!display_.partialHistory)
        return false;
    // The loaded history starts at a checkpoint; the turn may lie before it.
    try {
        const JournalReplay full
            = JournalReplay::replayAndFinish(*journal_, id_, profile_.binding(), false, JournalReplay::Resume::No, display_.durable->appliers);
        return lastIndex(full.visible, turnID).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

bool AgentSession::restoreUnfinishedReply()
{
    const std::filesystem::path side = PartialReplyLog::path(journal_->url());
    std::error_code error;
    if (!std::filesystem::exists(side, error))
        return false;

    const PartialReplyLog::Restoration restoration = PartialReplyLog::restore(journal_->url(), journal_->bytes());
    if (restoration.damaged) {
        keepUnrestored(side);
        return true;
    }
    const std::optional<PartialReplyLog::Restored>& restored = restoration.reply;
    if (!restored) {
        std::filesystem::remove(side, error);
        return false;
    }
    if (restored->header.turn && !turnIsVisible(*restored->header.turn)) {
        keepUnrestored(side);
        return true;
    }

    ChatMessage reply = PartialReplyLog::interruptedReplyMessage(*restored);
    if (!reply.timestamp)
        reply.timestamp = unixMilliseconds();
    try {
        appendOpeningRecord(JSON::makeObject({
                                { "type", JSON("message") },
                                { "message", reply.journalMessage() },
                            }),
            reply.id);
    } catch (const std::exception&) {
        // The chat opens without the reply; the reply stays beside its file.
        keepUnrestored(side);
        return true;
    }

    history_.push_back(reply);
    context_.append(reply);
    visible_.push_back(reply);
    if (const std::optional<SessionJournal::LastAppend>& written = journal_->lastAppend())
        display_.rowIndex.rowSpans[reply.id] = JournalCheckpoint::Row { reply.id, JournalCheckpoint::Row::Kind::message, written->offset, written->length };
    if (reply.requestAttemptIDs) {
        for (const std::string& attemptID : *reply.requestAttemptIDs)
            pendingRequestLinks_[attemptID].push_back(reply.id);
    }
    assistantMessageCount_ += 1;
    latestAssistantMessageID_ = reply.id;
    presentationOrdinal_ = std::max(presentationOrdinal_, ReplayMessages::latestPartOrdinal(reply).value_or(0));
    std::filesystem::remove(side, error);
    return false;
}

void AgentSession::restoreTaskPresentation(const JSON& stateRecord)
{
    const JSON& value = JSON::member(stateRecord, "taskPresentation");
    if (!JSON::isObject(value))
        return;
    std::optional<TaskPresentationRecord> decoded;
    try {
        decoded = TaskPresentationRecord::decode(value);
    } catch (const std::exception&) {
        return;
    }
    if (!decoded->isValid() || decoded->outcome)
        return;
    const TaskPresentationRecord& running = *decoded;
    const std::string key = running.identityKey();
    for (const TaskPresentationRecord& recent : recentTaskPresentations_) {
        if (recent.identityKey() == key)
            return;
    }

    std::vector<const ChatMessage*> messages;
    for (const ChatMessage& message : visible_) {
        if (message.taskRootID == running.rootID && message.taskExecutionID == running.executionID)
            messages.push_back(&message);
    }

    TaskPresentationRecord terminal = running;
    terminal.endedAt = running.startedAt;
    terminal.endedAtUnixMs.reset();
    terminal.outcome = "interrupted";
    terminal.phase = "terminal";
    terminal.lastSourceID = messages.empty() ? running.anchorSourceID : std::optional<std::string>(messages.back()->id);
    terminal.issuedCalls = 0;
    terminal.preparingCalls = 0;
    terminal.replies = 0;
    terminal.toolMs = 0;
    terminal.currentTool.reset();
    terminal.detail = std::string(interruptedTaskDetail);
    for (const ChatMessage* message : messages) {
        if (message->role == "assistant") {
            terminal.replies += 1;
            terminal.issuedCalls += static_cast<std::int64_t>(ToolHistoryIndex::toolCalls(*message).size());
            // Model time journaled after the newest state record is not in
            // the recorded figure yet.
            const auto span = display_.rowIndex.rowSpans.find(message->id);
            if (display_.rowIndex.liveStateSource && span != display_.rowIndex.rowSpans.end() && span->second.offset > display_.rowIndex.liveStateSource->offset)
                terminal.modelMs += modelMilliseconds(*message);
        } else if (message->role == "toolResult" && message->toolStats) {
            if (const std::optional<double> duration = JSON::numberValue(JSON::member(*message->toolStats, "durationMs")))
                terminal.toolMs += *duration;
        }
    }
    recentTaskPresentations_.push_back(std::move(terminal));
    if (recentTaskPresentations_.size() > recentTaskPresentationLimit)
        recentTaskPresentations_.erase(recentTaskPresentations_.begin());
}

void AgentSession::restoreQueueState(const JSON& stateRecord)
{
    // Every member is decoded before anything changes, so a damaged record
    // fails the opening as a whole.
    std::vector<Submission> queue = decodeSubmissions(JSON::member(stateRecord, "queue"), "queue");
    std::vector<Submission> steering = decodeSubmissions(JSON::member(stateRecord, "steering"), "steering");
    const JSON& delivering = JSON::member(stateRecord, "delivering");
    if (!JSON::isNull(delivering)) {
        Submission submission = Submission::decode(JSON::member(delivering, "submission"));
        // A submission that was being delivered waits again at the head of
        // its lane.
        if (JSON::stringValue(JSON::member(delivering, "lane")) == "steering")
            steering.insert(steering.begin(), std::move(submission));
        else
            queue.insert(queue.begin(), std::move(submission));
    }
    QueueEditLedger edits;
    const JSON& hold = JSON::member(stateRecord, "queueEdit");
    if (!JSON::isNull(hold))
        edits.hold = QueueEditHold::decode(hold);
    const JSON& outcomes = JSON::member(stateRecord, "queueEditOutcomes");
    if (!JSON::isNull(outcomes))
        edits.outcomes = QueueEditLedger::decodeOutcomes(outcomes);
    edits.sequence = JSON::integerValue(JSON::member(stateRecord, "queueEditSequence")).value_or(0);
    edits.revision = JSON::integerValue(JSON::member(stateRecord, "queueEditRevision")).value_or(0);
    edits.forgottenRevision = JSON::integerValue(JSON::member(stateRecord, "queueEditForgottenRevision")).value_or(0);

    lanes_.queue = std::move(queue);
    lanes_.steering = std::move(steering);

    const JSON& commands = JSON::member(stateRecord, "commands");
    setCommands(commands.arrayIfAny() ? *commands.arrayIfAny() : JSON::Array {});
    lanes_.journaled.journaledCommands = lanes_.commands;

    const bool active = JSON::boolValue(JSON::member(stateRecord, "active")) == true;
    if (!lanes_.lanesEmpty() || active)
        lanes_.queuePaused = true;
    else
        lanes_.queuePaused = JSON::boolValue(JSON::member(stateRecord, "queuePaused")).value_or(false);
    lanes_.steeringMode = JSON::stringValue(JSON::member(stateRecord, "steeringMode")).value_or("one-at-a-time");
    lanes_.followUpMode = JSON::stringValue(JSON::member(stateRecord, "followUpMode")).value_or("one-at-a-time");

    lanes_.queueEdits = std::move(edits);

    const JSON& timing = JSON::member(stateRecord, "timing");
    if (!JSON::isNull(timing)) {
        timing_.cumulativeModelMs = JSON::numberValue(JSON::member(timing, "modelMs"));
        timing_.cumulativeToolMs = JSON::numberValue(JSON::member(timing, "toolMs"));
    }

    // FIXME: the cost pause of a fork or a side-budget member is derived by
    // the cost accounting from its relatives; for a chat of this build the
    // record's own flags are the whole pause.
    syncCostPauseClock(JSON::boolValue(JSON::member(stateRecord, "costPaused")) == true);
    budget_.costPausedMembers = stringElements(JSON::member(stateRecord, "costPausedMembers"));
    budget_.costPendingSidePauses = stringElements(JSON::member(stateRecord, "costPendingSidePauses"));
    budget_.costPendingCalls = stringElements(JSON::member(stateRecord, "costPendingCalls"));
    budget_.costPendingCompaction = JSON::boolValue(JSON::member(stateRecord, "costPendingCompaction")) == true;
    budget_.costPendingCompactionFocus = budget_.costPendingCompaction
        ? JSON::stringValue(JSON::member(stateRecord, "costPendingCompactionFocus"))
        : std::nullopt;
    if (!budget_.costPendingCalls.empty() || budget_.costPendingCompaction)
        lanes_.queuePaused = true;
}

void AgentSession::restoreRunStatus(const JSON& stateRecord)
{
    if (budget_.costPaused) {
        lanes_.queuePaused = true;
        runStatus_ = RunStatus::cancelled;
        errorCode_ = "cost_limit";
        errorMessage_ = JSON::stringValue(JSON::member(stateRecord, "errorMessage")).value_or(costPauseText());
        return;
    }
    if (JSON::boolValue(JSON::member(stateRecord, "active")) == true) {
        errorMessage_ = std::string(interruptedRunNotice);
        return;
    }
    if (JSON::stringValue(JSON::member(stateRecord, "runStatus")) != "failed")
        return;
    runStatus_ = RunStatus::failed;
    errorMessage_ = JSON::stringValue(JSON::member(stateRecord, "errorMessage")).value_or("Run failed.");
    errorCode_ = JSON::stringValue(JSON::member(stateRecord, "errorCode"));
    lanes_.skillUpdatedTurnID = JSON::stringValue(JSON::member(stateRecord, "skillUpdatedTurnId"));
    const JSON& rejection = JSON::member(stateRecord, "reasoningRejection");
    if (errorCode_ == "reasoning_rejected" && JSON::isObject(rejection))
        requestContext_.reasoningRejection = rejection;
    const JSON& retry = JSON::member(stateRecord, "reasoningRetry");
    if (JSON::isObject(retry))
        requestContext_.reasoningRetry = retry;
}

void AgentSession::checkFamilyAtOpen()
{
    // Delegated children are checked against their journals and the family
    // is reconciled by the delegation subsystems, which this build does not
    // have. A chat that delegated work cannot be opened without them: its
    // children's state could not be told, and nothing may look restarted.
    if (delegation_.subagents.hasPlans() || delegation_.subagents.hasFamily())
        throw AgentError("subagent_recovery",
            "The parent and child journals disagree. No delegated task was restarted; inspect their saved history before continuing.");
}

void AgentSession::closeInterruptedToolCalls()
{
    struct Pending {
        std::string callID;
        std::string name;
        std::vector<std::string> attemptIDs;
    };
    std::set<std::string> answered;
    for (const ChatMessage& message : context_) {
        if (message.role == "toolResult" && message.toolCallId)
            answered.insert(*message.toolCallId);
    }
    std::vector<Pending> pending;
    for (const ChatMessage& message : context_) {
        if (message.role != "assistant")
            continue;
        for (const JSON* call : ToolHistoryIndex::toolCalls(message)) {
            std::string callID = *JSON::stringValue(JSON::member(*call, "id"));
            if (answered.contains(callID))
                continue;
            if (std::find(budget_.costPendingCalls.begin(), budget_.costPendingCalls.end(), callID) != budget_.costPendingCalls.end())
                continue;
            pending.push_back(Pending { std::move(callID), JSON::stringValue(JSON::member(*call, "name")).value_or(""),
                message.requestAttemptIDs.value_or(std::vector<std::string> {}) });
        }
    }

    // FIXME: a delegated call ("subagent" and the agent-team tools) takes the
    // result its family recorded; without the delegation subsystems its
    // outcome is unknown, which is what the default result says.
    for (Pending& call : pending) {
        ChatMessage result("toolResult", { textContentPart(std::string(interruptedToolResultText)) });
        result.toolCallId = call.callID;
        result.toolName = call.name;
        result.isError = true;
        result.toolStats = JSON::makeObject({ { "durationMs", JSON(nullptr) }, { "outcome", JSON("unknown") } });
        result.requestAttemptIDs = call.attemptIDs.empty() ? std::nullopt : std::optional(call.attemptIDs);
        appendOpeningRecord(JSON::makeObject({
                                { "type", JSON("message") },
                                { "message", result.journalMessage() },
                            }),
            result.id);
        history_.push_back(result);
        context_.append(result);
        visible_.push_back(result);
        lanes_.queuePaused = true;
        if (const std::optional<SessionJournal::LastAppend>& written = journal_->lastAppend())
            display_.rowIndex.rowSpans[result.id] = JournalCheckpoint::Row { result.id, JournalCheckpoint::Row::Kind::message, written->offset, written->length };
        for (const std::string& attemptID : call.attemptIDs)
            pendingRequestLinks_[attemptID].push_back(result.id);
    }
}

void AgentSession::pruneDelivered()
{
    std::set<std::string> visibleIDs;
    for (const ChatMessage& message : visible_)
        visibleIDs.insert(message.id);
    std::erase_if(recentTaskPresentations_, [&visibleIDs](const TaskPresentationRecord& record) {
        return !record.lastSourceID || !visibleIDs.contains(*record.lastSourceID);
    });

    // A submission whose user message is in the history was delivered before
    // the runtime ended.
    std::set<std::string> delivered;
    for (const ChatMessage& message : history_) {
        if (message.role == "user")
            delivered.insert(message.id);
    }
    const auto wasDelivered = [&delivered](const Submission& submission) { return delivered.contains(submission.turnID); };
    std::erase_if(lanes_.queue, wasDelivered);
    std::erase_if(lanes_.steering, wasDelivered);

    if (lanes_.queueEdits.hold && !lanes_.find(lanes_.queueEdits.hold->turnID))
        lanes_.queueEdits.hold.reset();
}

void AgentSession::rebuildDerivedFields()
{
    toolHistory_ = ToolHistoryIndex(history_);
    taskRootID_.reset();
    for (auto message = context_.rbegin(); message != context_.rend(); ++message) {
        if (message->role == "user") {
            taskRootID_ = message->taskRootID;
            break;
        }
    }

    // The boundary ends before the first assistant message that still has a
    // tool call without a result.
    std::set<std::string> answered;
    for (const ChatMessage& message : context_) {
        if (message.role == "toolResult" && message.toolCallId)
            answered.insert(*message.toolCallId);
    }
    std::size_t end = context_.size();
    for (std::size_t index = 0; index < context_.size() && end == context_.size(); ++index) {
        if (context_[index].role != "assistant")
            continue;
        for (const JSON* call : ToolHistoryIndex::toolCalls(context_[index])) {
            if (!answered.contains(*JSON::stringValue(JSON::member(*call, "id")))) {
                end = index;
                break;
            }
        }
    }
    boundary_.assign(context_.begin(), context_.begin() + static_cast<std::ptrdiff_t>(end));
}

} // namespace quix
