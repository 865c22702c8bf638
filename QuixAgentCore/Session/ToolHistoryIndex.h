#pragma once

// Where each tool call of a message list lives: the assistant message that
// made the call, and the result messages that answer it with their positions.

#include "Conversation/ChatMessage.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace quix {

struct ToolHistoryIndex {
    // Call id -> id of the assistant message that holds the call.
    std::map<std::string, std::string> owners;
    // Call id -> positions of its result messages in the list, in order.
    std::map<std::string, std::vector<std::size_t>> results;
    std::size_t resultCount { 0 };

    ToolHistoryIndex() = default;
    // Indexes `messages`. Never fails.
    explicit ToolHistoryIndex(const std::vector<ChatMessage>& messages);

    [[nodiscard]] bool hasResult(const std::string& callID) const { return results.contains(callID); }

    // The tool call items of a message: content parts whose "type" is
    // "toolCall" and whose "id" is a string.
    [[nodiscard]] static std::vector<const JSON*> toolCalls(const ChatMessage& message);
};

} // namespace quix
