// The adoption of a compaction's checkpoint. The checkpoint reaches the disk
// before anything in memory changes: a chat reopened after a failed write
// replays the context it had, and one reopened after this returns replays the
// checkpoint.

#include "Session/AgentSession.h"

namespace quix {

void AgentSession::adoptCompactionCheckpoint(JSON record, ChatMessage checkpoint, std::vector<ChatMessage> retained, JSON state)
{
    if (journal_)
        journal_->append(std::move(record), checkpoint.id, SessionJournal::Sync::Yes);

    std::vector<ChatMessage> context;
    context.reserve(retained.size() + 1);
    context.push_back(checkpoint);
    context.insert(context.end(), std::make_move_iterator(retained.begin()), std::make_move_iterator(retained.end()));
    context_.assign(std::move(context));
    history_.push_back(checkpoint);
    bumpContentGeneration();
    visible_.push_back(checkpoint);
    bumpContentGeneration();
    boundary_ = context_.messages();
    requestContext_.requestExclusions.clear();
    markContextChanged("compaction-committed");
    resetRequestObservation();
    compaction_.failedCompactionFingerprint.reset();
    compaction_.compactionState = std::move(state);
    invalidateDisplay(checkpoint.id, true);
    refreshCheckpoint();
}

void AgentSession::beginCompactionPresentation(std::string operationID)
{
    ChatMessage row("system", {});
    row.operationID = std::move(operationID);
    row.kind = "execution";
    row.detail = "Compaction \xC2\xB7 preparing";
    row.responseTimeline = ResponseTimeline();
    const std::string id = row.id;
    appendMessage(std::move(row));
    compaction_.compactionPresentationID = id;
}

} // namespace quix
