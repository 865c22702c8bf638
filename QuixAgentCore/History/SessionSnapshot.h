#pragma once

// The snapshot of a live chat, as "session.snapshot" answers it for empty
// params and "session.open" answers a chat it opened: the state words, the
// queue, cost, the chat's place in its family, its journal and its counts.
//
// The display rows come from the session's read model: the newest turns of
// the visible chat, sent whole, as changes against what the last snapshot
// sent, or not at all when the client already holds the current revision.
// The revisioned groups (commands, task presentation, request observation)
// are left out while the client holds their revision; the monitoring page
// starts after the client's cursor. The context figures are the caller's,
// made in the same turn of the session's actor.

#include "Conversation/ChatMessage.h"
#include "Values/JSON.h"

#include <string>

namespace quix {

class AgentSession;
struct SubagentJournalState;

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

// The snapshot's members that place the chat in its agent family, from the
// subagent state it holds: "subagentStatus" for a delegated child,
// "subagentTurn" and "subagentDeliveryState" for a child turn in the family,
// "familyWaiting" and "agentInboxPending" with a family, "subagentsRevision"
// with plans. Never fails.
[[nodiscard]] JSON familySnapshotMembers(const std::string& sessionID, const std::string& displayEpoch,
    const SubagentJournalState& subagents);

} // namespace quix
