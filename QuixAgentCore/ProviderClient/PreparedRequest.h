#pragma once

// What one model request is built from: the messages, the instructions and
// the tools it offers, and, when its maker had them, the canonical bytes of
// its input made ahead from a session's input cache.
//
// A request is shared, never copied: every attempt of it reads the same one,
// so a retry costs no second copy of the history.

#include "Conversation/ChatMessage.h"
#include "Conversation/ProviderInputCache.h"
#include "ToolCalls/ToolDefinition.h"

#include <memory>
#include <string>
#include <vector>

namespace quix {

struct PreparedRequest {
    std::vector<ChatMessage> messages;
    std::string instructions;
    std::vector<ToolDefinition> definitions;
    // The encoded input of exactly these messages and instructions. None, or
    // one made under other converting settings than the attempt's profile,
    // and the client converts the messages itself.
    std::shared_ptr<const EncodedProviderInput> input;
};

} // namespace quix
