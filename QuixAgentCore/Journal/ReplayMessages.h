#pragma once

// Presentation rules for messages that a replay, a checkpoint restore and the
// session share: closing presentation work that never received its terminal
// receipt, marking a compaction's execution card as adopted, the highest
// streamed part ordinal of a message, and the marker row of an edited branch.

#include "Conversation/ChatMessage.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quix::ReplayMessages {

inline constexpr std::string_view branchMarkerText = "Edited from here \xC2\xB7 earlier replies stay in the journal";

// For an "execution" or "requestLedger" message whose timeline has no
// terminal: finishes the timeline (when present) as "interrupted" with
// coverage "partial" and sets the detail to "Compaction" or "Request" followed
// by " interrupted · no terminal receipt"; true when it changed the message.
bool closeInterrupted(ChatMessage& message);

// The compaction's execution card was durably adopted: its timeline (when
// present) finishes as "completed" and its detail becomes "Compaction ·
// Checkpoint durably adopted".
void markCompactionAdopted(ChatMessage& message);

// The highest session ordinal over the parts of the message's timeline (a part
// without one counts its ordinal); none without a timeline or segments.
[[nodiscard]] std::optional<std::int64_t> latestPartOrdinal(const ChatMessage& message);

// The marker row that starts an edited branch: a "system" message of kind
// "branch" with the branch record's id.
[[nodiscard]] ChatMessage branchMarker(const std::string& branchID);

} // namespace quix::ReplayMessages
