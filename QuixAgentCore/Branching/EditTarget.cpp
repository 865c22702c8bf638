#include "Branching/EditTarget.h"

#include "Journal/RowSpans.h"
#include "Values/AgentError.h"

#include <unordered_map>

namespace quix::EditTarget {

Target resolve(const std::string& messageID, const EditPreparationIndex::Index& index,
    const std::filesystem::path& url, const std::vector<ChatMessage>& history, const std::vector<ChatMessage>& context,
    const JournalReplayAppliers& appliers)
{
    // Of two held messages with one id, the later is the current one.
    std::unordered_map<std::string, ChatMessage> held;
    for (const ChatMessage& message : history)
        held.insert_or_assign(message.id, message);
    HistoricalBranch::ReplayPlan plan = HistoricalBranch::planEdit(messageID,
        EditPreparationIndex::overlay(index.replay.history, held),
        EditPreparationIndex::overlay(index.replay.visible, held), context);
    if (const auto found = held.find(messageID); found != held.end())
        return { std::move(plan), found->second };
    const auto span = index.spans.find(messageID);
    if (span == index.spans.end())
        throw AgentError("edit_target", "The message is not retained.");
    const FileDescriptor file = EditPreparationIndex::openSource(index, url);
    std::optional<ChatMessage> message = RowSpans::readRow(span->second, file.get(), appliers);
    if (!message)
        throw AgentError("edit_target", "The original input could not be read.");
    return { std::move(plan), std::move(*message) };
}

} // namespace quix::EditTarget
