#include "RunLoop/ToolCallBudget.h"

#include "Values/AgentError.h"

namespace quix {

asio::awaitable<void> OpenToolCallBudget::admitToolBatch(std::shared_ptr<AgentSession>)
{
    co_return;
}

asio::awaitable<bool> OpenToolCallBudget::isCostLimitPause(std::shared_ptr<AgentSession>, std::exception_ptr error)
{
    const std::optional<AgentError> failure = AgentError::held(error);
    co_return failure && failure->code == "cost_limit";
}

} // namespace quix
