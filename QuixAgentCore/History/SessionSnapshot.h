#pragma once

// The snapshot of a live chat, as "session.snapshot" answers it for empty
// params and "session.open" answers a chat it opened: the state words, the
// queue, cost, the chat's place in its family, its journal and its counts.
//
// The display rows come from the session's read model: the newest turns of
// the visible chat, sent whole, as changes against what the last snapshot
// sent, or not at all when the client already holds the current revision.
// The monitoring page, the request observation, the task presentation and the
// context figures join it as their concerns are built; until then they are
// absent rather than made up.

#include "Conversation/ChatMessage.h"
#include "Values/JSON.h"

namespace quix {

class AgentSession;

// Reads the session's state at one moment; call it on the session's actor
// (inside `perform`). Never fails, never changes the session.
[[nodiscard]] JSON sessionSnapshot(const AgentSession& session);

// The snapshot for a client's params (not an object: an empty one; a member
// of another type than expected: absent), with its display rows and history
// markers. Builds and caches the display projection when rows are wanted and
// records what it sent. Call it on the session's actor. Never fails. The
// trace store's members ("captureMode", "latestAttempt") are the caller's.
[[nodiscard]] JSON sessionSnapshot(AgentSession& session, const JSON& params);

// The display row of one message of the session, its tool calls' states
// filled in from the live tool state, the recorded results and the calls held
// at the cost limit. Never fails.
[[nodiscard]] JSON sessionDisplayRow(const AgentSession& session, const ChatMessage& message);

} // namespace quix
