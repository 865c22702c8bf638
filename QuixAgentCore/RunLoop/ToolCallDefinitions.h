#pragma once

// The tools a model request offers: the definitions of the chat's tool
// executor in the chat's tool mode. The agent-team tools of a family head
// and the delegation tool of a delegating chat follow them once the
// family's coordinators offer their contracts; until then a request offers
// exactly the executor's definitions.

#include "ToolCalls/ToolDefinition.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <vector>

namespace quix {

class AgentSession;

namespace ToolCallDefinitions {

// The definitions for the session's next request, in order. Reads the
// session on its strand, then asks its executor. Never throws.
asio::awaitable<std::vector<ToolDefinition>> forRequest(std::shared_ptr<AgentSession> session);

} // namespace ToolCallDefinitions

} // namespace quix
