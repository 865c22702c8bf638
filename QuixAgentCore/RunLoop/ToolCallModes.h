#pragma once

// The tool mode of a chat: which tool set its requests offer, and which calls
// a side conversation refuses before they run.
//
// A side conversation is a chat branched from a point of another chat to ask
// about it without changing anything; a fork is branched the same way but
// becomes a chat of its own. A side conversation never starts or messages
// sub-agents, and when it is read-only it refuses write, edit and bash even
// if it offers them (it offers its parent's tool set, so that the model sees
// the same tools on both sides).
//
// All of these read the session's state: call them on its strand.

#include "ToolCalls/ToolCall.h"
#include "Values/AgentError.h"

#include <optional>

namespace quix {

class AgentSession;

namespace ToolCallModes {

// The parent record names a parent and the branch is not a fork.
[[nodiscard]] bool isSideConversation(const AgentSession& session);

// The read-only flag the request's tool definitions are gathered with: a
// writable chat is offered every tool; a read-only chat that is not a side
// conversation, or whose parent was read-only, is offered the read-only set.
[[nodiscard]] bool toolsReadOnly(const AgentSession& session);

// AgentError "read_only" for a sub-agent tool called in a side conversation.
[[nodiscard]] std::optional<AgentError> subagentRefusal(const AgentSession& session, const ToolCall& call);

// The sub-agent refusal, else AgentError "read_only" for write, edit or bash
// in a read-only side conversation.
[[nodiscard]] std::optional<AgentError> refusal(const AgentSession& session, const ToolCall& call);

} // namespace ToolCallModes

} // namespace quix
