#include "RunLoop/RequestPreparation.h"

#include "RunLoop/ReasoningRefusal.h"
#include "Session/AgentSession.h"
#include "Values/AgentError.h"

namespace quix {

namespace {

// A history that cannot be converted goes without: the client's own
// conversion then fails the attempt with the same error, as it always has.
template <typename Messages>
std::shared_ptr<const EncodedProviderInput> encodedInput(const AgentSession& session, const Messages& messages,
    const std::string& instructions)
{
    try {
        // Under the profile the attempts send with: withheld reasoning is one
        // of its converting settings, and an input made without it would be
        // converted again by every attempt.
        return session.providerInputCache().requestInput(messages, instructions, effectiveProfile(session));
    } catch (const AgentError&) {
        return nullptr;
    } catch (const JSON::EncodingError&) {
        return nullptr;
    }
}

} // namespace

void attachEncodedInput(const AgentSession& session, PreparedRequest& request)
{
    request.input = encodedInput(session, request.messages, request.instructions);
}

void attachContextInput(const AgentSession& session, PreparedRequest& request)
{
    request.input = encodedInput(session, session.stampedContext(), request.instructions);
    // Without an input to carry them, the request keeps a copy of its own.
    request.messages.clear();
    if (!request.input)
        request.messages = session.context();
}

PreparedRequest ContextOnlyPreparation::prepare(const AgentSession& session)
{
    PreparedRequest request;
    attachContextInput(session, request);
    return request;
}

} // namespace quix
