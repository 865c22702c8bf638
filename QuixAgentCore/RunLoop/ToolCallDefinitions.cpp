#include "RunLoop/ToolCallDefinitions.h"

#include "RunLoop/ToolCallModes.h"
#include "Session/AgentSession.h"
#include "ToolCalls/ToolExecuting.h"

#include <utility>

namespace quix::ToolCallDefinitions {

asio::awaitable<std::vector<ToolDefinition>> forRequest(std::shared_ptr<AgentSession> session)
{
    auto read = [](AgentSession& s) { return std::make_pair(s.tools(), ToolCallModes::toolsReadOnly(s)); };
    const auto [tools, readOnly] = co_await session->perform(std::move(read));
    co_return co_await tools->definitions(readOnly);
}

} // namespace quix::ToolCallDefinitions
