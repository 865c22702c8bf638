#include "RunLoop/RequestPreparation.h"

#include "Session/AgentSession.h"
#include "Values/AgentError.h"

namespace quix {

void attachEncodedInput(const AgentSession& session, PreparedRequest& request)
{
    // A history that cannot be converted goes without: the client's own
    // conversion then fails the attempt with the same error, as it always has.
    try {
        request.input = session.providerInputCache().requestInput(request.messages, request.instructions, session.profile());
    } catch (const AgentError&) {
        request.input = nullptr;
    } catch (const JSON::EncodingError&) {
        request.input = nullptr;
    }
}

PreparedRequest ContextOnlyPreparation::prepare(const AgentSession& session)
{
    PreparedRequest request;
    request.messages = session.context();
    attachEncodedInput(session, request);
    return request;
}

} // namespace quix
