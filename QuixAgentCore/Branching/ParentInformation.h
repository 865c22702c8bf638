#pragma once

// Where a derived chat (a fork, a side conversation, a seeded sub-agent) came
// from: the parent information object, built from the parent session at the
// moment the child is made, and the small list conversions the fork and the
// state record share.
//
// The object names the parent, the last message of the parent's boundary and
// a digest of the boundary's ids, so a reader of the child's journal can tell
// which conversation the child started from without the parent's journal.

#include "Conversation/ChatMessage.h"
#include "Journal/JournalCheckpoint.h"
#include "Session/Submission.h"
#include "Values/JSON.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quix {

class AgentSession;

struct ParentInformation {
    // The parent's boundary: the context a derived chat starts from.
    std::vector<ChatMessage> boundary;
    // "parentSessionId", "cutoffEntryId", "contextRevision", "capturedAt",
    // "instructionRevision", "parentToolMode", "cacheSessionId" and, when the
    // parent withholds reasoning on some route, "reasoningWithheld".
    JSON object;
};

// Runs on the parent's actor. Never fails.
[[nodiscard]] ParentInformation parentInformation(const AgentSession& parent);

// The tool mode a derived chat records for its parent: read-only unless the
// parent is writable, or is a fork whose own parent information says
// "parentToolMode": "editing".
[[nodiscard]] bool toolModeIsReadOnly(const AgentSession& session);

[[nodiscard]] std::vector<std::string> messageIDs(const std::vector<ChatMessage>& messages);
[[nodiscard]] std::vector<std::string> rowIDs(const std::vector<JournalCheckpoint::Row>& rows);
[[nodiscard]] JSON jsonStrings(const std::vector<std::string>& strings);
[[nodiscard]] JSON submissionsJSON(const std::vector<Submission>& submissions);
// The "compaction" and "branch" rows wherever they lie, and every row at or
// past `offset`, in their order: the rows that stand where a live state would
// have to be rewound to `offset`.
[[nodiscard]] std::vector<JournalCheckpoint::Row> rowsBeyondCut(
    const std::vector<JournalCheckpoint::Row>& rows, std::uint64_t offset);

} // namespace quix
