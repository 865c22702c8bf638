#include "Branching/SentMessageEdit.h"

#include "Branching/HistoricalBranch.h"
#include "Session/AgentSession.h"
#include "Values/AgentError.h"
#include "Values/Digest.h"

#include <utility>

namespace quix::SentMessageEdit {

namespace {

constexpr std::int64_t submissionLimit = 8'388'608;

AgentError changed(std::string message)
{
    return AgentError("edit_changed", std::move(message));
}

void checkNotStopped(const AgentSession& session, std::int64_t stopMark)
{
    if (session.stopCount() != stopMark)
        throw AgentError("submission_stopped", "The chat was stopped while preparing this message. Send it again when ready.");
}

// Anything that would send or hold work: a run, a lane, a held queue, the
// cost pause with what waits for it.
bool busy(const AgentSession& session)
{
    return !session.isQuiet() || session.isQueueHeld() || session.costPaused() || session.costPendingCompaction()
        || !session.costPendingCalls().empty() || !session.costPendingSidePauses().empty();
}

const ChatMessage* findMessage(const std::vector<ChatMessage>& history, const std::string& id)
{
    for (const ChatMessage& message : history) {
        if (message.id == id)
            return &message;
    }
    return nullptr;
}

std::optional<std::string> journalTail(const AgentSession& session)
{
    return session.journal() ? session.journal()->tail() : std::nullopt;
}

} // namespace

Admission admit(AgentSession& session, std::int64_t stopMark)
{
    session.refuseManagedSubagentControl();
    checkNotStopped(session, stopMark);
    if (busy(session))
        throw AgentError("session_busy", "Edit requires an idle session with empty queues");
    if (session.ephemeral())
        throw AgentError("side_ephemeral", "Keep this side chat before editing its messages; a branch must be durable");
    return Admission { journalTail(session), session.partialHistory() };
}

JSON finish(AgentSession& session, Request request)
{
    const std::string moved = "The conversation changed while preparing the edit. Select the message again.";
    checkNotStopped(session, request.stopMark);
    if (session.closed() || busy(session) || journalTail(session) != request.admission.tail)
        throw changed(moved);
    // The caller loads a partly held history whole before this step.
    if (session.partialHistory())
        throw AgentError("edit_target", "The message is not retained.");

    const HistoricalBranch::ReplayPlan plan
        = HistoricalBranch::planEdit(request.messageID, session.history(), session.visible(), session.context());

    std::string encoded;
    try {
        encoded = JSON::encodedData(request.submission.jsonValue());
    } catch (const std::exception&) {
        throw AgentError("queue_limit", "Queued content exceeds 8 MiB");
    }
    if (static_cast<std::int64_t>(encoded.size()) >= submissionLimit)
        throw AgentError("queue_limit", "Queued content exceeds 8 MiB");
    session.checkSubmission(request.submission, false);
    if (!session.journal())
        throw AgentError("session_closed", "Session runtime is unloaded");

    if (request.sourcePrefix) {
        if (*request.sourcePrefix != plan.prefixDigest)
            throw changed("The conversation before the edited message changed. Select the message again.");
    } else if (request.sourceTimeline && *request.sourceTimeline != plan.sourceTimelineDigest) {
        throw changed("The selected branch changed. Select the message again.");
    }
    // The plan found the message in the history, so it is there.
    const ChatMessage& source = *findMessage(session.history(), request.messageID);
    const std::string text = source.displayText ? *source.displayText : source.text();
    const std::string textDigest = sha256Hex(text);
    const bool unguarded = !request.sourcePrefix && !request.sourceTimeline && !request.sourceTextDigest;
    if (unguarded || (request.sourceTextDigest && *request.sourceTextDigest != textDigest))
        throw changed("The original message changed. Select it again.");

    HistoricalBranch::Checkpoint checkpoint;
    checkpoint.fromMessageId = request.messageID;
    checkpoint.keptIds = plan.keptIds;
    checkpoint.selectedTimelinePrefix = plan.selectedTimelinePrefix;
    checkpoint.sourceTimelineDigest = plan.sourceTimelineDigest;
    checkpoint.sourceJournalHead = journalTail(session);
    checkpoint.targetDigest = sha256Hex(JSON::encodedData(source.journalMessage(source.timestamp.value_or(0.0))));
    JSON entry = JSON::parse(JSON::encodedData(checkpoint.json()));
    if (!entry.objectIfAny())
        entry = JSON(JSON::Object {});
    JSON::setMember(entry, "type", JSON("branch"));

    AgentSession::SentMessageEdit edit;
    edit.submission = std::move(request.submission);
    edit.messageID = request.messageID;
    edit.keptCount = plan.keptIds.size();
    edit.entry = std::move(entry);
    edit.applyBranch = [plan](std::vector<ChatMessage>& history, std::vector<ChatMessage>& visible,
                           std::vector<ChatMessage>& context, const std::string& entryID) {
        HistoricalBranch::apply(plan, history, visible, context, entryID);
    };
    edit.beforeCommit = std::move(request.beforeCommit);
    return session.commitSentMessageEdit(std::move(edit));
}

} // namespace quix::SentMessageEdit
