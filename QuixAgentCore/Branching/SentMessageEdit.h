#pragma once

// Editing a sent message ("turn.edit"): the chat continues from the edited
// text as a new branch. Nothing is removed from the journal; a "branch" entry
// records the plan from which every later reader rebuilds the same chat.
//
// The host's command handler admits the edit, loads a partly held history
// whole, then finishes the edit in one step of the session that does not
// suspend: the checks against what the user saw, the plan, and the commit
// (AgentSession::commitSentMessageEdit). Because the chat may have moved on
// while the history was loaded, that step checks again the stop count, the
// quiet state and the journal's tail as they stood at admission.

#include "Session/Submission.h"
#include "Values/JSON.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quix {

class AgentSession;

namespace SentMessageEdit {

// What admission saw.
struct Admission {
    // The journal's tail; none without a journal or an entry.
    std::optional<std::string> tail;
    bool partialHistory { false };
};

struct Request {
    std::string messageID;
    Submission submission;
    // The stop count read when the command arrived.
    std::int64_t stopMark { 0 };
    // What edit preparation reported, passed back; absent when not a string.
    std::optional<std::string> sourceTimeline;
    std::optional<std::string> sourceTextDigest;
    std::optional<std::string> sourcePrefix;
    Admission admission;
    // Runs right before the append of the branch entry (a test seam).
    std::function<void()> beforeCommit;
};

// Throws AgentError: "managed_subagent", "submission_stopped", "session_busy"
// "Edit requires an idle session with empty queues" (a run, a lane or a held
// queue or cost pause) and "side_ephemeral" "Keep this side chat before
// editing its messages; a branch must be durable".
[[nodiscard]] Admission admit(AgentSession& session, std::int64_t stopMark);

// Finishes the edit on the session's strand without suspending; returns the
// "turn.edit" reply. Throws AgentError: "submission_stopped"; "edit_changed"
// "The conversation changed while preparing the edit. Select the message
// again." (closed, busy or held, or the journal moved on since admission);
// "edit_target" (the plan's refusals, and a history still partly held);
// "queue_limit" "Queued content exceeds 8 MiB"; the submission checks;
// "edit_changed" "The conversation before the edited message changed. Select
// the message again.", "The selected branch changed. Select the message
// again." and "The original message changed. Select it again." (also when
// neither timeline digest nor the text digest is given: an edit is never
// made blind); and the commit's errors.
[[nodiscard]] JSON finish(AgentSession& session, Request request);

} // namespace SentMessageEdit

} // namespace quix
