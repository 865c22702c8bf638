#pragma once

// The finished result of one model request attempt, as the model client
// returns it: the assistant message, the tool calls the model asked for, the
// provider's usage, and how the reply ended.

#include "Conversation/ChatMessage.h"
#include "ToolCalls/ToolCall.h"
#include "Values/JSON.h"

#include <optional>
#include <string>
#include <vector>

namespace quix {

// How the provider ended a reply.
struct ModelTerminalOutcome {
    // The provider's terminal status, such as "completed" or "incomplete".
    std::optional<std::string> status;
    // The provider's reason for an incomplete reply, such as "max_output_tokens".
    std::optional<std::string> incompleteReason;
    bool refusal { false };

    // True when the reply stopped at its output token limit: incomplete for
    // "max_output_tokens" and not a refusal.
    [[nodiscard]] bool isOutputLimited() const;

    friend bool operator==(const ModelTerminalOutcome&, const ModelTerminalOutcome&) = default;
};

struct ModelReply {
    // The assistant message with its content parts and provider items.
    ChatMessage message;
    // The tool calls, in output order.
    std::vector<ToolCall> calls;
    // The normalized usage of the request.
    JSON usage;
    // The reply stopped before its natural end.
    bool truncated { false };
    std::optional<ModelTerminalOutcome> terminal;
};

} // namespace quix
