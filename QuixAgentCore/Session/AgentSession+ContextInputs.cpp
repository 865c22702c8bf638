// Changes to what a chat's requests are built from that come from outside the
// chat.

#include "Session/AgentSession.h"

namespace quix {

void AgentSession::noteContextInputsChanged()
{
    // A running turn goes on with the inputs it started with; the change is
    // noticed by the next request built after it.
    if (hasRunTask())
        return;
    markContextChanged("input-changed");
    publishEvent("context.inputs-changed");
}

} // namespace quix
