#pragma once

// Finding a sent message for the editor, with the two timeline digests the
// later edit must match.
//
// The editor shows the message's text and hands back what it saw: the digest
// of the whole visible timeline ("sourceTimeline") and of the timeline from
// its start through the edited message ("sourcePrefix"). A timeline digest is
// the lowercase hexadecimal SHA-256 of the message ids joined with a line
// feed.
//
// Only a message the user sent, still on the active branch, can be edited:
// it must be a visible, replay-eligible user message of the history, and the
// visible rows before it must all be in the history.
//
// FIXME: the lookup works on a history held whole in memory. A chat that
// keeps only a recent window needs the light replay of its whole journal,
// which belongs with the branching work; until then such a chat is refused.

#include "Conversation/ChatMessage.h"

#include <string>
#include <vector>

namespace quix {

namespace EditPreparationIndex {

// At most this many messages take part in planning an edit.
inline constexpr std::size_t nodeLimit = 100'000;

struct Source {
    // The message as the history holds it (its first occurrence).
    ChatMessage message;
    std::string sourceTimeline;
    std::string sourcePrefix;
};

// The digest of a timeline of message ids.
[[nodiscard]] std::string timelineDigest(const std::vector<std::string>& ids);

// Finds `messageID` in a chat held whole in memory. Throws AgentError
// "edit_target" with a sentence followed by " History is preserved; no edit
// was applied.": "Duplicate historical identities." when two history
// messages share an id, "The user message is unavailable or belongs to an
// abandoned branch." when the message cannot be edited (or the history holds
// over `nodeLimit` messages, or the visible ids repeat), and "Missing
// historical source: <id>." for a visible row before it that is not in the
// history.
[[nodiscard]] Source find(const std::string& messageID, const std::vector<ChatMessage>& history,
    const std::vector<ChatMessage>& visible);

} // namespace EditPreparationIndex

} // namespace quix
