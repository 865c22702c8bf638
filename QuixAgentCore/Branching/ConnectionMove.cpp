#include "Branching/ConnectionMove.h"

#include "Conversation/ProviderInput.h"
#include "Journal/JournalCheckpoint.h"
#include "Journal/JournalFormat.h"
#include "Journal/JournalReplay.h"
#include "Journal/SessionJournal.h"
#include "Values/AgentError.h"

namespace quix::ConnectionMove {

JSON move(const Request& request, const std::shared_ptr<const JournalReplayAppliers>& appliers)
{
    // A sidecar that cannot be read only makes the opening read the journal.
    std::optional<JournalCheckpoint> checkpoint = JournalCheckpoint::read(request.journal);
    std::unique_ptr<SessionJournal> journal
        = SessionJournal::open(request.journal, request.sessionID, std::nullopt, checkpoint);
    struct Release {
        SessionJournal& journal;
        ~Release() { journal.close(); }
    } release { *journal };
    if (journal->markerKind() == JournalFormat::markerV2)
        throw AgentError("managed_subagent", "A managed child cannot move connections");

    const std::optional<JSON> current = journal->currentBinding();
    const JSON binding = request.profile.binding();
    const bool differs = !current || *current != binding;

    if (request.check) {
        std::int64_t replies = 0;
        if (request.previousProfile && request.previousProfile->id != request.profile.id) {
            const JournalReplay replay = JournalReplay::replay(*journal, request.sessionID, std::nullopt, false,
                JournalReplay::Resume::Yes, appliers)
                                             .finish();
            for (const ChatMessage& message : replay.history)
                replies += dropsProviderReplay(message, *request.previousProfile, request.profile) ? 1 : 0;
        }
        return JSON::makeObject({
            { "needsConfirmation", JSON(replies > 0) },
            { "replies", JSON(replies) },
            { "rebinds", JSON(differs) },
        });
    }

    journal->rebind(binding, SessionJournal::Sync::Yes);
    if (differs && checkpoint) {
        std::vector<JournalCheckpoint::Check> checks;
        for (const SessionJournal::Rebind& rebind : journal->rebinds())
            checks.push_back(rebind.check);
        checkpoint->rebinds = std::move(checks);
        try {
            JournalCheckpoint::write(*checkpoint, request.journal);
        } catch (const std::exception&) {
            // A stale sidecar is refused at the next opening, which then
            // reads the journal in full.
        }
    }
    return JSON::makeObject({ { "rebound", JSON(differs) } });
}

} // namespace quix::ConnectionMove
