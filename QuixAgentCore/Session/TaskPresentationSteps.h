#pragma once

// How the running task's record follows the messages its run records.

#include "Conversation/ChatMessage.h"
#include "Values/TaskPresentation.h"

#include <optional>

namespace quix {

// Counts a message the run recorded into the running task's record: a user
// message becomes the active input, an assistant reply adds one reply and its
// tool calls, a tool result its duration; every message becomes the record's
// last source. A message of another task (or no running task) changes
// nothing. Never fails.
void noteTaskMessage(std::optional<TaskPresentationRecord>& active, const ChatMessage& message);

} // namespace quix
