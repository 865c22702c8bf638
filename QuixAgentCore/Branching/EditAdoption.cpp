#include "Branching/EditAdoption.h"

#include "Concurrency/Cancelled.h"
#include "Journal/FullHistory.h"
#include "Journal/ReplayMessages.h"
#include "Journal/RowSpans.h"
#include "Values/AgentError.h"

#include <set>
#include <unordered_map>
#include <unordered_set>

namespace quix {

EditAdoption EditAdoption::build(const EditPreparationIndex::Index& index, const HistoricalBranch::ReplayPlan& plan,
    const std::filesystem::path& url, const std::vector<ChatMessage>& history,
    const std::vector<TaskPresentationRecord>& tasks, const JournalReplayAppliers& appliers,
    const HistoryLoadCancellation& cancellation)
{
    // The branch order: the selected prefix, then the kept ids it lacks.
    const std::unordered_set<std::string> kept(plan.keptIds.begin(), plan.keptIds.end());
    std::vector<std::string> order = plan.selectedTimelinePrefix;
    {
        const std::unordered_set<std::string> selected(order.begin(), order.end());
        for (const std::string& id : plan.keptIds) {
            if (!selected.contains(id))
                order.push_back(id);
        }
    }
    std::size_t olderCount = 0;
    while (olderCount < order.size() && !kept.contains(order[olderCount]))
        ++olderCount;
    std::set<std::string> required(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(olderCount));
    required.insert(plan.keptIds.begin(), plan.keptIds.end());

    std::unordered_map<std::string, const ChatMessage*> inMemory;
    for (const ChatMessage& message : history)
        inMemory[message.id] = &message;

    // Opened even when everything is in memory: the index must still
    // describe the journal.
    const FileDescriptor file = EditPreparationIndex::openSource(index, url);

    EditAdoption adoption;
    std::unordered_map<std::string, ChatMessage> loaded;
    for (const std::string& id : required) {
        if (cancellation.isCancelled())
            throw Cancelled();
        const auto replaySpan = index.replay.rowSpans.find(id);
        if (replaySpan == index.replay.rowSpans.end())
            throw AgentError("edit_target", "A required historical input is not retained.");
        // The index's own span holds the real line's length; the replay's
        // that of the light line it was given.
        const auto realSpan = index.spans.find(id);
        const JournalCheckpoint::Row span
            = realSpan != index.spans.end() && realSpan->second.offset == replaySpan->second.offset ? realSpan->second
                                                                                                     : replaySpan->second;
        adoption.spans[id] = span;
        if (const auto held = inMemory.find(id); held != inMemory.end()) {
            loaded.emplace(id, *held->second);
            continue;
        }
        std::optional<ChatMessage> read = RowSpans::readRow(span, file.get(), appliers);
        if (!read)
            throw AgentError("edit_target", "A required historical input could not be read.");
        loaded.emplace(id, std::move(*read));
    }

    // A compaction read back whose execution card was also read back: the
    // card was adopted with it, as a replay marks it.
    for (const auto& [id, message] : loaded) {
        if (message.kind != "compaction" || !message.operationID)
            continue;
        for (auto& [cardID, card] : loaded) {
            if (card.kind == "execution" && card.operationID == message.operationID && !inMemory.contains(cardID)) {
                ReplayMessages::markCompactionAdopted(card);
                break;
            }
        }
    }
    // Work read back without its end is closed as interrupted; what the
    // session holds is live and stays as it is.
    for (auto& [id, message] : loaded) {
        if (!inMemory.contains(id))
            (void)ReplayMessages::closeInterrupted(message);
    }

    std::set<std::string> markers;
    for (const ChatMessage& message : index.replay.history) {
        if (message.kind == "branch")
            markers.insert(message.id);
        if (const auto found = loaded.find(message.id); found != loaded.end())
            adoption.history.push_back(found->second);
    }
    for (std::size_t position = 0; position < olderCount; ++position)
        adoption.visible.push_back(loaded.at(order[position]));
    for (const std::string& id : plan.keptIds)
        adoption.context.push_back(loaded.at(id));
    adoption.olderRows = static_cast<std::int64_t>(olderCount);
    for (std::size_t position = olderCount; position > 0; --position) {
        if (markers.contains(order[position - 1])) {
            adoption.lineage = order[position - 1];
            break;
        }
    }
    adoption.ledger = index.replay.versions;
    adoption.links = index.replay.pendingRequestLinks;
    adoption.tasks = FullHistory::mergeTaskPresentations(
        index.replay.recentTaskPresentations, tasks, std::set<std::string>(order.begin(), order.end()));
    adoption.covered = index.covered;
    return adoption;
}

} // namespace quix
