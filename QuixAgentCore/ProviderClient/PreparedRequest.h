#pragma once

// What one model request is built from: the messages, the instructions and
// the tools it offers, and, when its maker had them, the canonical bytes of
// its input made ahead from a session's input cache.
//
// A request is shared, never copied: every attempt of it reads the same one,
// so a retry costs no second copy of the history. A maker with encoded input
// may leave `messages` empty: the input holds the messages it was made from,
// shared with the cache, and the readers below take them from there.

#include "Conversation/ChatMessage.h"
#include "Conversation/ProviderInputCache.h"
#include "ToolCalls/ToolDefinition.h"

#include <memory>
#include <string>
#include <vector>

namespace quix {

struct PreparedRequest {
    // The messages, unless the input carries them.
    std::vector<ChatMessage> messages;
    std::string instructions;
    std::vector<ToolDefinition> definitions;
    // The encoded input of exactly these messages and instructions. None, or
    // one made under other converting settings than the attempt's profile,
    // and the client converts the messages itself.
    std::shared_ptr<const EncodedProviderInput> input;
};

// Calls `visit` with each message of the request, in order: its own, or when
// it has none, those its input was made from.
template <typename Visit>
void forEachRequestMessage(const PreparedRequest& request, Visit&& visit)
{
    const std::vector<std::shared_ptr<const ChatMessage>>* carried = request.input ? request.input->messages() : nullptr;
    if (!request.messages.empty() || !carried) {
        for (const ChatMessage& message : request.messages)
            visit(message);
        return;
    }
    for (const std::shared_ptr<const ChatMessage>& message : *carried)
        visit(*message);
}

// The request's messages as a list of their own.
[[nodiscard]] inline std::vector<ChatMessage> requestMessages(const PreparedRequest& request)
{
    std::vector<ChatMessage> messages;
    forEachRequestMessage(request, [&](const ChatMessage& message) { messages.push_back(message); });
    return messages;
}

} // namespace quix
