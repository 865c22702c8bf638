#include "Session/ToolHistoryIndex.h"

namespace quix {

ToolHistoryIndex::ToolHistoryIndex(const std::vector<ChatMessage>& messages)
{
    for (std::size_t position = 0; position < messages.size(); ++position)
        add(messages[position], position);
}

void ToolHistoryIndex::add(const ChatMessage& message, std::size_t position)
{
    if (message.role == "assistant") {
        for (const JSON* call : toolCalls(message))
            owners[*JSON::stringValue(JSON::member(*call, "id"))] = message.id;
        return;
    }
    if (message.role != "toolResult" || !message.toolCallId)
        return;
    const auto owner = owners.find(*message.toolCallId);
    if (owner == owners.end())
        return;
    std::map<std::string, std::size_t>& ofOwner = results[owner->second];
    if (!ofOwner.contains(*message.toolCallId))
        resultCount += 1;
    ofOwner[*message.toolCallId] = position;
}

bool ToolHistoryIndex::hasResult(const std::string& callID) const
{
    const auto owner = owners.find(callID);
    if (owner == owners.end())
        return false;
    const auto ofOwner = results.find(owner->second);
    return ofOwner != results.end() && ofOwner->second.contains(callID);
}

std::vector<const JSON*> ToolHistoryIndex::toolCalls(const ChatMessage& message)
{
    std::vector<const JSON*> calls;
    for (const JSON& part : message.content) {
        if (JSON::stringValue(JSON::member(part, "type")) != "toolCall")
            continue;
        if (!JSON::stringValue(JSON::member(part, "id")))
            continue;
        calls.push_back(&part);
    }
    return calls;
}

} // namespace quix
