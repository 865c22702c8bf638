#pragma once

// How one tool call of a reply ended: the result message the conversation
// gets, and what the batch needs to know to record it.

#include "Conversation/ChatMessage.h"

#include <cstddef>

namespace quix {

// How a call's invocation ended, as its tool state reports it when the
// application does not know unknown outcomes.
enum class ToolCallStatus { completed, failed, cancelled };

struct ToolOutcome {
    // The call's position in the reply.
    std::size_t index { 0 };
    // The result message, role "toolResult".
    ChatMessage message;
    // Uptime milliseconds when the result was made.
    double observedAt { 0 };
    // The call was stopped before or while it ran.
    bool cancelled { false };
    // The call was an MCP invocation, whose retained result the tools must be
    // told about.
    bool mcpResult { false };
    // The message was built from the tool's own result; false when it had to
    // be replaced by the "could not be recorded" message.
    bool recorded { false };
    // Not run: the chat is paused at its cost limit, and the call stays
    // pending for the Resume.
    bool held { false };
};

} // namespace quix
