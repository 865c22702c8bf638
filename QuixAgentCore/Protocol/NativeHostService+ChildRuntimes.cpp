// The subagent coordinator's ways into the host's table of runtimes.

#include "Protocol/NativeHostService.h"

#include "Session/AgentSession.h"

namespace quix {

asio::awaitable<void> NativeHostService::ensureSubagentCoordinator(std::shared_ptr<AgentSession>)
{
    co_return;
}

} // namespace quix
