#pragma once

// What one model request of a run is built from. The run loop asks for it
// before every request; the instructions, the tool definitions and the
// request context's own rules belong to the context module, which fills this
// seam. Until then a request carries the chat's context as it stands and no
// instructions; the tools it offers are added by the run's tool execution.
// The request's input is encoded here, on the session's strand, from what the
// session's input cache kept of the last request.

#include "ProviderClient/PreparedRequest.h"

#include <vector>

namespace quix {

class AgentSession;

class RequestPreparation {
public:
    virtual ~RequestPreparation() = default;
    // Runs on the session's strand and does not suspend. Throws when the
    // request cannot be built; the run then ends failed. A request left
    // without messages and without an encoded input sends the chat's context
    // as it stands once the tools are added: the run attaches its encoded
    // input then.
    [[nodiscard]] virtual PreparedRequest prepare(const AgentSession& session) = 0;
    // Called once the run has added the tools the request offers, for what
    // depends on them. Does nothing unless a preparation says otherwise.
    virtual void completeWithTools(PreparedRequest& request) { (void)request; }
};

// Gives the request the encoded input of its messages and instructions from
// the session's input cache, under the profile its attempts send with (the
// session's, with the reasoning it withholds); a preparation calls
// it once the two are final. A history the conversion refuses gets no
// encoded input; the attempt's own conversion reports the refusal.
void attachEncodedInput(const AgentSession& session, PreparedRequest& request);

// The same for a request that sends the chat's context as it stands,
// without copying it: the input carries its messages
// (PreparedRequest::messages stays empty). Only a history the conversion
// refuses is copied into the request.
void attachContextInput(const AgentSession& session, PreparedRequest& request);

// The request as the chat's context gives it: its messages, nothing else,
// carried by the encoded input.
class ContextOnlyPreparation final : public RequestPreparation {
public:
    [[nodiscard]] PreparedRequest prepare(const AgentSession& session) override;
};

} // namespace quix
