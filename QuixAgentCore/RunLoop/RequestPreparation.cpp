#include "RunLoop/RequestPreparation.h"

#include "Session/AgentSession.h"

namespace quix {

PreparedRequest ContextOnlyPreparation::prepare(const AgentSession& session)
{
    PreparedRequest request;
    request.messages = session.context();
    return request;
}

} // namespace quix
