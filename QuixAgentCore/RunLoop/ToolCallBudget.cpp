#include "RunLoop/ToolCallBudget.h"

#include "Session/AgentSession.h"

namespace quix {

asio::awaitable<void> CostPauseToolCallBudget::admitToolBatch(std::shared_ptr<AgentSession> session)
{
    session->checkNotCostPaused();
    co_return;
}

asio::awaitable<bool> CostPauseToolCallBudget::isCostLimitPause(std::shared_ptr<AgentSession> session, std::exception_ptr error)
{
    co_return session->isCostLimitStop(error);
}

} // namespace quix
