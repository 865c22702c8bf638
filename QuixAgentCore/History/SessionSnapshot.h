#pragma once

// The snapshot of a live chat, as "session.snapshot" answers it for empty
// params and "session.open" answers a chat it opened: the state words, the
// queue, cost, the chat's place in its family, its journal and its counts.
//
// This is the part of the snapshot the session already has state for. The
// revisioned groups that need the display projection, the monitoring page, the
// request observation and the context figures join it as their concerns are
// built; until then they are absent rather than made up.

#include "Values/JSON.h"

namespace quix {

class AgentSession;

// Reads the session's state at one moment; call it on the session's actor
// (inside `perform`). Never fails, never changes the session.
[[nodiscard]] JSON sessionSnapshot(const AgentSession& session);

} // namespace quix
