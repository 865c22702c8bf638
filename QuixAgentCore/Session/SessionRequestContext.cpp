#include "Session/SessionRequestContext.h"

namespace quix {

void SessionRequestContext::markChanged(std::string reason)
{
    contextMutation += 1;
    contextResetReason = std::move(reason);
    currentContextCount.reset();
    preparedContext.reset();
}

} // namespace quix
