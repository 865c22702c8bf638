#pragma once

// The messages of a portable handoff document. A handoff carries a chat to
// another connection as plain entries: a "message" entry holds one journal
// message under its id; any other entry stands for a stretch of the chat that
// was summarised, and comes back as a system message holding that summary, so
// that what the model is shown never silently loses a part of the chat.

#include "Conversation/ChatMessage.h"
#include "Values/JSON.h"

namespace quix {

// One entry of a handoff document as a chat message. An entry that is not an
// object reads as an empty one. An entry whose "type" is the text "message"
// becomes the journal message in its "message" member under its "id"; every
// other entry becomes a system message with one text part holding its
// "summary" (the empty text when that is missing or not a text) under its
// "id". Throws validateIdentity's AgentError ("invalid_params" or
// "invalid_identity", "Invalid identity") for a bad id, and
// ChatMessage::decodeJournalMessage's errors for a message it cannot decode.
[[nodiscard]] ChatMessage decodeHandoffMessage(const JSON& entry);

} // namespace quix
