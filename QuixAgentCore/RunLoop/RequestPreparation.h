#pragma once

// What one model request of a run is built from. The run loop asks for it
// before every request; the instructions, the tool definitions and the
// request context's own rules belong to the context module, which fills this
// seam. Until then a request carries the chat's context as it stands and no
// instructions; the tools it offers are added by the run's tool execution.

#include "Conversation/ChatMessage.h"
#include "ToolCalls/ToolDefinition.h"

#include <string>
#include <vector>

namespace quix {

class AgentSession;

struct PreparedRequest {
    std::vector<ChatMessage> messages;
    std::string instructions;
    std::vector<ToolDefinition> definitions;
};

class RequestPreparation {
public:
    virtual ~RequestPreparation() = default;
    // Runs on the session's strand and does not suspend. Throws when the
    // request cannot be built; the run then ends failed.
    [[nodiscard]] virtual PreparedRequest prepare(const AgentSession& session) = 0;
    // Called once the run has added the tools the request offers, for what
    // depends on them. Does nothing unless a preparation says otherwise.
    virtual void completeWithTools(PreparedRequest& request) { (void)request; }
};

// The request as the chat's context gives it: its messages, nothing else.
class ContextOnlyPreparation final : public RequestPreparation {
public:
    [[nodiscard]] PreparedRequest prepare(const AgentSession& session) override;
};

} // namespace quix
