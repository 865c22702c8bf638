#include "Conversation/EditPreparationIndex.h"

#include "Values/AgentError.h"
#include "Values/Digest.h"

#include <unordered_map>
#include <unordered_set>

namespace quix::EditPreparationIndex {

namespace {

constexpr std::string_view preserved = " History is preserved; no edit was applied.";

[[noreturn]] void refuse(const std::string& reason)
{
    throw AgentError("edit_target", reason + std::string(preserved));
}

} // namespace

std::string timelineDigest(const std::vector<std::string>& ids)
{
    std::string joined;
    for (std::size_t index = 0; index < ids.size(); ++index) {
        if (index > 0)
            joined += '\n';
        joined += ids[index];
    }
    return sha256Hex(joined);
}

Source find(const std::string& messageID, const std::vector<ChatMessage>& history,
    const std::vector<ChatMessage>& visible)
{
    std::unordered_map<std::string, const ChatMessage*> nodes;
    nodes.reserve(history.size());
    for (const ChatMessage& message : history) {
        if (!nodes.emplace(message.id, &message).second)
            refuse("Duplicate historical identities.");
    }

    const std::string unavailable = "The user message is unavailable or belongs to an abandoned branch.";
    if (nodes.size() > nodeLimit)
        refuse(unavailable);
    std::vector<std::string> visibleIDs;
    visibleIDs.reserve(visible.size());
    std::unordered_set<std::string> seen;
    std::optional<std::size_t> position;
    for (const ChatMessage& row : visible) {
        if (!seen.insert(row.id).second)
            refuse(unavailable);
        if (row.id == messageID)
            position = visibleIDs.size();
        visibleIDs.push_back(row.id);
    }
    if (!position)
        refuse(unavailable);
    const auto node = nodes.find(messageID);
    if (node == nodes.end() || node->second->role != "user" || !node->second->replayEligible)
        refuse(unavailable);
    for (std::size_t index = 0; index < *position; ++index) {
        if (!nodes.contains(visibleIDs[index]))
            refuse("Missing historical source: " + visibleIDs[index] + ".");
    }

    Source source { *node->second, timelineDigest(visibleIDs), {} };
    visibleIDs.resize(*position + 1);
    source.sourcePrefix = timelineDigest(visibleIDs);
    return source;
}

} // namespace quix::EditPreparationIndex
