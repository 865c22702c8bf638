// The commit of an edit of a sent message. The branch entry reaches the disk,
// synchronized, before anything in memory changes: a chat reopened after a
// failed append replays the chat it had, one reopened after the append
// replays the branch, and the run that sends the edited history starts only
// after that.

#include "Session/AgentSession.h"

#include "Journal/RowSpans.h"
#include "Values/AgentError.h"
#include "Values/RandomUUID.h"

namespace quix {

JSON AgentSession::commitSentMessageEdit(SentMessageEdit edit)
{
    const JSON::Array previousCommands = lanes_.commands;
    lanes_.queue.push_back(edit.submission);
    recordCommandStatus(edit.submission, "queued");
    std::string entryID;
    JSON state;
    try {
        state = stateData();
        JSON entry = std::move(edit.entry);
        JSON::setMember(entry, "nativeState", state);
        if (edit.beforeCommit)
            edit.beforeCommit();
        if (!journal_)
            throw AgentError("session_closed", "Session runtime is unloaded");
        entryID = journal_->append(std::move(entry), randomUUIDText(), SessionJournal::Sync::Yes);
    } catch (...) {
        lanes_.queue.pop_back();
        setCommands(previousCommands);
        lanes_.journaled.appendFailed();
        if (journal_ && journal_->isPoisoned())
            throw AgentError("journal_uncertain",
                "The edit may have been saved, but journal synchronization failed. Reopen or recover the preserved "
                "journal before sending again.");
        throw;
    }
    const JSON::Array* journaled = JSON::member(state, "commands").arrayIfAny();
    lanes_.journaled.branchStateWritten(journaled ? *journaled : JSON::Array {});

    display_.versions.record(edit.messageID, visible_, history_);
    std::vector<ChatMessage> context = context_.messages();
    edit.applyBranch(history_, visible_, context, entryID);
    context_.assign(std::move(context));
    bumpContentGeneration();

    invalidateDisplay(std::nullopt, true);
    markContextChanged("input-changed");
    compaction_.contextRecovery = JSON();
    compaction_.compactionState = JSON();
    requestContext_.requestExclusions.clear();
    requestContext_.reasoningRejection.reset();
    boundary_ = context_.messages();
    requestContext_.currentContextCount.reset();
    resetRequestObservation();
    retrySubmission_.reset();
    activeSubmission_.reset();
    streaming_.partialID.reset();
    discardPartialReply();
    currentTurnID_.clear();
    taskRootID_.reset();
    markRecentRowsChanged(entryID, displayClock_ ? displayClock_() : 0.0);
    refreshCheckpoint();

    publishEvent("context.branched",
        JSON::makeObject({ { "fromMessageId", JSON(edit.messageID) }, { "kept", JSON(edit.keptCount) } }));
    publishEvent("queue.changed");
    lanes_.queuePaused = false;
    startRun();
    return JSON::makeObject({
        { "accepted", JSON(true) },
        { "turnId", JSON(edit.submission.turnID) },
        { "queued", JSON(false) },
        { "queueCount", JSON(lanes_.queue.size()) },
        { "delivery", JSON("start") },
    });
}

void AgentSession::refreshCheckpoint() noexcept
{
    if (!journal_ || ephemeral_)
        return;
    try {
        RowSpans::RefreshInputs inputs;
        inputs.sessionID = id_;
        inputs.isPresentationCard = [this](const std::string& messageID) {
            for (const ChatMessage& message : history_) {
                if (message.id == messageID)
                    return message.kind && (*message.kind == "execution" || *message.kind == "requestLedger");
            }
            return false;
        };
        inputs.visible = &visible_;
        inputs.context = &context_.messages();
        inputs.assistantMessageCount = assistantMessageCount_;
        inputs.latestAssistantMessageID = latestAssistantMessageID_;
        inputs.versions = display_.versions.ledger;
        inputs.tasks = recentTaskPresentations_;
        CheckpointHelperFields& helper = inputs.helper;
        helper.accounting = budget_.accounting.coding;
        helper.subagents = delegation_.subagents.coding;
        helper.spend = { budget_.spend.usd, static_cast<double>(budget_.spend.reported),
            static_cast<double>(budget_.spend.unreported) };
        helper.spendTracked = budget_.spendTracked;
        helper.failedCompactionFingerprint = compaction_.failedCompactionFingerprint;
        helper.contextRecovery = compaction_.contextRecovery;
        helper.compactionState = compaction_.compactionState;
        helper.parentInfo = parentInfo_;
        helper.presentationOrdinal = presentationOrdinal_;
        helper.suppressedCompactionTask = compaction_.suppressedCompactionTask;
        helper.reasoningWithheld = requestContext_.reasoningWithheld;
        helper.hasFamilyState = delegation_.subagents.hasFamily();
        helper.hasSubagentOrigin = delegation_.subagents.hasOrigin();
        helper.hasSubagentPlans = delegation_.subagents.hasPlans();
        inputs.journaledCommands = lanes_.journaled.journaledCommands;
        inputs.journaledCommandsUncertain = lanes_.journaled.journaledCommandsUncertain;
        inputs.olderRows = display_.olderRows;
        inputs.checkpointLineage = display_.checkpointLineage;
        (void)RowSpans::refreshCheckpoint(*journal_, display_.rowIndex, inputs);
    } catch (const std::exception&) {
        // The journal stays the source of truth; the next open reads more of it.
    }
}

} // namespace quix
