#pragma once

// Rebuilding a chat's message lists from its journal, and the editable source
// of an earlier message.
//
// The journal is the only durable record of a conversation. Replaying its
// records yields the three lists a session works with: the full history, the
// messages the transcript shows, and the context the next request sends. The
// portable handoff preview and forking a chat replay records this way.
//
// Compaction checkpoints and branches are interpreted by the compaction plan
// and the edit-replay rules; the replay reaches them through `Rules`, so that
// each keeps one definition.

#include "Conversation/ChatMessage.h"
#include "Values/JSON.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quix {

struct ContextReplayState {
    // Every message record in journal order, plus each compaction's summary.
    std::vector<ChatMessage> history;
    // The messages the transcript shows.
    std::vector<ChatMessage> visible;
    // The messages the next request sends.
    std::vector<ChatMessage> context;
};

namespace ContextReplay {

// What a compaction checkpoint makes of the context: its summary message and
// the messages it keeps after the cut.
struct Checkpoint {
    ChatMessage summary;
    std::vector<ChatMessage> kept;
};

// The compaction plan and edit-replay rules the replay applies. Each throws
// its own AgentError, which ends the replay.
class Rules {
public:
    virtual ~Rules() = default;
    // An ordered list of distinct message ids read from a JSON value.
    [[nodiscard]] virtual std::vector<std::string> checkReferences(const JSON& value) const = 0;
    // Checks a "compaction" record against the current context.
    [[nodiscard]] virtual Checkpoint validateCheckpoint(const JSON& record,
        const std::vector<ChatMessage>& context) const = 0;
    // Decodes a versioned "branch" record and applies it with its id.
    virtual void applyBranch(const JSON& record, ContextReplayState& state) const = 0;
    // Applies a legacy branch from a message (or none) with the record's id
    // and the kept ids, which have been checked against the context.
    virtual void applyLegacyBranch(const std::optional<std::string>& fromMessageID,
        const std::optional<std::string>& recordID, const std::vector<std::string>& keptIDs,
        ContextReplayState& state) const = 0;
};

// Applies one journal record; records of other types (and custom records of
// other custom types) change nothing. Throws AgentError: "invalid_identity"
// or "invalid_params" "Invalid identity" for a message id, the message
// decoder's errors, the rules' errors, and "session_damaged" with "Missing
// context source", "Invalid legacy branch" or "Invalid fork timeline"
// followed by ". History is preserved; inspect or recover a copy before
// continuing.". After a failure the state is not to be used again.
void apply(const JSON& record, ContextReplayState& state, const Rules& rules);

// Applies the records in order to an empty state.
[[nodiscard]] ContextReplayState replay(const std::vector<JSON>& records, const Rules& rules);

// Applies the records at positions 0 to lastIndex (inclusive) as `nextRecord`
// yields them, stopping earlier when it reports the end (none). Its errors
// and the records' end the replay. Closing the journal reader behind
// `nextRecord` is its owner's step.
[[nodiscard]] ContextReplayState replay(const std::function<std::optional<JSON>()>& nextRecord,
    std::int64_t lastIndex, const Rules& rules);

} // namespace ContextReplay

// The messages of the ids, in the ids' order. Throws AgentError
// "session_damaged" "Missing context source. History is preserved; inspect or
// recover a copy before continuing." for an id without a message.
[[nodiscard]] std::vector<ChatMessage> messagesForIDs(const std::vector<std::string>& ids,
    const std::map<std::string, ChatMessage>& byID);

// The editable source of a sent message, once the session has found it with
// its source timeline and prefix digests and made sure the journal did not
// move meanwhile: a page of its text with the identity the later edit must
// match. (The session's command handler calls the whole step
// "prepareEdit"/"resolveEditTarget"; this is its part after the lookup.)
//
// Throws AgentError "message_limit" "The original input exceeds the editor
// limit." for a text over 262,144 bytes, "edit_changed" "The source changed
// during edit preparation. Select the message again." when an expected
// timeline or digest differs, and the text pager's "invalid_range" refusals.
[[nodiscard]] JSON editSourceResult(const std::string& messageID, const ChatMessage& message,
    const std::string& sourceTimeline, const std::string& sourcePrefix, std::int64_t offset,
    const std::optional<std::string>& expectedTimeline, const std::optional<std::string>& expectedDigest);

} // namespace quix
