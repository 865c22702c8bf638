// The editable source of a sent message ("session.edit.prepare").

#include "Session/AgentSession.h"

#include "Conversation/ContextReplay.h"
#include "Conversation/EditPreparationIndex.h"
#include "Values/AgentError.h"

namespace quix {

JSON AgentSession::prepareEditSource(const std::string& messageID, std::int64_t offset,
    const std::optional<std::string>& expectedTimeline, const std::optional<std::string>& expectedDigest) const
{
    // An ephemeral chat has no journal the edit could branch.
    if (closed() || ephemeral())
        throw AgentError("edit_unavailable", "Keep and reopen this conversation before editing.");
    // The caller loads a partial chat's full history first
    // (ensureFullHistory); the rows of a recent window alone cannot give the
    // whole timeline's digest.
    if (partialHistory())
        throw AgentError("edit_target", "The message is not retained.");
    // Nothing here suspends, so the journal cannot move between the lookup
    // and the reply.
    const EditPreparationIndex::Source source = EditPreparationIndex::find(messageID, history(), visible());
    return editSourceResult(messageID, source.message, source.sourceTimeline, source.sourcePrefix, offset,
        expectedTimeline, expectedDigest);
}

} // namespace quix
