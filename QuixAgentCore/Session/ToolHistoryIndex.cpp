#include "Session/ToolHistoryIndex.h"

namespace quix {

ToolHistoryIndex::ToolHistoryIndex(const std::vector<ChatMessage>& messages)
{
    for (std::size_t position = 0; position < messages.size(); ++position) {
        const ChatMessage& message = messages[position];
        if (message.role == "assistant") {
            for (const JSON* call : toolCalls(message))
                owners[*JSON::stringValue(JSON::member(*call, "id"))] = message.id;
            continue;
        }
        if (message.role == "toolResult" && message.toolCallId) {
            results[*message.toolCallId].push_back(position);
            resultCount += 1;
        }
    }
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
