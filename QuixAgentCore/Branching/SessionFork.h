#pragma once

// Forking a chat: a second, independent chat whose journal starts with a copy
// of the source's conversation, whole or up to one of the assistant's replies
// (with the results of that reply's tool calls). The source chat and its
// journal are never changed.
//
// The fork is written under a hidden ".fork-<UUID>.jsonl" beside the source
// journal and published as "fork_<id>.jsonl" by a move that never replaces,
// so the final name only ever names a whole fork: a crash leaves either no
// fork or a complete one, and a temporary left behind is swept by a later
// fork once it is an hour old and no writer holds its lock.
//
// An idle chat of its own origin is forked by cloning its journal file up to
// the cut (shared extents where the file system allows, a kernel copy
// otherwise) under a header rewritten in place; the records appended after
// the copy override the source's own state, cost and context. Otherwise the
// copy reads the source journal record by record and leaves out what belongs
// to the source alone: its format marker, state records, cost and accounting
// records, rebinds and origin records. Either way a fork of a fork holds
// exactly one fork-origin record, its own.

#include "Journal/JournalRecordReader.h"
#include "Values/JSON.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quix {

class AgentSession;
class JournalReplayAppliers;

namespace SessionFork {

// Leftover temporary forks older than this are swept.
inline constexpr double abandonedForkAge = 3600;

// Forks `source` into a new chat named `forkSessionId`, at the assistant reply
// `atMessageId` or (none) the whole current conversation. Runs on the source's
// actor with its whole history in memory; `appliers` rebuild the conversation
// up to the reply. Returns {"accepted": true, "sessionId", "path", "origin"}.
// Throws AgentError "managed_subagent", "session_unavailable" "Save this
// session before forking its context", "session_conflict" "A fork needs a new
// session identity", the identity check's errors, findCut's errors, "fork_target"
// "The conversation up to that reply cannot be rebuilt: <description>" and "That
// reply is not part of the conversation it belongs to, so it cannot be
// forked.", and the journal's errors (reading, writing, publication). After a
// failure no fork journal exists and no temporary file is left.
// `beforePublication` runs once the temporary journal is complete, just before
// it is moved to its final name (crash tests stop the process there).
[[nodiscard]] JSON fork(AgentSession& source, const std::string& forkSessionId,
    const std::optional<std::string>& atMessageId, const std::shared_ptr<const JournalReplayAppliers>& appliers,
    const std::function<void()>& beforePublication = {});

// The index of the last record a fork at `atMessageId` keeps, counting the
// non-empty record lines after the header that `reader` starts at: the reply,
// or the last of its tool results that come before the next user or
// assistant message. Throws AgentError "fork_target" ("That reply is not in
// this conversation's journal yet.", "Choose one of the assistant's replies to
// fork from.", "That reply was stopped before it finished, so it is not part
// of the conversation. Fork from an earlier reply."), "fork_tools_running"
// "That reply's tools are still running. Fork from it once they finish." and
// the reader's errors.
[[nodiscard]] std::size_t findCut(const AgentSession& source, const std::string& atMessageId,
    JournalRecordReader& reader);

// The fork origin object before a cut is applied: the parent information
// without the parent's tool mode and cache id, "relationship": "fork" and the
// count of unfinished-turn messages left out.
[[nodiscard]] JSON originObject(const AgentSession& source);

} // namespace SessionFork

} // namespace quix
