#pragma once

// Where each tool call of a message list lives: the assistant message that
// made the call, and where the result that answers it stands in the list.
//
// Results are filed under the message that made the call, so a call id that
// a later message uses again does not mix its results with the earlier
// call's. A result whose call has no known owner when it is added is not
// indexed, not even once the owner is added after it.

#include "Conversation/ChatMessage.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace quix {

struct ToolHistoryIndex {
    // Call id -> id of the assistant message that holds the call; a call id
    // seen again takes the later owner.
    std::map<std::string, std::string> owners;
    // Owner message id -> (call id -> position of the call's result in the
    // list). A repeated result of a call moves the position to the later one.
    std::map<std::string, std::map<std::string, std::size_t>> results;
    // Distinct (owner, call id) pairs that have a result.
    std::size_t resultCount { 0 };

    ToolHistoryIndex() = default;
    // Indexes `messages`, each at its position. Never fails.
    explicit ToolHistoryIndex(const std::vector<ChatMessage>& messages);

    // Adds one message at `position` of the list. Never fails.
    void add(const ChatMessage& message, std::size_t position);

    // The owner of the call has a result for it.
    [[nodiscard]] bool hasResult(const std::string& callID) const;

    // The tool call items of a message: content parts whose "type" is
    // "toolCall" and whose "id" is a string.
    [[nodiscard]] static std::vector<const JSON*> toolCalls(const ChatMessage& message);
};

} // namespace quix
