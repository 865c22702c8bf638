#pragma once

// The instructions every model request of a chat carries: the resource
// snapshot's prompt the chat applied, the rule that only the latest message's
// own selection authorizes an explicit-only skill, and, when the request
// offers agent-team tools, what the model must know to use them.

#include "RunLoop/RequestPreparation.h"
#include "ToolCalls/ToolDefinition.h"

#include <string>
#include <string_view>
#include <vector>

namespace quix {

// The prompt, a line break and the explicit-only skill rule (always, also
// without a selected skill); then the agent-team preamble when "spawn_agent"
// is offered, else the sub-agent hint when "subagent_start" or "subagent" is.
// Never fails.
[[nodiscard]] std::string requestInstructions(std::string_view prompt, const std::vector<ToolDefinition>& tools);

// The chat's context with the instructions built from the snapshot the chat
// applied when its message was delivered. A chat without resources (none
// applied) sends no instructions.
class InstructionsPreparation final : public RequestPreparation {
public:
    [[nodiscard]] PreparedRequest prepare(const AgentSession& session) override;
    void completeWithTools(PreparedRequest& request) override;
};

} // namespace quix
